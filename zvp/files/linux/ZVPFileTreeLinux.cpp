/*
 * Builds a received tree through a stack of open folder descriptors, and gives the file manager's
 * jobs stateless functions for local files. The bottom of the stack is the destination; creating a
 * folder pushes, leaving it pops, and new items go into the folder on top. At most one file is
 * open beside the stack: it is created, written in pieces, then finished or removed before the
 * next can be created. Attributes wait with their open folder or file, because filling it moves
 * its dates. Failures come back as negative results.
 */
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/text/NString.h"
#include "zvp/files/ZVPFileTree.h"

namespace {

// Access and modification times of the attributes; the ones absent are left alone.
void timesOf(const NDictionary* attributes, struct timespec times[2])
{
    NString* const keys[2] = { kNFileManagerAccessDate, kNFileManagerFileModificationDate };
    for (int index = 0; index < 2; ++index) {
        NSmartPtr<NDate> date = attributes ? attributes->dateForKey(keys[index]) : nullptr;
        if (!date) {
            // UTIME_OMIT in the nanoseconds makes the kernel keep that time and ignore the
            // seconds.
            times[index] = { 0, UTIME_OMIT };
            continue;
        }
        const double seconds = date->timeIntervalSince1970();
        time_t whole = static_cast<time_t>(seconds);
        // The cast truncates toward zero, so dates before 1970 leave a negative fraction, which
        // tv_nsec may not hold. -1.25 gives whole -1 and -250000000 ns, then becomes -2 and
        // 750000000 ns.
        long nanoseconds = static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
        if (nanoseconds < 0) {
            --whole;
            nanoseconds += 1000000000L;
        }
        // The cap guards against rounding up to a full second, which the system would refuse as an
        // invalid time.
        times[index] = { whole, std::min(nanoseconds, 999999999L) };
    }
}

bool hasTimes(const struct timespec times[2])
{
    return times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT;
}

// Only the permission bits travel: no setuid, setgid or sticky bit from the remote side.
int32_t applyToDescriptor(int descriptor, const NDictionary* attributes)
{
    int32_t result = kNResultOK;
    NSmartPtr<NNumber> permissions = attributes ? attributes->numberForKey(kNFilePosixPermissions) : nullptr;
    // fchmod ignores the umask, so the nine bits arrive exactly: octal 4755 becomes 0755. A
    // failure here does not skip the dates below; if both fail, the later failure is returned.
    if (permissions && ::fchmod(descriptor, static_cast<mode_t>(permissions->unsignedIntValue() & 0777)) != 0)
        result = NResultPosix::lastError();
    struct timespec times[2];
    timesOf(attributes, times);
    if (hasTimes(times) && ::futimens(descriptor, times) != 0)
        result = NResultPosix::lastError();
    return result;
}

// Turns a system call's return value into a result. It reads errno, so nothing may run between the
// call and this.
int32_t retried(int value)
{
    return value < 0 ? NResultPosix::lastError() : kNResultOK;
}

} // namespace

ZVPFileTreeWriter::~ZVPFileTreeWriter()
{
    close();
}

int32_t ZVPFileTreeWriter::open(const std::string& destination)
{
    // A writer can be reused: the previous tree is finished first.
    close();
    // The folder the user chose may itself be reached through a link; nothing below it is.
    const int descriptor = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return NResultPosix::lastError();
    // The bottom entry carries no attributes, so the destination keeps its own permissions and is
    // not given dates.
    m_folders.push_back({ descriptor, nullptr });
    return kNResultOK;
}

