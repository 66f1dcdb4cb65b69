// The download folders over lstat, mkdir and mkdtemp.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NResult.h"
#include "features/filetransfer/ZVFXTempFolder.h"

namespace {

std::string stdOf(const NString* text)
{
    return text ? text->stdString() : std::string();
}

bool privateDirectory(const std::string& path)
{
    struct stat info { };
    return !path.empty() && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
        && (info.st_mode & 07777) == 0700;
}

int32_t resultOfErrno(int error)
{
    switch (error) {
    case EEXIST:
        return kNResultFileExists;
    case ENOENT:
    case ENOTDIR:
        return kNResultFileNoSuchFile;
    case EACCES:
    case EPERM:
        return kNResultFileAccessDenied;
    case EROFS:
        return kNResultFileReadOnlyFS;
    default:
        return kNResultFileIOError;
    }
}

// mkdtemp over TEMPLATE-XXXXXX; the made path, or empty.
std::string makeUnique(const std::string& prefix)
{
    std::vector<char> pattern(prefix.begin(), prefix.end());
    const std::string suffix = "-XXXXXX";
    pattern.insert(pattern.end(), suffix.begin(), suffix.end());
    pattern.push_back('\0');
    return mkdtemp(pattern.data()) ? std::string(pattern.data()) : std::string();
}

std::string makeBase()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const std::string base = std::string(runtime) + "/zevolan-ft";
        if ((mkdir(base.c_str(), 0700) == 0 || errno == EEXIST) && privateDirectory(base))
            return base;
    }
    std::string temporary = std::getenv("TMPDIR") && std::getenv("TMPDIR")[0] == '/' ? std::getenv("TMPDIR") : "/tmp";
    while (temporary.size() > 1 && temporary.back() == '/')
        temporary.pop_back();
    const std::string made = makeUnique(temporary + "/zevolan-ft");
    return privateDirectory(made) ? made : std::string();
}

} // namespace

NSmartPtr<NString> ZVFXTempFolder::privateBase()
{
    // The file manager runs on the main thread only; a base that has gone is made again.
    static std::string base;
    if (!privateDirectory(base))
        base = makeBase();
    return base.empty() ? nullptr : NString::stringWithStdString(base);
}

bool ZVFXTempFolder::isPrivateDirectory(const NString* path)
{
    return privateDirectory(stdOf(path));
}

int32_t ZVFXTempFolder::makeFolder(
    const NString* parent, const NString* name, bool adoptExisting, NSmartPtr<NString>& outPath, bool& outMade)
{
    outMade = false;
    if (!isPlainName(name) || stdOf(parent).empty())
        return kNResultInvalidArguments;
    const std::string path = stdOf(parent) + "/" + stdOf(name);
    if (mkdir(path.c_str(), 0700) == 0 && privateDirectory(path)) {
        outPath = NString::stringWithStdString(path);
        outMade = true;
        return 0;
    }
    const int error = errno;
    if (error != EEXIST)
        return resultOfErrno(error);
    if (adoptExisting && privateDirectory(path)) {
        outPath = NString::stringWithStdString(path);
        return 0;
    }
    const std::string made = makeUnique(path);
    if (made.empty())
        return resultOfErrno(errno);
    outPath = NString::stringWithStdString(made);
    outMade = true;
    return 0;
}

bool ZVFXTempFolder::isPlainName(const NString* name)
{
    if (name == nullptr || name->length() == 0)
        return false;
    const std::string text = name->stdString();
    if (text.size() != std::char_traits<char>::length(text.c_str()))
        return false;
    for (uint64_t i = 0; i < name->length(); ++i) {
        const char16_t unit = name->characterAtIndex(i);
        if (unit == u'/' || unit == 0)
            return false;
    }
    return text != "." && text != "..";
}

bool ZVFXTempFolder::isInside(const NString* folder, const NString* path)
{
    const std::string base = stdOf(folder);
    const std::string full = stdOf(path);
    if (base.empty() || full.size() <= base.size() + 1 || full.compare(0, base.size(), base) != 0
        || full[base.size()] != '/')
        return false;
    size_t start = base.size() + 1;
    while (start <= full.size()) {
        size_t slash = full.find('/', start);
        if (slash == std::string::npos)
            slash = full.size();
        const std::string component = full.substr(start, slash - start);
        if (component.empty() || component == "." || component == ".." || component.find('\0') != std::string::npos)
            return false;
        start = slash + 1;
    }
    return true;
}
