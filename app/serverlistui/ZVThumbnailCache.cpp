#include "app/serverlistui/ZVThumbnailCache.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

std::shared_ptr<const std::string> ZVThumbnailCache::read(const std::string& path)
{
    struct stat info { };
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        m_entries.erase(path);
        return nullptr;
    }
    const int64_t modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    auto found = m_entries.find(path);
    if (found != m_entries.end() && found->second.size == int64_t(info.st_size) && found->second.modified == modified)
        return found->second.data;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        m_entries.erase(path);
        return nullptr;
    }
    auto data = std::make_shared<std::string>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        m_entries.erase(path);
        return nullptr;
    }
    m_entries[path] = Entry { int64_t(info.st_size), modified, data };
    return data;
}
