// Login items as XDG autostart entries: "${XDG_CONFIG_HOME:-~/.config}/autostart/NAME.desktop". An entry is
// ours for a path when the first word of its Exec key, unquoted, is exactly that path.
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/platform/NAutostartHelper.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NNotificationCenter.h"

namespace {

std::string autostartFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/autostart";
}

bool makeFolders(const std::string& path)
{
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string partial = path.substr(0, at);
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            return true;
    }
}

// The path as one double-quoted command-line argument ("`$\\ escaped).
std::string quotedArgument(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// A command line as an Exec value: the desktop string escapes (backslash doubled) and field codes (% doubled).
std::string execValueOfCommandLine(const std::string& commandLine)
{
    std::string value;
    for (char c : commandLine) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

// The command line of an Exec value: the desktop string escapes undone; field codes stay as written.
std::string commandLineOfExecValue(const std::string& value)
{
    std::string line;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            line += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            line += value[i];
        }
    }
    return line;
}

// The words of a command line as written, quotes and escapes kept, so that they can be put back unchanged.
std::vector<std::string> wordsOfCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        const size_t start = at;
        bool quoted = false;
        for (; at < line.size() && (quoted || line[at] != ' '); ++at) {
            if (quoted && line[at] == '\\' && at + 1 < line.size())
                ++at;
            else if (line[at] == '"')
                quoted = !quoted;
        }
        words.push_back(line.substr(start, at - start));
    }
    return words;
}

// The program started with the hidden argument: what a login item of this program carries.
constexpr const char* kHiddenArgument = "--hidden";

// The first argument of an Exec value, unquoted (plain unquoted words too).
std::string programOfExec(const std::string& value)
{
    std::string unescaped;
    const std::string line = commandLineOfExecValue(value);
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%')
            ++i;
        unescaped += line[i];
    }
    std::string program;
    if (!unescaped.empty() && unescaped[0] == '"') {
        for (size_t i = 1; i < unescaped.size(); ++i) {
            if (unescaped[i] == '\\' && i + 1 < unescaped.size())
                program += unescaped[++i];
            else if (unescaped[i] == '"')
                break;
            else
                program += unescaped[i];
        }
        return program;
    }
    return unescaped.substr(0, unescaped.find(' '));
}

struct Entry {
    std::string exec;
    bool hidden = false;
};

Entry readEntry(const std::string& file)
{
    Entry entry;
    std::ifstream input(file);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(input, line)) {
        if (!line.empty() && line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        if (line.rfind("Exec=", 0) == 0)
            entry.exec = line.substr(5);
        else if (line == "Hidden=true")
            entry.hidden = true;
    }
    return entry;
}

std::string fileNameBase(const std::string& path)
{
    const std::string base = path.substr(path.rfind('/') + 1);
    std::string name;
    for (char c : base) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.';
        name += plain ? c : '_';
    }
    return name.empty() ? std::string("item") : name;
}

// The folder a watch is on; a folder removed and made again under the same path is another one.
struct WatchedFolder {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const WatchedFolder&) const = default;
};

WatchedFolder folderAt(const std::string& path)
{
    struct stat info { };
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return WatchedFolder();
    return WatchedFolder { path, info.st_dev, info.st_ino };
}

void postChanged()
{
    NSmartPtr<NNotificationCenter> center = NNotificationCenter::defaultCenter();
    if (center)
        center->postNotification(NSTR("NAutostartItemsChanged"), nullptr, nullptr);
}

class NAutostartHelperXDG final : public NAutostartHelper {
    N_CLASS_NAME(NAutostartHelperXDG)
public:
    N_QUERY_INTERFACE(NAutostartHelper)

    NAutostartHelperXDG() { (void)keepWatching(); }
    ~NAutostartHelperXDG() override { stopWatching(); }

    NSmartPtr<NString> findItem(const NString* path) override
    {
        if (NMainThreadDispatcher::isMainThread())
            watchCurrentFolder();
        if (path == nullptr)
            return nullptr;
        const std::string file = entryFileFor(path->stdString());
        return file.empty() ? nullptr : NString::stringWithStdString(file);
    }

