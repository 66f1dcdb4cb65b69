// Thumbnail files read once: a file is read again only when its size or modification time changed, so a rebuild of
// the rows costs one status call per thumbnail instead of a read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class ZVThumbnailCache {
public:
    // The file's bytes; null when it cannot be read.
    std::shared_ptr<const std::string> read(const std::string& path);
    void clear() { m_entries.clear(); }
    size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        int64_t size = -1;
        int64_t modified = 0;
        std::shared_ptr<const std::string> data;
    };
    std::unordered_map<std::string, Entry> m_entries;
};
