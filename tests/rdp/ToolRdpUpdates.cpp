// zvtool rdp bulk decompress: the session's bulk decompressor on PDUs read from stdin, one history for all.
#include <cstdio>
#include <iostream>
#include <string>

#include "ZvTool.h"
#include "rdp/codec/Bulk.h"

namespace {

using zvtool::Arguments;

int bulkDecompress(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }, &words) || words[0] != "decompress")
        return zvtool::usageError("bulk decompress 8k|64k|rdp6");
    uint32_t type = 0;
    if (words[1] == "8k")
        type = 0;
    else if (words[1] == "64k")
        type = 1;
    else if (words[1] == "rdp6")
        type = 2;
    else
        return zvtool::usageError("bulk decompress takes 8k, 64k or rdp6");
    BulkDecompressor dec {};
    if (!bulk_decompressor_init(&dec))
        return zvtool::resultError(-1);
    std::string line;
    static const char kDigits[] = "0123456789abcdef";
    while (std::getline(std::cin, line)) {
        const size_t space = line.find(' ');
        const std::string flagsText = line.substr(0, space);
        const std::string hex = space == std::string::npos ? std::string() : line.substr(space + 1);
        std::string bytes;
        char* end = nullptr;
        const unsigned long flags = std::strtoul(flagsText.c_str(), &end, 16);
        if (flagsText.empty() || *end != 0 || flags > 0xFF || !zvtool::parseHexBytes(hex, bytes)) {
            bulk_decompressor_free(&dec);
            return zvtool::usageError("each line is FLAGS HEX");
        }
        uint32_t offset = 0, length = 0;
        // The type comes from the command; the line's low bits are ignored.
        const uint32_t all = (uint32_t(flags) & 0xF0) | type;
        if (!mppc_decompress_by_type(
                &dec, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), all, &offset, &length)) {
            std::printf("error\n");
            continue;
        }
        std::string out;
        out.reserve(size_t(length) * 2);
        for (uint32_t i = 0; i < length; ++i) {
            out += kDigits[dec.history[offset + i] >> 4];
            out += kDigits[dec.history[offset + i] & 15];
        }
        std::printf("%s\n", out.c_str());
    }
    bulk_decompressor_free(&dec);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp bulk",
    "decompress 8k|64k|rdp6 (stdin lines FLAGS HEX, flags in hex, one PDU a line and one history for all; prints "
    "the plain bytes of each as hex, or error)",
    bulkDecompress);