    bool addItem(const NString* path) override
    {
        if (path == nullptr || !isUsablePath(path->stdString()))
            return false;
        const std::string target = path->stdString();
        if (!entryFileFor(target).empty())
            return true;
        const std::string folder = autostartFolder();
        if (!makeFolders(folder)) {
            NLog("NAutostartXDG", this, kNLogWarn, "cannot create the autostart folder %s", folder.c_str());
            return false;
        }
        // Watched before the entry is written, so that a folder made just now reports it too.
        const bool watched = keepWatching();
        const std::string file = freeFileName(folder, fileNameBase(target));
        std::ostringstream text;
        text << "[Desktop Entry]\nType=Application\nName=" << fileNameBase(target)
             << "\nExec=" << execValueOfCommandLine(quotedArgument(target) + " " + kHiddenArgument)
             << "\nX-GNOME-Autostart-enabled=true\n";
        if (!writeAtomically(file, text.str())) {
            NLog("NAutostartXDG", this, kNLogWarn, "cannot write the autostart entry %s", file.c_str());
            return false;
        }
        if (!watched)
            postChanged();
        return true;
    }

    bool removeItem(const NString* path) override
    {
        if (path == nullptr)
            return false;
        const bool watched = keepWatching();
        bool removed = false;
        // Every entry for the path goes, so that a duplicate made by hand cannot keep it alive.
        for (std::string file = entryFileFor(path->stdString()); !file.empty();
             file = entryFileFor(path->stdString())) {
            if (::unlink(file.c_str()) != 0)
                break;
            removed = true;
        }
        if (removed && !watched)
            postChanged();
        return removed;
    }

    void setHideOnLaunch(const NString* path, bool hide) override
    {
        if (path == nullptr)
            return;
        const std::string file = entryFileFor(path->stdString());
        if (file.empty())
            return;
        std::ifstream input(file);
        std::ostringstream text;
        std::string line;
        bool inMainGroup = false;
        while (std::getline(input, line)) {
            if (!line.empty() && line[0] == '[')
                inMainGroup = line == "[Desktop Entry]";
            else if (inMainGroup && line.rfind("Exec=", 0) == 0)
                line = "Exec=" + execValueWithHidden(line.substr(5), hide);
            text << line << '\n';
        }
        input.close();
        if (!writeAtomically(file, text.str()))
            NLog("NAutostartXDG", this, kNLogWarn, "cannot rewrite the autostart entry %s", file.c_str());
    }

    NSmartPtr<NString> applicationPath() override
    {
        char buffer[4096];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (length <= 0)
            return nullptr;
        return NString::stringWithStdString(std::string(buffer, static_cast<size_t>(length)));
    }

private:
    // Keeps the watch current (see watchCurrentFolder). The watch belongs to the main thread's loop, so
    // another thread only queues that. True when the folder itself is watched now: its changes are then
    // posted by the watch, otherwise the caller posts its own change.
    bool keepWatching()
    {
        if (!NMainThreadDispatcher::isMainThread()) {
            NSelector::performOnMainThread(NSelectorBind(this, &NAutostartHelperXDG::watchCurrentFolder), false);
            return false;
        }
        watchCurrentFolder();
        return watchesFolder();
    }

    bool watchesFolder() const { return m_watcher && m_watched.path == autostartFolder(); }

