// zvtool rdp rdp8 decompress: graphics-pipeline PDUs as hex lines through one RDP 8.0 context.
#include <cstdlib>
#include <sstream>
#include <string>

#include "ZvTool.h"
#include "rdp/codec/Rdp8Bulk.h"

namespace {

using zvtool::Arguments;

std::string hex(const uint8_t* data, uint32_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size_t(size) * 2);
    for (uint32_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

int decompress(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    if (words[0] != "decompress")
        return zvtool::usageError("rdp8 takes decompress");
    Rdp8BulkContext* context = rdp8_bulk_context_create(false);
    if (!context)
        return zvtool::resultError(-1);
    std::istringstream lines(zvtool::readStdin());
    std::string line, output;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string bytes;
        if (!zvtool::parseHexBytes(line, bytes)) {
            rdp8_bulk_context_destroy(context);
            return zvtool::usageError("lines are hex bytes");
        }
        uint8_t* out = nullptr;
        uint32_t size = 0;
        const int rc = rdp8_bulk_decompress(
            context, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), &out, &size);
        if (rc == 1) {
            output += hex(out, size) + '\n';
            std::free(out);
        } else {
            output += "error " + std::to_string(rc) + '\n';
        }
    }
    rdp8_bulk_context_destroy(context);
    zvtool::writeStdout(output);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp rdp8",
    "decompress (stdin lines of hex graphics-pipeline PDUs through one RDP 8.0 context; per line the plain bytes in "
    "hex or 'error N')",
    decompress);
