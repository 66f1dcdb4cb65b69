/*
 * Swaps a freshly verified program tree for the installed one and launches the helper that
 * restarts the program. The copy step first refuses destinations that are missing, package-managed
 * or not writable, then copies the new tree beside the old one, renames the old one away and
 * renames the new one into its place. Only after that is the old tree moved to the trash, so a
 * failure there costs nothing but a leftover folder. No state is kept between calls: the file
 * system is the only thing the functions share.
 */
#include "app/updater/ZVUpdateInstaller.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NLogger.h"

extern char** environ;

namespace {

constexpr const char* kTag = "UpdateInstaller";

// Uses lstat, so a symbolic link counts as existing even when its target is gone; a name held by a
// dangling link is therefore treated as taken.
bool exists(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

bool packageManaged(const std::string& path)
{
    std::error_code error;
    // Links are resolved first, so a link in the home folder that points into /opt is recognised
    // as package-managed.
    const std::string real = std::filesystem::weakly_canonical(path, error).string();
    // "/lib" has no closing slash so that it also covers /lib64 and its like; "/usr/" takes in
    // /usr/local as well.
    for (const char* prefix : { "/usr/", "/opt/", "/bin/", "/sbin/", "/lib", "/snap/", "/nix/" })
        if (real.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::string trashFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require, and the
    // default below the home folder is used.
    if (data != nullptr && data[0] == '/')
        return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/Trash";
}

// %-escapes a path for the trash info's Path key.
std::string escapedPath(const std::string& path)
{
    std::string out;
    // Bytes are read as unsigned char because isalnum is undefined for negative values. For
    // example "zevolan (old)" becomes "zevolan%20%28old%29".
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-_.~", c) != nullptr) {
            out += char(c);
        } else {
            // Room for the percent sign, two hex digits and the closing null.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", unsigned(c));
            out += buffer;
        }
    }
    return out;
}

} // namespace

bool ZVUpdateInstaller::canReplace(const std::string& destination)
{
    if (!exists(destination) || packageManaged(destination))
        return false;
    const std::string parent = std::filesystem::path(destination).parent_path().string();
    // The parent must be writable because the renames change its entries; the folder itself
    // because moving a directory to another parent, as the trash step does, rewrites its ".."
    // entry.
    return ::access(destination.c_str(), W_OK) == 0 && ::access(parent.c_str(), W_OK) == 0;
}

std::string ZVUpdateInstaller::temporaryCopyName(const std::string& path)
{
    const std::string base = path + " (old)";
    std::string candidate = base;
    // An "(old)" folder that could not be trashed after an earlier update keeps its name, and the
    // next update moves on to "(old) 2".
    for (int counter = 2; exists(candidate) && counter < 1000000; ++counter)
        candidate = base + " " + std::to_string(counter);
    return candidate;
}

bool ZVUpdateInstaller::moveToTrash(const std::string& path)
{
    const std::string trash = trashFolder();
    std::error_code error;
    std::filesystem::create_directories(trash + "/files", error);
    std::filesystem::create_directories(trash + "/info", error);
    const std::string name = std::filesystem::path(path).filename().string();
    std::string entry = name;
    // The entry name must be free in both files and info, since the two are paired by name. A
    // second "zevolan (old)" is stored as "zevolan (old).2".
    for (int counter = 2;
         (exists(trash + "/files/" + entry) || exists(trash + "/info/" + entry + ".trashinfo")) && counter < 1000000;
         ++counter)
        entry = name + "." + std::to_string(counter);
    char date[32];
    const std::time_t now = std::time(nullptr);
    struct tm local { };
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info = trash + "/info/" + entry + ".trashinfo";
    {
        // The info file is written before the move, and the block closes it before the rename.
        std::ofstream out(info, std::ios::trunc);
        out << "[Trash Info]\nPath=" << escapedPath(path) << "\nDeletionDate=" << date << "\n";
        if (!out)
            return false;
    }
    // rename cannot cross file systems, so a trash on another one ends here; the info file is
    // removed again so that it does not describe an entry that was never moved.
    if (::rename(path.c_str(), (trash + "/files/" + entry).c_str()) != 0) {
        std::filesystem::remove(info, error);
        return false;
    }
    return true;
}

bool ZVUpdateInstaller::copyUpdate(const std::string& source, const std::string& destination)
{
    // canReplace would refuse a missing destination too; testing it first gives this case its own
    // log message.
    if (!exists(destination)) {
        NLog(kTag, nullptr, kNLogWarn, "Couldn't copy %s over %s because there is no file at %s.", source.c_str(),
            destination.c_str(), destination.c_str());
        return false;
    }
    if (!canReplace(destination)) {
        NLog(kTag, nullptr, kNLogWarn, "%s is not the user's own install; it is updated by hand.", destination.c_str());
        return false;
    }
    // The new tree goes beside the old one first, so that the swap is two renames on one file system.
    const std::string fresh = temporaryCopyName(destination + " new");
    std::error_code error;
    std::filesystem::copy(
        source, fresh, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, error);
    if (error) {
        NLog(kTag, nullptr, kNLogWarn, "Couldn't copy %s to %s.", source.c_str(), fresh.c_str());
        std::filesystem::remove_all(fresh, error);
        return false;
    }
    // For /home/u/zevolan the new tree waits at "/home/u/zevolan new (old)" and the old one goes
    // to "/home/u/zevolan (old)", so the two names cannot clash.
    const std::string old = temporaryCopyName(destination);
    if (::rename(destination.c_str(), old.c_str()) != 0) {
        NLog(kTag, nullptr, kNLogWarn, "Couldn't move %s to %s.", destination.c_str(), old.c_str());
        std::filesystem::remove_all(fresh, error);
        return false;
    }
    if (::rename(fresh.c_str(), destination.c_str()) != 0) {
        NLog(kTag, nullptr, kNLogWarn, "Couldn't copy %s to %s.", source.c_str(), destination.c_str());
        // The old tree goes back where it was.
        ::rename(old.c_str(), destination.c_str());
        std::filesystem::remove_all(fresh, error);
        return false;
    }
    // The new tree is already in place, so a failed move to the trash is only logged and the
    // update still counts as done.
    if (!moveToTrash(old))
        NLog(kTag, nullptr, kNLogWarn, "couldn't move %s to the trash.", old.c_str());
    return true;
}

bool ZVUpdateInstaller::startRelauncher(const std::string& helper, const std::string& program)
{
    const std::string pid = std::to_string(::getpid());
    char* const argv[] = { const_cast<char*>(helper.c_str()), const_cast<char*>(pid.c_str()),
        const_cast<char*>(program.c_str()), nullptr };
    pid_t child = 0;
    // posix_spawn returns an error number instead of setting errno, so 0 means started. The child
    // is not waited for, because it has to outlive this process.
    return ::posix_spawn(&child, helper.c_str(), nullptr, nullptr, argv, environ) == 0;
}