    // Watches the autostart folder, or while it is missing the folder that will hold it, so that a folder
    // made by another program is noticed too. Main thread only.
    void watchCurrentFolder()
    {
        const std::string folder = autostartFolder();
        WatchedFolder wanted = folderAt(folder);
        if (wanted.path.empty())
            wanted = folderAt(folder.substr(0, folder.rfind('/')));
        if (m_watcher && m_watched == wanted)
            return;
        stopWatching();
        if (wanted.path.empty())
            return;
        NSmartPtr<NFSChangeNotificator> watcher = NClassFactory::create<NFSChangeNotificator>();
        if (!watcher)
            return;
        watcher->setPath(NString::stringWithStdString(wanted.path));
        // Entries edited in place count; the files beside the autostart folder do not.
        watcher->setReportsWrittenEntries(wanted.path == folder);
        watcher->listeners().add(this, &NAutostartHelperXDG::onFolderChanged);
        if (watcher->start() != kNResultOK) {
            NLog("NAutostartXDG", this, kNLogInfo, "cannot watch the autostart folder %s", wanted.path.c_str());
            watcher->listeners().removeTarget(this);
            return;
        }
        m_watcher = watcher;
        m_watched = wanted;
    }

    void stopWatching()
    {
        if (!m_watcher)
            return;
        m_watcher->stop();
        m_watcher->listeners().removeTarget(this);
        m_watcher = nullptr;
        m_watched = WatchedFolder();
    }

    // Any change in the autostart folder, by this program or another, is a change of the items; in the
    // folder above it only the autostart folder's coming counts.
    void onFolderChanged(NString*, NFSChangeNotificator*)
    {
        const bool wasFolder = watchesFolder();
        watchCurrentFolder();
        if (wasFolder || watchesFolder())
            postChanged();
    }

    // The Exec value with the hidden argument after the other arguments, or without it; the rest as written.
    static std::string execValueWithHidden(const std::string& value, bool hide)
    {
        std::string commandLine;
        for (const std::string& word : wordsOfCommandLine(commandLineOfExecValue(value))) {
            if (word == kHiddenArgument)
                continue;
            commandLine += (commandLine.empty() ? "" : " ") + word;
        }
        if (hide)
            commandLine += std::string(" ") + kHiddenArgument;
        std::string escaped;
        for (char c : commandLine)
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return escaped;
    }

    // Control characters cannot be carried by one line of the entry file.
    static bool isUsablePath(const std::string& path)
    {
        if (path.empty() || path[0] != '/')
            return false;
        for (char c : path) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return false;
        }
        return true;
    }

    static std::string entryFileFor(const std::string& path)
    {
        const std::string folder = autostartFolder();
        DIR* directory = ::opendir(folder.c_str());
        if (directory == nullptr)
            return std::string();
        std::string found;
        while (const struct dirent* item = ::readdir(directory)) {
            const std::string name = item->d_name;
            if (name.size() <= 8 || name.substr(name.size() - 8) != ".desktop")
                continue;
            const Entry entry = readEntry(folder + "/" + name);
            if (!entry.hidden && !entry.exec.empty() && programOfExec(entry.exec) == path) {
                found = folder + "/" + name;
                break;
            }
        }
        ::closedir(directory);
        return found;
    }

    static std::string freeFileName(const std::string& folder, const std::string& base)
    {
        std::string file = folder + "/" + base + ".desktop";
        for (int n = 2; ::access(file.c_str(), F_OK) == 0; ++n)
            file = folder + "/" + base + "-" + std::to_string(n) + ".desktop";
        return file;
    }

    static bool writeAtomically(const std::string& file, const std::string& text)
    {
        const std::string temporary = file + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!written || !synced || ::rename(temporary.c_str(), file.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        return true;
    }

    NSmartPtr<NFSChangeNotificator> m_watcher;
    WatchedFolder m_watched;
};

} // namespace

NSmartPtr<NAutostartHelper> NAutostartHelper::shared()
{
    return NClassFactory::singletonOf<NAutostartHelper>();
}

bool NAutostartHelper::addApplication()
{
    NSmartPtr<NString> path = applicationPath();
    return path && addItem(path);
}

bool NAutostartHelper::removeApplication()
{
    NSmartPtr<NString> path = applicationPath();
    return path && removeItem(path);
}

bool NAutostartHelper::isApplicationAdded()
{
    NSmartPtr<NString> path = applicationPath();
    return path && containsItem(path);
}

N_REGISTER_CLASS(NAutostartHelperXDG, NAutostartHelper)
