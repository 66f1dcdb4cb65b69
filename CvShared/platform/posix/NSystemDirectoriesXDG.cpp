// System folders after the XDG base and user directory conventions: the environment first,
// then "user-dirs.dirs", then the conventional folder under the home folder.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NString.h"

namespace {

std::string environment(const char* name)
{
    // An unset variable and an empty one give the same result.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The XDG conventions ignore relative paths in these variables.
std::string absoluteEnvironment(const char* name)
{
    std::string value = environment(name);
    return !value.empty() && value.front() == '/' ? value : "";
}

std::string accountHome()
{
    // Holds the strings that the entry points to, so the result has to be copied out before the
    // function returns.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an account entry is reported as success with a null result, hence the
    // separate check of found.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr)
        return "";
    return found->pw_dir;
}

std::string accountName()
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_name == nullptr)
        return "";
    return found->pw_name;
}

std::string home()
{
    // An unset, empty or relative HOME falls through to the folder recorded in the user database.
    std::string value = absoluteEnvironment("HOME");
    return value.empty() ? accountHome() : value;
}

std::string baseDirectory(const char* variable, const char* fallbackUnderHome)
{
    std::string value = absoluteEnvironment(variable);
    if (!value.empty())
        return value;
    std::string homeFolder = home();
    // With no home folder the result stays empty. Otherwise a path such as "/.config" would point
    // at the root of the file system.
    return homeFolder.empty() ? "" : homeFolder + "/" + fallbackUnderHome;
}

// One entry of "user-dirs.dirs": KEY="$HOME/Folder" or KEY="/absolute/path".
std::string userDirectory(const char* key, const char* fallbackUnderHome)
{
    std::string homeFolder = home();
    std::string configHome = baseDirectory("XDG_CONFIG_HOME", ".config");
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    std::string prefix = std::string(key) + "=\"";
    while (std::getline(file, line)) {
        // The size check keeps the opening quote from being taken for the closing one. For
        // XDG_MUSIC_DIR the prefix is 15 characters, so a line of just those 15 also ends in a
        // quote; it is skipped, and the length computed below cannot wrap around.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // With the home folder /home/ann, "$HOME/Music" becomes "/home/ann/Music"; 5 is the length
        // of "$HOME".
        if (value.rfind("$HOME", 0) == 0)
            value = homeFolder + value.substr(5);
        // A relative or empty value does not end the search. The first line for the key that gives
        // an absolute path wins.
        if (!value.empty() && value.front() == '/')
            return value;
    }
    return homeFolder.empty() ? "" : homeFolder + "/" + fallbackUnderHome;
}

NSmartPtr<NString> pathString(const std::string& path)
{
    // Turns the helpers' empty string into null, which is how the public methods report an unknown
    // folder.
    return path.empty() ? nullptr : NString::stringWithStdString(path);
}

bool makeDirectories(const std::string& path)
{
    // Creates each level from the top down, starting after the leading slash. "/a/b" makes "/a",
    // then finds no further slash and makes "/a/b" itself.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        // Folders that exist already are fine and keep their permissions; new ones are open to the
        // user only.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        // Has to come before the loop's step: adding 1 to npos gives 0 and would start the path
        // over.
        if (slash == std::string::npos)
            return true;
    }
}

// Holds no state. Each call reads the environment, and where needed user-dirs.dirs, again, so
// changes show at the next call.
class NSystemDirectoriesXDG final : public NSystemDirectories {
    N_CLASS_NAME(NSystemDirectoriesXDG)
public:
    N_QUERY_INTERFACE(NSystemDirectories)

    NSmartPtr<NString> executablePath() const override
    {
        std::vector<char> buffer(4096);
        // readlink adds no terminating null and cuts a long target silently. A result that fills
        // all 4096 bytes may be cut and is refused; 4095 is the longest accepted.
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
            return nullptr;
        return pathString(std::string(buffer.data(), static_cast<size_t>(length)));
    }

