// Scratch folders and small file helpers for the file tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/text/NString.h"

class TempDirectory {
public:
    TempDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvfiles-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDirectory()
    {
        std::error_code ignored;
        // Put permissions back first so that the clean-up can enter folders a test locked.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                ::chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(m_path, ignored);
    }

    std::string path(const std::string& name = "") const { return name.empty() ? m_path : m_path + "/" + name; }
    NSmartPtr<NString> string(const std::string& name = "") const { return NString::stringWithStdString(path(name)); }

private:
    std::string m_path;
};

inline void writeTextFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

inline std::string readTextFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool pathExists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Counts the files renamed into a folder under one name (an atomic write's last step) since it was made.
class RenameCounter {
public:
    RenameCounter(const std::string& folder, std::string name)
        : m_descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , m_name(std::move(name))
    {
        if (m_descriptor >= 0)
            ::inotify_add_watch(m_descriptor, folder.c_str(), IN_MOVED_TO);
    }
    ~RenameCounter()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    RenameCounter(const RenameCounter&) = delete;
    RenameCounter& operator=(const RenameCounter&) = delete;

    // -1 when the folder cannot be watched.
    int count()
    {
        if (m_descriptor < 0)
            return -1;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length; (length = ::read(m_descriptor, buffer, sizeof buffer)) > 0;) {
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    int m_descriptor;
    std::string m_name;
    int m_count = 0;
};
