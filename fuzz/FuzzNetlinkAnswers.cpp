// What the kernel's routing socket answers, as the reachability watch and the interface list read it:
// the first four bytes are the sequence looked for, the rest the messages. Walks end cleanly on any
// length, and every alias read belongs to a named link.
#include <cstring>
#include <map>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "serverlist/netscan/linux/NNetlinkRoute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t sequence = 0;
    std::memcpy(&sequence, data, 4);
    data += 4;
    size -= 4;
    NNetlinkRoute::Answer answer = NNetlinkRoute::parseRouteAnswer(data, size, sequence);
    ZV_FUZZ_CHECK(
        answer == NNetlinkRoute::kNoAnswer || answer == NNetlinkRoute::kNoRoute || answer == NNetlinkRoute::kRoute);
    std::map<std::string, std::string> aliases;
    (void)NNetlinkRoute::parseLinkAliases(data, size, sequence, aliases);
    for (const auto& [name, alias] : aliases) {
        ZV_FUZZ_CHECK(!name.empty() && !alias.empty());
        ZV_FUZZ_CHECK(name.find('\0') == std::string::npos && alias.find('\0') == std::string::npos);
    }
    return 0;
}
