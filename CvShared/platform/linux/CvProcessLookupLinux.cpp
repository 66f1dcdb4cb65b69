// The process table is /proc: one folder per process, named by its id, whose "comm" file holds the command name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>

#include "CvShared/platform/CvProcessLookup.h"
#include "CvShared/text/NString.h"

namespace {

// The folder name as a process id, or 0 for anything else in /proc.
pid_t pidOfEntry(const char* name)
{
    pid_t pid = 0;
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9' || pid > 100000000)
            return 0;
        pid = pid * 10 + (*at - '0');
    }
    return pid;
}

// False when the process is gone (or never was).
bool readCommandName(pid_t pid, std::string& name)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/comm", static_cast<int>(pid));
    FILE* file = std::fopen(path, "re");
    if (file == nullptr)
        return false;
    char buffer[64];
    const size_t length = std::fread(buffer, 1, sizeof(buffer), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || length == 0)
        return false;
    // The kernel ends the name with one line break; a name may hold others of its own.
    name.assign(buffer, buffer[length - 1] == '\n' ? length - 1 : length);
    return true;
}

} // namespace

NSmartPtr<NString> CvProcessNameOfPid(pid_t pid)
{
    std::string name;
    if (pid <= 0 || !readCommandName(pid, name))
        return nullptr;
    return NString::stringWithStdString(name);
}

int CvPidsOfProcessNamed(const char* name, pid_t* pids, size_t capacity, size_t* count, int* error)
{
    if (name == nullptr || pids == nullptr || count == nullptr || error == nullptr || capacity == 0)
        return kCvPidsBadArgument;
    *count = 0;
    const std::string wanted(name, strnlen(name, kCvProcessNameLength));
    DIR* table = ::opendir("/proc");
    if (table == nullptr) {
        *error = errno;
        return kCvPidsTableUnreadable;
    }
    int result = kCvPidsNoneFound;
    std::string candidate;
    while (const struct dirent* entry = ::readdir(table)) {
        const pid_t pid = pidOfEntry(entry->d_name);
        // A process that ended between the listing and the read is simply not there.
        if (pid <= 0 || !readCommandName(pid, candidate) || candidate != wanted)
            continue;
        if (*count == capacity) {
            result = kCvPidsTooMany;
            break;
        }
        pids[(*count)++] = pid;
        result = kCvPidsFound;
    }
    ::closedir(table);
    return result;
}

pid_t CvPidOfProcessNamed(const char* name)
{
    pid_t pids[2];
    size_t count = 0;
    int error = 0;
    if (CvPidsOfProcessNamed(name, pids, 2, &count, &error) != kCvPidsFound || count != 1)
        return -1;
    return pids[0];
}
