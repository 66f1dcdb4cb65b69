#include "viewer/qt/ZVViewerDropFiles.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NLogger.h"

namespace ZVViewerDropFiles {

namespace {

const char* const kTag = "ViewerOpenGLView";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool existsIn(int folder, const std::string& name)
{
    struct stat info { };
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool copyAll(int from, int to)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t wrote = ::write(to, buffer + done, size_t(got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            done += wrote;
        }
    }
}

} // namespace

std::optional<std::string> pathOfFileURL(const std::string& url)
{
    const std::string scheme = "file://";
    if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    size_t slash = url.find('/', scheme.size());
    if (slash == std::string::npos)
        return std::nullopt;
    std::string path;
    for (size_t i = slash; i < url.size(); ++i) {
        char c = url[i];
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '#' || c == '?')
            return std::nullopt;
        if (c != '%') {
            path += c;
            continue;
        }
        if (i + 2 >= url.size())
            return std::nullopt;
        int high = hexValue(url[i + 1]), low = hexValue(url[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        path += char(high * 16 + low);
        i += 2;
    }
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

std::optional<std::string> localNameOf(const std::string& url)
{
    if (!pathOfFileURL(url))
        return std::nullopt;
    std::string trimmed = url;
    // A folder's URL ends in "/": its name is the component before.
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos || slash < std::string("file://").size())
        return std::nullopt;
    std::optional<std::string> decoded = pathOfFileURL("file:///" + trimmed.substr(slash + 1));
    if (!decoded)
        return std::nullopt;
    std::string name = decoded->substr(1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/')
            return std::nullopt;
    }
    return name;
}

std::string numberedName(const std::string& name, int number)
{
    std::string suffix = " (" + std::to_string(number) + ")";
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string uniqueName(int folder, const std::string& name, const std::set<std::string>& taken)
{
    std::string candidate = name;
    for (int number = 2; taken.count(candidate) != 0 || (folder >= 0 && existsIn(folder, candidate)); ++number)
        candidate = numberedName(name, number);
    return candidate;
}

std::vector<std::optional<std::string>> plannedNames(const std::string& folder, const std::vector<std::string>& urls)
{
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::set<std::string> taken;
    std::vector<std::optional<std::string>> names;
    for (const std::string& url : urls) {
        std::optional<std::string> name = localNameOf(url);
        if (!name) {
            names.emplace_back();
            continue;
        }
        std::string unique = uniqueName(dir.get(), *name, taken);
        taken.insert(unique);
        names.emplace_back(unique);
    }
    return names;
}

Fetch::Fetch(const std::vector<std::string>& urls)
{
    std::map<std::string, size_t> seen;
    for (const std::string& url : urls) {
        std::optional<std::string> path = pathOfFileURL(url);
        std::optional<std::string> name = localNameOf(url);
        if (!path || !name) {
            NLog(kTag, nullptr, kNLogWarn, "skipping a remote file URL that does not parse.");
            continue;
        }
        size_t batch = seen[*name]++;
        m_batchCount = std::max(m_batchCount, batch + 1);
        m_remotePaths.push_back(*path);
        m_names.push_back(*name);
        m_batches.push_back(batch);
    }
}

std::vector<std::string> Fetch::batchPaths(size_t batch) const
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < m_remotePaths.size(); ++i) {
        if (m_batches[i] == batch)
            paths.push_back(m_remotePaths[i]);
    }
    return paths;
}

Fetch::~Fetch()
{
    removeStaging();
}

bool Fetch::prepare(const std::string& root)
{
    std::error_code error;
    std::filesystem::create_directories(root, error);
    std::string destination = root + "/drag-XXXXXX";
    std::string staging = root + "/.partial-XXXXXX";
    if (::mkdtemp(destination.data()) == nullptr)
        return false;
    m_destination = destination;
    if (::mkdtemp(staging.data()) == nullptr)
        return false;
    m_staging = staging;
    for (size_t batch = 0; batch < m_batchCount; ++batch) {
        if (::mkdir(stagingFolder(batch).c_str(), 0700) != 0)
            return false;
    }
    return true;
}

std::vector<std::string> Fetch::finish(bool complete)
{
    std::vector<std::string> placed;
    Descriptor staging(m_staging.empty() ? -1 : ::open(m_staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Descriptor destination(
        m_destination.empty() ? -1 : ::open(m_destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool whole = complete && staging.get() >= 0 && destination.get() >= 0;
    std::set<std::string> taken;
    for (size_t i = 0; whole && i < m_names.size(); ++i) {
        Descriptor batch(::openat(
            staging.get(), std::to_string(m_batches[i]).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Descriptor from(
            batch.get() < 0 ? -1 : ::openat(batch.get(), m_names[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info { };
        if (from.get() < 0 || ::fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            whole = false;
            break;
        }
        std::string name = uniqueName(destination.get(), m_names[i], taken);
        int to = -1;
        // Another process may take the name between the look and the creation: the next number then.
        for (int number = 2; to < 0; ++number) {
            to = ::openat(destination.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (to < 0 && errno != EEXIST)
                break;
            if (to < 0)
                name = numberedName(m_names[i], number);
        }
        Descriptor target(to);
        if (target.get() < 0 || !copyAll(from.get(), target.get())) {
            whole = false;
            break;
        }
        taken.insert(name);
        placed.push_back(m_destination + "/" + name);
    }
    removeStaging();
    if (!whole) {
        if (!m_destination.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_destination, error);
        }
        placed.clear();
    }
    return placed;
}

void Fetch::removeStaging()
{
    if (m_staging.empty())
        return;
    std::error_code error;
    std::filesystem::remove_all(m_staging, error);
    m_staging.clear();
}

} // namespace ZVViewerDropFiles