bool ZVPFileTreeWriter::exists(const std::string& name) const
{
    // Only a look at this moment. What protects an existing item is that the create methods
    // themselves fail on a taken name.
    struct stat status;
    return isOpen() && ::fstatat(current(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int32_t ZVPFileTreeWriter::createFolder(const std::string& name, const NDictionary* attributes)
{
    if (!isOpen())
        return kNResultNotReady;
    if (::mkdirat(current(), name.c_str(), 0777) != 0)
        return NResultPosix::lastError();
    // Should the new folder be swapped for a link between the two calls, O_NOFOLLOW makes this
    // open fail instead of leading elsewhere.
    const int descriptor = ::openat(current(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return NResultPosix::lastError();
    m_folders.push_back({ descriptor, const_cast<NDictionary*>(attributes) });
    return kNResultOK;
}

int32_t ZVPFileTreeWriter::leaveFolder()
{
    // The destination cannot be left, so surplus leave requests do not climb above it.
    if (m_folders.size() < 2)
        return kNResultNoPermission;
    // The copy keeps the descriptor and attributes usable after the pop; the folder is left even
    // when applying them fails.
    Folder folder = m_folders.back();
    m_folders.pop_back();
    const int32_t result = applyToDescriptor(folder.descriptor, folder.attributes.get());
    ::close(folder.descriptor);
    return result;
}

int32_t ZVPFileTreeWriter::createLink(const std::string& name, const std::string& target, const NDictionary* attributes)
{
    if (!isOpen())
        return kNResultNotReady;
    // The target is stored as text and not resolved, so it may dangle or point outside the tree.
    if (::symlinkat(target.c_str(), current(), name.c_str()) != 0)
        return NResultPosix::lastError();
    struct timespec times[2];
    timesOf(attributes, times);
    // Without AT_SYMLINK_NOFOLLOW the dates would land on whatever the link points to.
    if (hasTimes(times) && ::utimensat(current(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return NResultPosix::lastError();
    return kNResultOK;
}

int32_t ZVPFileTreeWriter::createFile(const std::string& name, const NDictionary* attributes)
{
    if (!isOpen() || m_file >= 0)
        return kNResultNotReady;
    const int descriptor
        = ::openat(current(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return NResultPosix::lastError();
    m_file = descriptor;
    // A duplicate, so that removal still finds the right folder if the writer leaves it while the
    // file is open.
    m_fileFolder = ::fcntl(current(), F_DUPFD_CLOEXEC, 0);
    m_fileName = name;
    m_fileAttributes = const_cast<NDictionary*>(attributes);
    // Even read-only permissions such as 0444 do not stop later writes, since access was checked
    // at opening. On failure here the file stays current, and the caller still has to finish or
    // remove it.
    return applyToDescriptor(m_file, attributes);
}

int32_t ZVPFileTreeWriter::writeFile(const void* bytes, uint64_t length, uint64_t* written)
{
    *written = 0;
    if (m_file < 0)
        return kNResultNotReady;
    const auto* at = static_cast<const uint8_t*>(bytes);
    // The system may take less than asked: of 10 bytes it may take 6, and the next round sends 4
    // from position 6. On failure the count still tells what was stored.
    while (*written < length) {
        const ssize_t count = ::write(m_file, at + *written, length - *written);
        if (count < 0 && errno == EINTR)
            continue;
        // A zero count is treated as a failure, as repeating it might loop forever.
        if (count <= 0)
            return count < 0 ? NResultPosix::lastError() : kNResultFileIOError;
        *written += static_cast<uint64_t>(count);
    }
    return kNResultOK;
}

int32_t ZVPFileTreeWriter::finishFile()
{
    if (m_file < 0)
        return kNResultOK;
    const int32_t applied = applyToDescriptor(m_file, m_fileAttributes.get());
    // Not repeated on EINTR: Linux has already released the descriptor, and its number may belong
    // to another file.
    const int32_t closed = retried(::close(m_file));
    m_file = -1;
    if (m_fileFolder >= 0)
        ::close(m_fileFolder);
    m_fileFolder = -1;
    m_fileName.clear();
    m_fileAttributes = nullptr;
    // A close failure can mean lost data, so it outranks a failure to set attributes.
    return closed < 0 ? closed : applied;
}

void ZVPFileTreeWriter::removeFile()
{
    if (m_file < 0)
        return;
    ::close(m_file);
    m_file = -1;
    if (m_fileFolder >= 0) {
        (void)::unlinkat(m_fileFolder, m_fileName.c_str(), 0);
        ::close(m_fileFolder);
    }
    m_fileFolder = -1;
    m_fileName.clear();
    m_fileAttributes = nullptr;
}

void ZVPFileTreeWriter::close()
{
    (void)finishFile();
    // Innermost folder first, stopping at the destination, which leaveFolder refuses to pop.
    while (m_folders.size() > 1)
        (void)leaveFolder();
    if (!m_folders.empty())
        ::close(m_folders.back().descriptor);
    m_folders.clear();
}

namespace ZVPFileLocal {

int32_t openNew(const std::string& path, NSmartPtr<NFileHandle>& outHandle)
{
    // O_EXCL also refuses a link at the path, even a dangling one.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return errno == EEXIST ? kNResultFileExists : NResultPosix::lastError();
    outHandle = NFileHandlePosix::handleWithDescriptor(descriptor, true).get();
    return kNResultOK;
}

int32_t openForSending(const std::string& path, NSmartPtr<NFileHandle>& outHandle)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return NResultPosix::lastError();
    outHandle = NFileHandlePosix::handleWithDescriptor(descriptor, true).get();
    return kNResultOK;
}

int32_t readAt(NFileHandle* handle, uint64_t offset, void* buffer, uint64_t length, uint64_t* count)
{
    *count = 0;
    ssize_t got;
    do {
        got = ::pread(handle->fileDescriptor(), buffer, length, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return NResultPosix::lastError();
    *count = static_cast<uint64_t>(got);
    // Reading 10 bytes of a 100-byte file at offset 96 gives 4 and success; at offset 100 it gives
    // 0 and the end-of-file result. A short count is therefore not the end.
    return got == 0 && length > 0 ? kNResultEOF : kNResultOK;
}

int32_t writeAt(NFileHandle* handle, uint64_t offset, const void* bytes, uint64_t length, uint64_t* count)
{
    *count = 0;
    const auto* at = static_cast<const uint8_t*>(bytes);
    // Both position and remainder move with the count: 4096 bytes at offset 1000, with 1024
    // accepted, continue with 3072 at 2024.
    while (*count < length) {
        const ssize_t put
            = ::pwrite(handle->fileDescriptor(), at + *count, length - *count, static_cast<off_t>(offset + *count));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return kNResultFail;
        *count += static_cast<uint64_t>(put);
    }
    return kNResultOK;
}

ItemKind itemKind(const std::string& path, uint64_t* size)
{
    struct stat status;
    // Any failed look counts as missing, and the size is then left untouched.
    if (::lstat(path.c_str(), &status) != 0)
        return ItemKind::kMissing;
    *size = static_cast<uint64_t>(status.st_size);
    if (S_ISLNK(status.st_mode))
        return ItemKind::kLink;
    return S_ISDIR(status.st_mode) ? ItemKind::kFolder : ItemKind::kOther;
}

int32_t openFolder(const std::string& path, int parent)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // O_NOFOLLOW covers only the last part of a path. Walking down one name at a time with the
    // parent's descriptor extends it to each level.
    const int descriptor = parent >= 0 ? ::openat(parent, path.c_str(), flags) : ::open(path.c_str(), flags);
    return descriptor < 0 ? NResultPosix::lastError() : descriptor;
}

void closeFolder(int folder)
{
    // Accepts the negative failure of openFolder as well.
    if (folder >= 0)
        ::close(folder);
}

int32_t eachEntry(int folder, const std::function<int32_t(const char* name, ItemKind kind, uint64_t size)>& visit)
{
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the caller
    // keeps its own.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (directory == nullptr) {
        // Taken before the close below, which could overwrite errno.
        const int32_t failure = NResultPosix::lastError();
        if (listing >= 0)
            ::close(listing);
        return failure;
    }
    int32_t result = kNResultOK;
    while (struct dirent* entry = ::readdir(directory)) {
        const char* name = entry->d_name;
        // Only the exact names are skipped; ".profile" and "..." are visited.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat status;
        // An entry that vanishes between listing and look is still reported, as missing with size
        // 0.
        ItemKind kind = ItemKind::kMissing;
        uint64_t size = 0;
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            size = static_cast<uint64_t>(status.st_size);
            kind = S_ISLNK(status.st_mode) ? ItemKind::kLink
                : S_ISDIR(status.st_mode)  ? ItemKind::kFolder
                                           : ItemKind::kOther;
        }
        if ((result = visit(name, kind, size)) < 0)
            break;
    }
    ::closedir(directory);
    return result;
}

bool linkTargetType(const std::string& path, NSmartPtr<NString>* type)
{
    struct stat status;
    // stat follows the whole chain of links, so the answer describes its end.
    if (::stat(path.c_str(), &status) != 0)
        return false;
    switch (status.st_mode & S_IFMT) {
    case S_IFDIR:
        *type = kNFileManagerFileTypeDirectory;
        break;
    case S_IFREG:
        *type = kNFileManagerFileTypeRegular;
        break;
    case S_IFSOCK:
        *type = kNFileManagerFileTypeSocket;
        break;
    case S_IFCHR:
        *type = kNFileManagerFileTypeCharacterSpecial;
        break;
    case S_IFBLK:
        *type = kNFileManagerFileTypeBlockSpecial;
        break;
    case S_IFIFO:
        *type = kNFileManagerFileTypeFIFO;
        break;
    default:
        *type = kNFileManagerFileTypeUnknown;
    }
    return true;
}

} // namespace ZVPFileLocal
