// Paths and link targets of a pasted-file contract from a peer: a path that passes has only plain names, and a link
// target that passes never climbs above the destination.
#include <cstdint>
#include <string>
#include <vector>

#include "clipboard/ZVFileContract.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input is a path, a NUL, a link target; the first byte of the target sets the link's depth.
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string path = input.substr(0, split);
    std::vector<std::string> components;
    if (ZVContractPathComponents(path, components)) {
        std::string joined;
        for (const std::string& name : components) {
            ZV_FUZZ_CHECK(!name.empty() && name != "." && name != "..");
            ZV_FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
            joined += "/" + name;
        }
        ZV_FUZZ_CHECK(joined == path || (path == "/" && joined.empty()));
    }
    if (split == std::string::npos || split + 1 >= input.size())
        return 0;
    size_t depth = uint8_t(input[split + 1]) % 8;
    std::string target = input.substr(split + 2);
    if (!ZVIsContainedLinkTarget(target, depth))
        return 0;
    ZV_FUZZ_CHECK(!target.empty() && target[0] != '/');
    // Walked name by name from depth folders down, the target never goes above the destination.
    int64_t level = int64_t(depth);
    size_t start = 0;
    while (true) {
        size_t slash = target.find('/', start);
        std::string name = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        level += name == ".." ? -1 : (name.empty() || name == ".") ? 0 : 1;
        ZV_FUZZ_CHECK(level >= 0);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return 0;
}
