// Thumbnail files read once: a file is read again only when its size or modification time changed, so a rebuild of
// the rows costs one status call per thumbnail instead of a read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class ZVThumbnailCache {
public:
    // The file's bytes; null when it cannot be read.
    std::shared_ptr<const std::string> read(const std::string& path);
    void clear()
    {
        m_entries.clear();
        m_keyed.clear();
    }
    size_t size() const { return m_entries.size(); }

    // Starts a rebuild's pass over the thumbnails of one folder. While the folder is unchanged since a pass that
    // saw it settled, the thumbnails looked up then are taken as they were, without a status call each: every
    // thumbnail is written by replacing its file in one rename, which changes the folder.
    void beginPass(const std::string& folder);
    // The thumbnail under a key (the computer's uid); its path is made only when the file must be looked at.
    std::shared_ptr<const std::string> readKeyed(const std::string& key, const std::function<std::string()>& path);

private:
    struct Keyed {
        std::string path;
        std::shared_ptr<const std::string> data;
    };
    std::unordered_map<std::string, Keyed> m_keyed;
    std::string m_folder;
    int64_t m_folderModified = -1;
    bool m_folderSettled = false;
    bool m_trusted = false;

    struct Entry {
        int64_t size = -1;
        int64_t modified = 0;
        std::shared_ptr<const std::string> data;
    };
    std::unordered_map<std::string, Entry> m_entries;
};