    NSmartPtr<NString> documentsDirectory() const override { return withSlash(documents()); }

    // Resources sit beside the executable.
    NSmartPtr<NString> resourcesDirectory() const override
    {
        auto executable = executablePath();
        if (!executable)
            return nullptr;
        std::string path = executable->stdString();
        // Keeps the trailing slash: "/opt/tool/bin/tool" gives "/opt/tool/bin/".
        return pathString(path.substr(0, path.rfind('/') + 1));
    }

    NSmartPtr<NString> applicationSupportDirectory(const NString* name, bool create) const override
    {
        std::string base = baseDirectory("XDG_DATA_HOME", ".local/share");
        if (base.empty()) {
            NLog("NSystemDirectoriesApple", this, kNLogDebug, "failed to obtain app support path");
            return nullptr;
        }
        std::string component = name != nullptr ? name->stdString() : "";
        // The name must be one plain folder name, so that the result stays directly under the base
        // folder. A null name has become empty by now and is refused here.
        if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos) {
            NLog("NSystemDirectoriesApple", this, kNLogDebug, "failed to obtain app folder path");
            return nullptr;
        }
        std::string path = base + "/" + component;
        // Without create the path is returned whether or not the folder exists.
        if (create && !makeDirectories(path)) {
            NLog("NSystemDirectoriesApple", this, kNLogDebug, "failed to create app directory %s", path.c_str());
            return nullptr;
        }
        return pathString(path);
    }

    NSmartPtr<NString> logsDirectory() const override
    {
        return pathString(baseDirectory("XDG_STATE_HOME", ".local/state"));
    }
    NSmartPtr<NString> cachesDirectory() const override
    {
        return pathString(baseDirectory("XDG_CACHE_HOME", ".cache"));
    }
    NSmartPtr<NString> temporaryDirectory() const override
    {
        std::string value = absoluteEnvironment("TMPDIR");
        // "/var/tmp//" becomes "/var/tmp", while the size check leaves a lone "/" as it is.
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        return pathString(value.empty() ? "/tmp" : value);
    }
    // Removable media mount under /media/USER on Debian.
    NSmartPtr<NString> volumesDirectory() const override
    {
        std::string name = accountName();
        return pathString(name.empty() ? "/media" : "/media/" + name);
    }
    NSmartPtr<NString> homeDirectory() const override { return pathString(home()); }
    // Goes straight to the user database, so unlike homeDirectory() it ignores a HOME that points
    // elsewhere.
    NSmartPtr<NString> userHomeDirectory() const override { return pathString(accountHome()); }
    NSmartPtr<NString> desktopDirectory() const override
    {
        return pathString(userDirectory("XDG_DESKTOP_DIR", "Desktop"));
    }
    NSmartPtr<NString> downloadsDirectory() const override
    {
        return pathString(userDirectory("XDG_DOWNLOAD_DIR", "Downloads"));
    }
    // The same folder as documentsDirectory(), but without the slash appended at the end.
    NSmartPtr<NString> documentsPath() const override { return pathString(documents()); }
    NSmartPtr<NString> musicDirectory() const override { return pathString(userDirectory("XDG_MUSIC_DIR", "Music")); }
    NSmartPtr<NString> picturesDirectory() const override
    {
        return pathString(userDirectory("XDG_PICTURES_DIR", "Pictures"));
    }
    NSmartPtr<NString> moviesDirectory() const override
    {
        return pathString(userDirectory("XDG_VIDEOS_DIR", "Videos"));
    }

private:
    static std::string documents() { return userDirectory("XDG_DOCUMENTS_DIR", "Documents"); }
    static NSmartPtr<NString> withSlash(const std::string& path)
    {
        // An unknown folder stays null; adding the slash first would turn it into the root folder.
        return path.empty() ? nullptr : pathString(path + "/");
    }
};

} // namespace

N_REGISTER_CLASS(NSystemDirectoriesXDG, NSystemDirectories)
