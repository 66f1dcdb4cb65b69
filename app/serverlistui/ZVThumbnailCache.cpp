#include "app/serverlistui/ZVThumbnailCache.h"

#include <chrono>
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

void ZVThumbnailCache::beginPass(const std::string& folder)
{
    struct stat info { };
    const bool found = !folder.empty() && ::stat(folder.c_str(), &info) == 0;
    const int64_t modified
        = found ? int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : int64_t(-1);
    if (folder != m_folder)
        m_keyed.clear();
    m_trusted = found && folder == m_folder && modified == m_folderModified && m_folderSettled;
    m_folder = folder;
    m_folderModified = modified;
    // A change within the clock's last tick could carry the same time: only an older folder is trusted next time.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                            .count();
    m_folderSettled = found && now - modified > 1000000000;
}

std::shared_ptr<const std::string> ZVThumbnailCache::readKeyed(
    const std::string& key, const std::function<std::string()>& path)
{
    auto found = m_keyed.find(key);
    if (m_trusted && found != m_keyed.end())
        return found->second.data;
    const std::string where = found != m_keyed.end() ? found->second.path : path();
    std::shared_ptr<const std::string> data = read(where);
    m_keyed[key] = Keyed { where, data };
    return data;
}
