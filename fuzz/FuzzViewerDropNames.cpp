// Remote file URLs of a drag out, one a line: a name that comes out is never a path, a dot name or a control
// character, the names planned for one folder are distinct, and the fetch keeps only what parsed.
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "viewer/qt/ZVViewerDropFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> urls;
    for (size_t start = 0; start <= bytes.size() && urls.size() < 64;) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        urls.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    size_t parsed = 0;
    for (const std::string& url : urls) {
        std::optional<std::string> path = ZVViewerDropFiles::pathOfFileURL(url);
        if (path)
            ZV_FUZZ_CHECK(!path->empty() && (*path)[0] == '/' && path->find('\0') == std::string::npos);
        std::optional<std::string> name = ZVViewerDropFiles::localNameOf(url);
        if (!name)
            continue;
        ZV_FUZZ_CHECK(path.has_value());
        ZV_FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
        for (unsigned char c : *name)
            ZV_FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '/');
        std::string numbered = ZVViewerDropFiles::numberedName(*name, 2);
        ZV_FUZZ_CHECK(numbered != *name && numbered.find('/') == std::string::npos);
        ++parsed;
    }
    // A folder that does not exist: names are made unique among themselves only.
    std::vector<std::optional<std::string>> names
        = ZVViewerDropFiles::plannedNames("/nonexistent/zv-fuzz-drop-names", urls);
    ZV_FUZZ_CHECK(names.size() == urls.size());
    std::set<std::string> seen;
    size_t planned = 0;
    for (const auto& name : names) {
        if (!name)
            continue;
        ++planned;
        ZV_FUZZ_CHECK(seen.insert(*name).second);
    }
    ZV_FUZZ_CHECK(planned == parsed);
    ZVViewerDropFiles::Fetch fetch(urls);
    ZV_FUZZ_CHECK(fetch.remotePaths().size() <= parsed);
    return 0;
}
