// zvtool rdp uuid: the RPC runtime's UUIDs on the command line, for the gateway's connection id.
#include <cstdio>
#include <string>

#include "ZvTool.h"
#include "rdp/portability/rpc.h"

namespace {

using zvtool::Arguments;

int uuid(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 3 }, &words))
        return 2;
    const std::string& what = words[0];
    if (what == "new" && words.size() == 1) {
        UUID id;
        char* text = nullptr;
        if (uuidCreate(&id) != RPC_S_OK || uuidToString(&id, &text) != RPC_S_OK)
            return zvtool::resultError(RPC_S_OUT_OF_MEMORY);
        std::printf("%s\n", text);
        rpcStringFree(&text);
        return 0;
    }
    if (what == "parse" && words.size() == 2) {
        UUID id;
        RPC_STATUS status = uuidFromString(words[1].c_str(), &id);
        if (status != RPC_S_OK)
            return zvtool::resultError(status);
        uint8_t bytes[16];
        uuidToBytes(&id, bytes);
        for (uint8_t b : bytes)
            std::printf("%02x", b);
        std::printf("\n");
        return 0;
    }
    if (what == "compare" && words.size() == 3) {
        UUID a, b;
        RPC_STATUS status = uuidFromString(words[1].c_str(), &a);
        if (status == RPC_S_OK)
            status = uuidFromString(words[2].c_str(), &b);
        if (status != RPC_S_OK)
            return zvtool::resultError(status);
        std::printf("%d\n", uuidCompare(&a, &b, &status));
        return 0;
    }
    return zvtool::usageError("uuid takes new, parse TEXT or compare A B");
}

} // namespace

ZV_TOOL_COMMAND("rdp uuid",
    "new|parse TEXT|compare A B (new prints a random UUID as 36 characters; parse prints its 16 bytes in the GUID "
    "layout as hex or fails with error 1705; compare prints -1, 0 or 1)",
    uuid);
