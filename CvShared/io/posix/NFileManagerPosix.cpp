/*
 * Implements the file manager over POSIX calls, for whole-file writes, attributes, directories,
 * copies, removal, links and bookmarks. Methods turn an NString path into bytes with
 * fileSystemPath, make the system call, and report failure as a result code mapped from errno,
 * mostly with a log line. Because errno is the only carrier of the cause, it has to be read before
 * logging, closing or unlinking can change it. Writes go to a temporary file that is renamed over
 * the target, while copying and removal recurse through helpers in the unnamed namespace. The
 * manager's methods here keep no state between calls; only a directory enumerator does, through
 * its open stream and the entry it last read.
 */
#include "CvShared/io/posix/NFileManagerPosix.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NError.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/text/NString.h"

N_REGISTER_CLASS(NFileManagerPosix, NFileManager);

namespace {

constexpr const char* kTag = "FileManagerPosix";

// The third test covers a string that has characters but no UTF-8 form: fileSystemPath would turn
// it into an empty path.
bool isInvalid(const NString* path)
{
    return path == nullptr || path->length() == 0 || path->UTF8String() == nullptr;
}

// A path given to an operation, with the text logged when it is invalid.
struct PathArgument {
    const NString* path;
    const char* invalidText;
    // Arguments listed without a level are logged at debug; createSymbolicLinkAtPath raises its
    // link target to info.
    int32_t level = kNLogDebug;
};

// True when every path is valid; otherwise the first invalid one is logged.
bool arePathsValid(const NObject* manager, std::initializer_list<PathArgument> arguments)
{
    for (const PathArgument& argument : arguments) {
        if (isInvalid(argument.path)) {
            // Returning here means that when both paths are invalid only the first is logged, so
            // the order of the list decides which text appears.
            NLog(kTag, manager, argument.level, argument.invalidText);
            return false;
        }
    }
    return true;
}

// 0 for a system call that returned 0; otherwise its errno as a result code, logged with the call's text.
int32_t systemCallResult(const NObject* manager, int status, const char* failureFormat)
{
    if (status == 0)
        return kNResultOK;
    // Read before NLog, since logging may make system calls of its own that overwrite errno.
    const int32_t code = NResultPosix::lastError();
    NLog(kTag, manager, kNLogWarn, failureFormat, NResultText(code));
    return code;
}

// A null path, or one with no UTF-8 form, becomes an empty string rather than a null pointer, so
// callers that skip isInvalid still pass a valid C string to the system and get its error back.
std::string fileSystemPath(const NString* path)
{
    const char* bytes = path != nullptr ? path->UTF8String() : nullptr;
    return bytes != nullptr ? std::string(bytes) : std::string();
}

// Hands the caller an error object with the code, replacing the one it held.
void storeError(NSmartPtr<NError>* outError, int32_t code)
{
    // Callers that do not want the error object pass null, as fileAttributes does.
    if (outError != nullptr)
        *outError = NError::errorWithCode(code, nullptr);
}

// The numbers are the file type field of a mode shifted right by 12 bits. A regular file with mode
// 0100644 gives 8 and a folder with mode 040755 gives 4.
NString* fileTypeForTypeBits(unsigned typeBits)
{
    switch (typeBits) {
    case 1:
        return kNFileManagerFileTypeFIFO;
    case 2:
        return kNFileManagerFileTypeCharacterSpecial;
    case 4:
        return kNFileManagerFileTypeDirectory;
    case 6:
        return kNFileManagerFileTypeBlockSpecial;
    case 8:
        return kNFileManagerFileTypeRegular;
    case 10:
        return kNFileManagerFileTypeSymbolicLink;
    case 12:
        return kNFileManagerFileTypeSocket;
    default:
        return kNFileManagerFileTypeUnknown;
    }
}

// Seconds and nanoseconds become one double, so 10 s and 500000000 ns give 10.5. For present-day
// times a double resolves about a quarter of a microsecond, so the last nanosecond digits are
// lost.
NSmartPtr<NDate> dateFromTimestamp(int64_t seconds, uint32_t nanoseconds)
{
    return NDate::dateWithTimeIntervalSince1970(static_cast<double>(seconds) + nanoseconds / 1e9);
}

bool isDotOrDotDot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Adds a slash only where one is needed: "/x" and "a" give "/x/a", "/" and "a" give "/a", and an
// empty directory gives just "a", which keeps relative paths relative.
std::string joinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// Gives the folder to sync after a rename: "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt"
// gives "/x". The root case is separate because cutting at position 0 would leave an empty path.
std::string parentDirectory(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Writes every byte, looping over short counts and interruptions.
bool writeAll(int descriptor, const void* bytes, uint64_t length)
{
    const auto* cursor = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // One call asks for at most 0x7FFFF000 bytes; the loop carries the remainder, as it does
        // after a short write.
        const ssize_t count = ::write(descriptor, cursor, length > 0x7FFFF000 ? 0x7FFFF000 : length);
        if (count < 0 && errno == EINTR)
            continue;
        // A count of zero also ends the loop, since retrying without progress could spin forever.
        // In that case errno need not hold a cause, which is why replaceFile has a fallback for a
        // zero errno.
        if (count <= 0)
            return false;
        cursor += count;
        length -= static_cast<uint64_t>(count);
    }
    return true;
}

// Opens a new file beside the target under a name nobody else uses.
int openTemporaryBeside(const std::string& target, std::string& temporaryPath, int mode)
{
    // Only a name collision leads to another attempt; any other error returns at once with errno
    // intact. After 100 collisions the result is -1 with errno still EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t random = 0;
        // Without random bytes the name is built from the process id and the attempt number, so
        // each retry still tries a different name.
        if (getrandom(&random, sizeof random, 0) != sizeof random)
            random = static_cast<uint64_t>(getpid()) * 1000003u + static_cast<uint64_t>(attempt);
        // The suffix takes 5 characters, 16 hex digits and the terminator, 22 bytes in all, so it
        // fits.
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(random));
        // Staying in the target's folder keeps both names on one file system in the ordinary case,
        // which rename needs.
        temporaryPath = target + suffix;
        // O_EXCL makes the open fail if the name exists in any form, a symbolic link included, so
        // an existing file is never written to.
        const int descriptor
            = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// A rename is recorded in the folder, not in the file, so the folder needs its own fsync for the
// new name to survive a crash. Failures are ignored because the file is already in place by then.
void syncDirectory(const std::string& directory)
{
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        (void)::fsync(descriptor);
        ::close(descriptor);
    }
}

// Post-order removal of one folder's contents through descriptors, so that no symbolic link is
// ever followed, whatever happens to the tree meanwhile. Ends at the first failed removal.
class TreeRemover {
public:
    // Holds the code of the latest failure noted. An entry that cannot be examined or opened sets
    // it without ending the walk, so a walk that ran to its end may still leave an error here.
    int32_t m_result = kNResultOK;

    // False once the walk must end.
    bool removeContents(int directoryDescriptor)
    {
        std::vector<std::string> names;
        // A folder that cannot be listed does not stop the walk: m_result is set and the caller
        // goes on to try removing the folder itself.
        if (!listNames(directoryDescriptor, names))
            return true;
        for (const std::string& name : names) {
            if (!removeEntry(directoryDescriptor, name))
                return false;
        }
        return true;
    }

private:
    bool listNames(int directoryDescriptor, std::vector<std::string>& names)
    {
        // closedir closes the descriptor its stream was built on, so the stream gets a duplicate
        // and the caller's descriptor stays usable for the fstatat, openat and unlinkat calls that
        // follow.
        const int copy = ::fcntl(directoryDescriptor, F_DUPFD_CLOEXEC, 0);
        DIR* directory = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (directory == nullptr) {
            if (copy >= 0)
                ::close(copy);
            NLog(kTag, nullptr, kNLogDebug, "dnr");
            m_result = kNResultNoPermission;
            return false;
        }
        // The names are gathered before anything is deleted, because what readdir returns for
        // entries removed during a scan is unspecified. Closing the stream before recursion also
        // leaves one open descriptor per nesting level instead of two.
        while (struct dirent* entry = ::readdir(directory)) {
            if (!isDotOrDotDot(entry->d_name))
                names.emplace_back(entry->d_name);
        }
        ::closedir(directory);
        return true;
    }

    bool removeEntry(int parentDescriptor, const std::string& name)
    {
        struct stat status;
        // Looks at the entry itself, so a link to a folder counts as a non-folder and is unlinked
        // without touching what it points to.
        if (::fstatat(parentDescriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            NLog(kTag, nullptr, kNLogDebug, "err");
            m_result = kNResultFail;
            return true;
        }
        if (!S_ISDIR(status.st_mode))
            return unlinkEntry(parentDescriptor, name, 0);
        // O_NOFOLLOW and O_DIRECTORY repeat the check made by fstatat: if the folder was swapped
        // for a link or a file in between, the open fails and the entry is skipped.
        const int child = ::openat(parentDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            NLog(kTag, nullptr, kNLogDebug, "dnr");
            m_result = kNResultNoPermission;
            return true;
        }
        const bool goOn = removeContents(child);
        ::close(child);
        if (!goOn)
            return false;
        // The folder can go only once it is empty. If one of its entries was skipped, this call
        // fails, its code replaces the one noted earlier, and the walk ends.
        return unlinkEntry(parentDescriptor, name, AT_REMOVEDIR);
    }

    // The flags choose the kind of removal: 0 for files and links, AT_REMOVEDIR for folders. A
    // failure here is what makes the whole recursion unwind with false.
    bool unlinkEntry(int parentDescriptor, const std::string& name, int flags)
    {
        const int removed = ::unlinkat(parentDescriptor, name.c_str(), flags);
        if (removed == 0)
            return true;
        const int32_t code = NResultPosix::lastError();
        NLog(kTag, nullptr, kNLogDebug, flags == AT_REMOVEDIR ? "failed to remove dir %d" : "failed to unlink %d",
            removed);
        m_result = code;
        return false;
    }
};

// Splits a path the way the path functions do: a leading "/" is a component of its own.
std::vector<std::string> pathComponents(const std::string& path)
{
    std::vector<std::string> components;
    size_t start = 0;
    if (!path.empty() && path[0] == '/') {
        components.emplace_back("/");
        start = 1;
    }
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            components.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return components;
}

// Follows links, so a link to a folder counts as a folder. The exists pointer must not be null; it
// lets the caller tell a missing path from one taken by something else.
bool isDirectoryAt(const std::string& path, bool* exists)
{
    struct stat status;
    *exists = ::stat(path.c_str(), &status) == 0;
    return *exists && S_ISDIR(status.st_mode);
}

// The round number only marks in the log which caller's step failed: 1 for the first folder made,
// 2 for those below it.
int32_t makeDirectory(const std::string& path, mode_t mode, int round)
{
    if (::mkdir(path.c_str(), mode) == 0)
        return kNResultOK;
    const int32_t code = NResultPosix::lastError();
    NLog(kTag, nullptr, kNLogWarn, "mkdir(%s) %d error: %s.", path.c_str(), round, NResultText(code));
    return code;
}

// Both descriptors stay open and remain the caller's to close. Reading goes on until read returns
// 0, so a file that grows or shrinks during the copy is taken as it is read, not by an earlier
// size.
int32_t copyData(int source, int destination)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(source, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return NResultPosix::lastError();
        if (count == 0)
            return kNResultOK;
        if (!writeAll(destination, buffer, static_cast<uint64_t>(count)))
            return NResultPosix::lastError();
    }
}

// Attributes are copied as far as possible: one that cannot be read or set is passed over, since a
// target file system may not support them, and the copy still succeeds.
void copyExtendedAttributes(int source, int destination)
{
    const ssize_t size = ::flistxattr(source, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t listed = ::flistxattr(source, names.data(), names.size());
    // The list is a run of zero-terminated names, so "user.a" and "user.b" start at offsets 0 and
    // 7. If the second listing failed, listed is -1 and the loop does not run.
    for (ssize_t offset = 0; offset < listed;) {
        const char* name = names.data() + offset;
        const ssize_t valueSize = ::fgetxattr(source, name, nullptr, 0);
        if (valueSize >= 0) {
            // The extra byte keeps the buffer size above zero for an empty value. With size 0,
            // fgetxattr would only report the length instead of reading.
            std::vector<char> value(static_cast<size_t>(valueSize) + 1);
            const ssize_t got = ::fgetxattr(source, name, value.data(), value.size());
            if (got >= 0)
                (void)::fsetxattr(destination, name, value.data(), static_cast<size_t>(got), 0);
        }
        offset += static_cast<ssize_t>(std::strlen(name)) + 1;
    }
}

// The owner is set before the mode because a change of owner can clear the set-user-ID and
// set-group-ID bits, which fchmod then puts back. It must run after the data is written, as
// writing would move the modification time again. Failures are ignored: an ordinary user usually
// cannot give files away.
void copyStatus(int destination, const struct stat& status)
{
    (void)::fchown(destination, status.st_uid, status.st_gid);
    (void)::fchmod(destination, status.st_mode & 07777);
    const struct timespec times[2] = { status.st_atim, status.st_mtim };
    (void)::futimens(destination, times);
}

// Declared ahead because copyDirectory and copyItem call each other.
int32_t copyItem(const std::string& source, const std::string& destination);

int32_t copyFile(const std::string& source, const std::string& destination, const struct stat& status)
{
    // The caller has seen a regular file with lstat; O_NOFOLLOW makes the open fail if a link has
    // taken its place since.
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (from < 0)
        return NResultPosix::lastError();
    // A new file stays readable by its owner alone while data is arriving; copyStatus gives it the
    // source's mode at the end.
    const int to = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (to < 0) {
        // Taken before the close below, which could overwrite errno.
        const int32_t code = NResultPosix::lastError();
        ::close(from);
        return code;
    }
    int32_t result = copyData(from, to);
    if (result == kNResultOK) {
        copyExtendedAttributes(from, to);
        copyStatus(to, status);
    }
    ::close(from);
    // Some file systems report a failed write only at close, so its result counts, but it does not
    // replace an earlier error.
    if (::close(to) != 0 && result == kNResultOK)
        result = NResultPosix::lastError();
    return result;
}

int32_t copyDirectory(const std::string& source, const std::string& destination, const struct stat& status)
{
    // The folder starts as 0700 so that entries can be created in it even when the source is
    // read-only. An existing folder is accepted, and the copy is merged into it.
    if (::mkdir(destination.c_str(), 0700) != 0 && errno != EEXIST)
        return NResultPosix::lastError();
    DIR* directory = ::opendir(source.c_str());
    if (directory == nullptr)
        return NResultPosix::lastError();
    // Names are collected and the stream closed before recursing, so a deep tree does not hold one
    // open stream per level.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(directory)) {
        if (!isDotOrDotDot(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    for (const std::string& name : names) {
        // The first failure ends the copy; entries copied before it stay where they are.
        const int32_t result = copyItem(joinPath(source, name), joinPath(destination, name));
        if (result != kNResultOK)
            return result;
    }
    // Attributes and times come after the contents, because each entry created would change the
    // folder's modification time and a restrictive mode could block creating them. If the folder
    // cannot be opened here, this step is skipped and the copy still succeeds.
    const int target = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (target >= 0) {
        const int from = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (from >= 0) {
            copyExtendedAttributes(from, target);
            ::close(from);
        }
        copyStatus(target, status);
        ::close(target);
    }
    return kNResultOK;
}

// Dispatches on the type of the item itself, without following links: links are recreated with the
// same target text, folders recurse, and regular files and FIFOs are made anew. Sockets and
// devices give ENOTSUP, which ends a folder copy that meets one.
int32_t copyItem(const std::string& source, const std::string& destination)
{
    struct stat status;
    if (::lstat(source.c_str(), &status) != 0)
        return NResultPosix::lastError();
    if (S_ISLNK(status.st_mode)) {
        // Some links, such as those under /proc, report size 0, so PATH_MAX stands in for them.
        // One byte is kept back for the terminator, which readlink does not write.
        std::vector<char> target(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(source.c_str(), target.data(), target.size() - 1);
        if (length < 0)
            return NResultPosix::lastError();
        target[static_cast<size_t>(length)] = 0;
        if (::symlink(target.data(), destination.c_str()) != 0)
            return NResultPosix::lastError();
        return kNResultOK;
    }
    if (S_ISDIR(status.st_mode))
        return copyDirectory(source, destination, status);
    if (S_ISREG(status.st_mode))
        return copyFile(source, destination, status);
    if (S_ISFIFO(status.st_mode))
        return ::mkfifo(destination.c_str(), status.st_mode & 07777) == 0 ? kNResultOK : NResultPosix::lastError();
    return NResultPosix::fromErrno(ENOTSUP);
}

// One folder level, listed through a directory stream held from creation to destruction.
class NDirectoryEnumeratorPosix : public NDirectoryEnumerator {
    N_CLASS_NAME(NDirectoryEnumeratorPosix)
public:
    N_QUERY_INTERFACE(NDirectoryEnumerator)

    NDirectoryEnumeratorPosix(const NString* path, NFileManager* manager, DIR* directory)
        : m_directoryPath(const_cast<NString*>(path))
        , m_fileManager(manager)
        , m_directory(directory)
    {
    }

    // Moves to the next entry and first clears what was cached for the previous one, so fileSize
    // and fileAttributes cannot answer for an older name. Returns null at the end of the folder.
    NSmartPtr<NObject> nextObject() override
    {
        m_currentAttributes = nullptr;
        m_currentSize = -1;
        m_currentName = nullptr;
        for (;;) {
            errno = 0;
            m_currentEntry = ::readdir(m_directory);
            if (m_currentEntry == nullptr)
                return nullptr;
            const bool dotEntry = isDotOrDotDot(m_currentEntry->d_name);
            if (dotEntry && m_currentEntry->d_type == DT_DIR)
                continue;
            break;
        }
        m_currentName = NFileManager::stringWithFileSystemRepresentation(
            m_currentEntry->d_name, std::strlen(m_currentEntry->d_name));
        return m_currentName;
    }

    // Asks the system on the first call for an entry and caches the answer. The value -1 means
    // unknown, so after a failed lstat the next call tries again. A link gives its own size, not
    // its target's.
    int64_t fileSize() override
    {
        if (m_currentSize >= 0 || m_currentName == nullptr)
            return m_currentSize;
        struct stat status;
        const std::string path = joinPath(fileSystemPath(m_directoryPath), fileSystemPath(m_currentName));
        if (::lstat(path.c_str(), &status) != 0)
            return -1;
        m_currentSize = status.st_size;
        return m_currentSize;
    }

    NSmartPtr<NString> fileType() override
    {
        if (m_currentEntry == nullptr)
            return kNFileManagerFileTypeUnknown;
        // The entry's type byte uses the same numbers as the type bits of a mode.
        return fileTypeForTypeBits(m_currentEntry->d_type);
    }

    NSmartPtr<NDictionary> fileAttributes() override
    {
        // Queried only on demand, so a plain listing costs no statx call per entry. A failed query
        // leaves null and is repeated on the next call.
        if (m_currentAttributes == nullptr && m_currentName != nullptr) {
            NSmartPtr<NString> path = NString::stringWithStdString(
                joinPath(fileSystemPath(m_directoryPath), fileSystemPath(m_currentName)));
            m_currentAttributes = m_fileManager->attributesOfItemAtPath(path, nullptr);
        }
        return m_currentAttributes;
    }

protected:
    ~NDirectoryEnumeratorPosix() override
    {
        if (::closedir(m_directory) != 0) {
            NLog("NDirectoryEnumeratorPosix", this, kNLogWarn, "closedir() error: %s.",
                NResultText(NResultPosix::lastError()));
        }
    }

private:
    NSmartPtr<NString> m_directoryPath;
    NSmartPtr<NFileManager> m_fileManager;
    // Owned by the enumerator from construction and closed in the destructor. It must not be null,
    // which enumeratorAtPath ensures by opening the folder first.
    DIR* m_directory;
    // Points into the stream's own storage, so it holds only until the next readdir or closedir;
    // the name is therefore kept separately as a string.
    struct dirent* m_currentEntry = nullptr;
    NSmartPtr<NString> m_currentName;
    NSmartPtr<NDictionary> m_currentAttributes;
    int64_t m_currentSize = -1;
};

} // namespace

// Chooses between two ways of writing. A regular or missing target goes through replaceFile, so
// readers see either the old contents or the new; an existing target of another kind is left to
// the base class.
int32_t NFileManagerPosix::writeFileAtPath(const NString* path, const NData* data)
{
    if (data == nullptr || isInvalid(path))
        return kNResultFail;
    std::string target = fileSystemPath(path);
    // Write through a final symbolic link, so that the link stays a link.
    struct stat status;
    if (::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved) != nullptr)
            target = resolved;
    }
    // This stat refills status for the resolved target; the earlier lstat described the link.
    const bool exists = ::stat(target.c_str(), &status) == 0;
    // A device or a pipe cannot be replaced by a rename: it is written in place.
    if (exists && !S_ISREG(status.st_mode))
        return NFileManager::writeFileAtPath(NString::stringWithStdString(target), data);
    // An existing file passes on its permission bits, to be restored exactly. A new one asks for
    // 0644, which the process mask may narrow.
    return replaceFile(target, data, exists ? int(status.st_mode & 07777) : 0644, exists);
}

// Writes, syncs, closes and renames, in that order. The sync must come before the rename, or a
// crash could leave the target's name on a file whose data never reached the disk. Until the
// rename succeeds the old target is untouched, and on failure the temporary file is removed.
int32_t NFileManagerPosix::replaceFile(const std::string& target, const NData* data, int createMode, bool exact)
{
    if (data == nullptr)
        return kNResultInvalidArguments;
    std::string temporaryPath;
    const int descriptor = openTemporaryBeside(target, temporaryPath, createMode);
    // EEXIST here means only that the temporary names ran out, which says nothing about the
    // target, so the general failure code is returned instead.
    if (descriptor < 0)
        return errno != 0 && errno != EEXIST ? NResultPosix::lastError() : static_cast<int32_t>(kNResultFail);
    // open applies the process mask, so a wanted 0666 under mask 022 would come out as 0644;
    // fchmod is not subject to the mask and sets the full value.
    if (exact)
        (void)::fchmod(descriptor, mode_t(createMode));
    // The code of the first failure (a full disk, a read-only file system) is the caller's to tell.
    int failure = 0;
    bool written = writeAll(descriptor, data->bytes(), data->length()) && ::fsync(descriptor) == 0;
    if (!written)
        failure = errno;
    // Closed whether or not writing worked, but a close error is recorded only if nothing failed
    // before it, so the first cause is kept.
    if (::close(descriptor) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written && ::rename(temporaryPath.c_str(), target.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        ::unlink(temporaryPath.c_str());
        // Uses the saved value because the unlink above may have changed errno.
        return failure != 0 ? NResultPosix::fromErrno(failure) : static_cast<int32_t>(kNResultFail);
    }
    syncDirectory(parentDirectory(target));
    return kNResultOK;
}

// With traverseLinks a link whose target is missing counts as absent; without it the link itself
// is enough. isDirectory may be null and is left unwritten when the result is false.
bool NFileManagerPosix::fileExistsAtPath(const NString* path, bool traverseLinks, bool* isDirectory)
{
    if (isInvalid(path))
        return false;
    const std::string bytes = fileSystemPath(path);
    struct stat status;
    const int result = traverseLinks ? ::stat(bytes.c_str(), &status) : ::lstat(bytes.c_str(), &status);
    if (result != 0)
        return false;
    if (isDirectory != nullptr)
        *isDirectory = S_ISDIR(status.st_mode);
    return true;
}

// Returns false for failures too, so false does not tell a missing item from an ordinary one; only
// the log does.
bool NFileManagerPosix::isSymbolicLinkAtPath(const NString* path)
{
    if (isInvalid(path)) {
        NLog(kTag, this, kNLogDebug, "path invalid!");
        return false;
    }
    struct stat status;
    if (::lstat(fileSystemPath(path).c_str(), &status) != 0) {
        NLog(kTag, this, kNLogDebug, "lstat() error: %s.", NResultText(NResultPosix::lastError()));
        return false;
    }
    return S_ISLNK(status.st_mode);
}

// Describes the item itself, not a link's target. On failure it returns null and fills outError if
// one was given; on success outError is left as it was.
NSmartPtr<NDictionary> NFileManagerPosix::attributesOfItemAtPath(const NString* path, NSmartPtr<NError>* outError)
{
    struct statx status;
    const std::string bytes = fileSystemPath(path);
    if (::statx(AT_FDCWD, bytes.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        const int32_t code = NResultPosix::lastError();
        storeError(outError, code);
        return nullptr;
    }
    NSmartPtr<NMutableDictionary> attributes = NMutableDictionary::dictionary();
    attributes->setObject(fileTypeForTypeBits(status.stx_mode >> 12), kNFileManagerFileType);
    attributes->setObject(NNumber::numberWithInt64(static_cast<int64_t>(status.stx_size)), kNFileManagerFileSize);
    // Not every file system records a creation time. The mask tells whether one came back, and
    // without it the key is left out rather than filled with a false date.
    if (status.stx_mask & STATX_BTIME) {
        attributes->setObject(
            dateFromTimestamp(status.stx_btime.tv_sec, status.stx_btime.tv_nsec), kNFileManagerFileCreationDate);
    }
    attributes->setObject(
        dateFromTimestamp(status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec), kNFileManagerAttributeModificationDate);
    attributes->setObject(
        dateFromTimestamp(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec), kNFileManagerFileModificationDate);
    attributes->setObject(
        dateFromTimestamp(status.stx_atime.tv_sec, status.stx_atime.tv_nsec), kNFileManagerAccessDate);
    attributes->setObject(NNumber::numberWithUnsignedInt(status.stx_uid), kNFileOwnerAccountID);
    attributes->setObject(NNumber::numberWithUnsignedInt(status.stx_gid), kNFileGroupOwnerAccountID);
    // Stores the whole mode, type bits included: a regular file with 0644 permissions gives
    // 0100644, which is 33188 and not 420. Mask with 07777 to get the permissions alone.
    attributes->setObject(NNumber::numberWithUnsignedInt(status.stx_mode), kNFilePosixPermissions);
    // A dot file is what a hidden item is here.
    const size_t slash = bytes.find_last_of('/');
    // Takes the text after the last slash, so "/x/.a" gives ".a" and counts as hidden. A path
    // ending in a slash gives an empty name, which does not.
    const std::string name = slash == std::string::npos ? bytes : bytes.substr(slash + 1);
    attributes->setObject(NNumber::numberWithBool(!name.empty() && name[0] == '.'), kNFileManagerHidden);
    return attributes;
}

// Applies the attributes one by one in the order of allKeys. A failed chmod or lchown is
// remembered while the rest go on, and the last such code is returned. A value of the wrong form
// for an extended attribute or a date returns at once, with earlier changes kept.
int32_t NFileManagerPosix::setAttributesOfItemAtPath(const NDictionary* attributes, const NString* path)
{
    if (attributes == nullptr || path == nullptr)
        return kNResultFail;
    const std::string bytes = fileSystemPath(path);
    int32_t result = kNResultOK;
    NSmartPtr<NMutableArray> keys = attributes->allKeys();
    for (uint64_t index = 0; index < keys->count(); ++index) {
        NObject* key = keys->objectAtIndex(index);
        NSmartPtr<NObject> value = attributes->objectForKey(key);
        NSmartPtr<NNumber> number = value.as<NNumber>();
        if (NObjectEquals(key, kNFilePosixPermissions)) {
            // chmod follows a final link, while the lchown calls below act on the link itself.
            // Passing -1 for one of lchown's ids leaves that id unchanged.
            if (::chmod(bytes.c_str(), number != nullptr ? (number->unsignedIntValue() & 0xFFFF) : 0) != 0)
                result = NResultPosix::lastError();
        } else if (NObjectEquals(key, kNFileOwnerAccountID)) {
            if (::lchown(bytes.c_str(), number != nullptr ? number->unsignedIntValue() : 0, static_cast<gid_t>(-1))
                != 0)
                result = NResultPosix::lastError();
        } else if (NObjectEquals(key, kNFileGroupOwnerAccountID)) {
            if (::lchown(bytes.c_str(), static_cast<uid_t>(-1), number != nullptr ? number->unsignedIntValue() : 0)
                != 0)
                result = NResultPosix::lastError();
        } else if (NObjectEquals(key, kNFileManagerMacOSXExtendedAttribute)) {
            // The value is a dictionary holding one attribute, its name under "key" and its text
            // under "value". A failing setxattr is only logged and does not affect the result.
            NSmartPtr<NDictionary> entry = value.as<NDictionary>();
            NSmartPtr<NString> name = entry != nullptr ? entry->stringForKey(NSTR("key")) : nullptr;
            NSmartPtr<NString> text = entry != nullptr ? entry->stringForKey(NSTR("value")) : nullptr;
            if (name == nullptr || text == nullptr)
                return kNResultInvalidArguments;
            const std::string textBytes = text->stdString();
            if (::setxattr(bytes.c_str(), fileSystemPath(name).c_str(), textBytes.data(), textBytes.size(), 0) != 0)
                NLog(kTag, this, kNLogWarn, "setxattr() failed with %s.", NResultText(NResultPosix::lastError()));
        } else if (NObjectEquals(key, kNFileManagerFileModificationDate)) {
            NSmartPtr<NDate> date = value.as<NDate>();
            if (date == nullptr)
                return kNResultInvalidArguments;
            const double seconds = date->timeIntervalSince1970();
            struct timespec times[2];
            // UTIME_OMIT leaves the access time as it is, and the system then ignores tv_sec of
            // that entry, which is why it is not set.
            times[0].tv_nsec = UTIME_OMIT;
            // Splits the time into whole seconds and the rest in nanoseconds: 1.5 gives 1 and
            // 500000000.
            times[1].tv_sec = static_cast<time_t>(seconds);
            times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
            if (::utimensat(AT_FDCWD, bytes.c_str(), times, 0) != 0)
                NLog(kTag, this, kNLogWarn, "utimensat() failed with %s.", NResultText(NResultPosix::lastError()));
        } else if (NObjectEquals(key, kNFileManagerFileCreationDate)
            || NObjectEquals(key, kNFileManagerAttributeModificationDate)) {
            // The system keeps these itself; they cannot be set here.
            if (value.as<NDate>() == nullptr)
                return kNResultInvalidArguments;
        } else if (NObjectEquals(key, kNFileManagerHidden)) {
            // Hidden means a leading dot in the name here; there is no flag to set.
        } else {
            NSmartPtr<NString> keyText = NSmartPtr<NObject>(key).as<NString>();
            NLog(kTag, this, kNLogWarn, "setAttributesOfItemAtPath: unknown attribute: [%s].",
                keyText != nullptr && keyText->UTF8String() != nullptr ? keyText->UTF8String() : "NULL");
        }
    }
    return result;
}

int32_t NFileManagerPosix::removeItemAtPath(const NString* path)
{
    if (isInvalid(path)) {
        NLog(kTag, this, kNLogDebug, "path invalid!");
        return kNResultInvalidArguments;
    }
    bool isDirectory = false;
    // The second test catches a link whose target is gone: stat fails for it, but the link exists
    // and can be removed.
    if (!fileExistsAtPath(path, true, &isDirectory) && !fileExistsAtPath(path, false, &isDirectory)) {
        NLog(kTag, this, kNLogDebug, "item not found.");
        return kNResultFileNoSuchFile;
    }
    const std::string bytes = fileSystemPath(path);
    struct stat status;
    if (::lstat(bytes.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
        // A file, or a link (to a folder too): the link itself goes, never its target.
        return systemCallResult(this, ::unlink(bytes.c_str()), "remove() error: %s.");
    }
    // Reached for real folders. If a link has taken the folder's place since lstat, O_NOFOLLOW
    // makes this fail and nothing is removed.
    const int root = ::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        return NResultPosix::lastError();
    TreeRemover remover;
    const bool goOn = remover.removeContents(root);
    ::close(root);
    // Skipped when the walk ended early, so the code of that failure is kept. When rmdir succeeds,
    // m_result is not reset, and an error noted during the walk is still returned.
    if (goOn && ::rmdir(bytes.c_str()) != 0) {
        remover.m_result = NResultPosix::lastError();
        NLog(kTag, this, kNLogDebug, "failed to remove dir %d", -1);
    }
    return remover.m_result;
}

int32_t NFileManagerPosix::createDirectoryAtPath(
    const NString* path, bool withIntermediateDirectories, const NDictionary* attributes)
{
    const std::string bytes = fileSystemPath(path);
    const std::vector<std::string> components = pathComponents(bytes);
    if (components.empty())
        return kNResultInvalidArguments;
    mode_t mode = 0777;
    if (attributes != nullptr) {
        NSmartPtr<NNumber> permissions = attributes->numberForKey(kNFilePosixPermissions);
        if (permissions != nullptr)
            mode = static_cast<mode_t>(permissions->unsignedIntValue() & 0xFFFF);
    }
    // Without intermediate folders a single mkdir is made, so a folder that already exists is an
    // error here, whereas the other branch accepts it.
    if (!withIntermediateDirectories)
        return makeDirectory(bytes, mode, 1);

    // Holds each leading part of the path, shortest first: "/a/b" gives "/", "/a" and "/a/b".
    std::vector<std::string> prefixes;
    std::string prefix;
    for (const std::string& component : components) {
        prefix = component == "/" ? "/" : joinPath(prefix, component);
        prefixes.push_back(prefix);
    }
    // Finds the first part that does not exist yet. With "/a" present and "/a/b/c" wanted, it
    // stops at index 2, "/a/b". A part that exists but is no folder ends the call, as nothing can
    // be made beneath it.
    size_t missing = 0;
    for (; missing < prefixes.size(); ++missing) {
        bool exists = false;
        if (isDirectoryAt(prefixes[missing], &exists))
            continue;
        if (exists)
            return kNResultFail;
        break;
    }
    if (missing == prefixes.size())
        return kNResultOK;
    // Another process may make any of the missing folders meanwhile: a folder found there after all is as good
    // as one made here (two instances starting at once both make their data folder).
    auto make = [](const std::string& folder, mode_t folderMode, int round) -> int32_t {
        if (::mkdir(folder.c_str(), folderMode) == 0)
            return kNResultOK;
        bool exists = false;
        if (errno == EEXIST && isDirectoryAt(folder, &exists))
            return kNResultOK;
        // isDirectoryAt may have overwritten errno, so the mkdir is repeated to obtain a fresh
        // code and log it.
        return makeDirectory(folder, folderMode, round);
    };
    int32_t result = make(prefixes[missing], mode, 1);
    // Each folder needs the one above it, so the loop runs from the top down and stops at the
    // first failure. Folders already made are left in place.
    for (size_t index = missing + 1; index < prefixes.size() && result == kNResultOK; ++index)
        result = make(prefixes[index], 0777, 2);
    return result;
}

// Null means the folder could not be opened; an empty folder gives an empty array. Names come in
// the order of the file system, unsorted.
NSmartPtr<NMutableArray> NFileManagerPosix::contentsOfDirectoryAtPath(const NString* path, NSmartPtr<NError>* outError)
{
    DIR* directory = ::opendir(fileSystemPath(path).c_str());
    if (directory == nullptr) {
        // Saved at once, because the log call comes before the code is mapped.
        const int error = errno;
        NLog(kTag, this, kNLogDebug, "opendir err %d", error);
        const int32_t code = NResultPosix::fromErrno(error);
        storeError(outError, code != 0 ? code : kNResultFail);
        return nullptr;
    }
    NSmartPtr<NMutableArray> names = NMutableArray::array();
    while (struct dirent* entry = ::readdir(directory)) {
        if (entry->d_type == DT_DIR && isDotOrDotDot(entry->d_name))
            continue;
        NSmartPtr<NString> name = stringWithFileSystemRepresentation(entry->d_name, std::strlen(entry->d_name));
        // A name that cannot be turned into a string is left out of the list.
        if (name != nullptr)
            names->addObject(name);
    }
    if (::closedir(directory) != 0)
        NLog(kTag, this, kNLogWarn, "closedir() error: %s.", NResultText(NResultPosix::lastError()));
    return names;
}

int32_t NFileManagerPosix::enumeratorAtPath(const NString* path, NSmartPtr<NDirectoryEnumerator>& outEnumerator)
{
    DIR* directory = ::opendir(fileSystemPath(path).c_str());
    if (directory == nullptr)
        return NResultPosix::lastError();
    // The new enumerator takes over the stream and closes it when destroyed, so it must not be
    // closed here. On the failure path above, outEnumerator keeps its old value.
    outEnumerator = NSmartPtr<NDirectoryEnumerator>(nMake<NDirectoryEnumeratorPosix>(path, this, directory));
    return kNResultOK;
}

int32_t NFileManagerPosix::copyItemAtPath(const NString* source, const NString* destination)
{
    if (!arePathsValid(this, { { source, "sourcePath invalid!" }, { destination, "destinationPath invalid!" } }))
        return kNResultInvalidArguments;
    // Goes straight to the recursive helper, which also handles single files and links, so one
    // call covers a file or a whole tree.
    const int32_t result = copyItem(fileSystemPath(source), fileSystemPath(destination));
    if (result != kNResultOK)
        NLog(kTag, this, kNLogWarn, "copyfile() error: %s.", NResultText(result));
    return result;
}

// Relies on rename alone: an existing destination file is replaced in one step, and a move to
// another file system fails with EXDEV, as there is no fallback to copying.
int32_t NFileManagerPosix::moveItemAtPath(const NString* source, const NString* destination)
{
    if (!arePathsValid(this, { { source, "sourcePath invalid!" }, { destination, "destinationPath invalid!" } }))
        return kNResultInvalidArguments;
    return systemCallResult(
        this, ::rename(fileSystemPath(source).c_str(), fileSystemPath(destination).c_str()), "rename() error: %s.");
}

int32_t NFileManagerPosix::createSymbolicLinkAtPath(const NString* path, const NString* destination)
{
    if (!arePathsValid(this, { { path, "path invalid!" }, { destination, "linkToPath invalid!", kNLogInfo } }))
        return kNResultInvalidArguments;
    // symlink takes the target first and the link second, the reverse of this method's parameters.
    // The target text is stored as given and need not exist.
    return systemCallResult(
        this, ::symlink(fileSystemPath(destination).c_str(), fileSystemPath(path).c_str()), "symlink() error: %s.");
}

int32_t NFileManagerPosix::destinationOfSymbolicLinkAtPath(const NString* path, NSmartPtr<NString>& outDestination)
{
    if (isInvalid(path)) {
        NLog(kTag, this, kNLogDebug, "path invalid!");
        return kNResultFail;
    }
    char target[1024];
    const ssize_t length = ::readlink(fileSystemPath(path).c_str(), target, sizeof target);
    if (length < 0) {
        const int32_t code = NResultPosix::lastError();
        NLog(kTag, this, kNLogWarn, "readlink() error: %s.", NResultText(code));
        return code;
    }
    // readlink writes no terminator, so the length goes along with the buffer. A relative target
    // comes back as stored, not resolved against the link's folder.
    outDestination = stringWithFileSystemRepresentation(target, static_cast<uint64_t>(length));
    return kNResultOK;
}

// Has nothing to clear here and reports success, so callers need no case of their own for this
// platform.
int32_t NFileManagerPosix::clearFinderFlagsAtPath(const NString*)
{
    return kNResultOK;
}

// A bookmark here is just the bytes of a path, so starting access means decoding it; nothing is
// opened or counted that stopAccessingBookmark would have to release.
int32_t NFileManagerPosix::startAccessingBookmark(const NData* bookmark, NSmartPtr<NString>& outPath)
{
    return pathFromBookmark(bookmark, outPath);
}

int32_t NFileManagerPosix::stopAccessingBookmark(const NData* bookmark)
{
    // Decoded only to report whether the bookmark is valid; the path is then dropped.
    NSmartPtr<NString> path;
    return pathFromBookmark(bookmark, path);
}

// Reverses bookmarkDataForPath. Missing, empty or undecodable data fails and leaves outPath
// unchanged. Whether the path exists is not checked.
int32_t NFileManagerPosix::pathFromBookmark(const NData* bookmark, NSmartPtr<NString>& outPath)
{
    if (bookmark == nullptr || bookmark->length() == 0)
        return kNResultFail;
    NSmartPtr<NString> path
        = stringWithFileSystemRepresentation(reinterpret_cast<const char*>(bookmark->bytes()), bookmark->length());
    if (path == nullptr)
        return kNResultFail;
    outPath = path;
    return kNResultOK;
}

int32_t NFileManagerPosix::bookmarkDataForPath(const NString* path, NSmartPtr<NData>& outBookmark)
{
    if (isInvalid(path))
        return kNResultFail;
    const std::string bytes = fileSystemPath(path);
    // Stores the bytes without a terminator, so "/tmp/a" becomes 6 bytes; pathFromBookmark relies
    // on the data's length instead. Such a bookmark does not follow a file that is moved or
    // renamed.
    outBookmark = NData::dataWithBytes(bytes.data(), bytes.size());
    return kNResultOK;
}
