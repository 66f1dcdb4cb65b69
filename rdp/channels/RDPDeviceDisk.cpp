#include "rdp/channels/RDPDeviceDisk.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NStringConversion.h"
#include "rdp/portability/Paths.h"
#include "rdp/portability/UnicodeConversion.h"

namespace {

constexpr const char* kTag = "RDPDeviceDisk";
constexpr const char* kFileTag = "diskFile";
// A read answers at most this much; a shorter read than asked is legal.
constexpr uint32_t kMaxRead = 1u << 20;
constexpr uint64_t kFileTimeEpoch = 116444736000000000ull;

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;

constexpr uint32_t FILE_SUPERSEDE = 0, FILE_OPEN = 1, FILE_CREATE = 2, FILE_OPEN_IF = 3, FILE_OVERWRITE = 4,
                   FILE_OVERWRITE_IF = 5;
constexpr uint32_t FILE_DIRECTORY_FILE = 0x1, FILE_DELETE_ON_CLOSE = 0x1000;
constexpr uint32_t kWriteAccess = 0x40000000 | 0x10000000 | 0x2 | 0x4;
constexpr uint32_t DELETE_ACCESS = 0x10000;

uint64_t fileTime(time_t seconds)
{
    return uint64_t(int64_t(seconds)) * 10000000ull + kFileTimeEpoch;
}

bool utf8Of(const std::u16string& wide, std::string& out)
{
    out.clear();
    if (wide.empty())
        return true;
    char* bytes = nullptr;
    const int n = wideToMultiByteAlloc(65001, 0, wide.data(), int(wide.size()), &bytes, 0);
    if (n > 0)
        out.assign(bytes, size_t(n));
    std::free(bytes);
    return n > 0;
}

// PathLength bytes of UTF-16LE at the stream's pointer, without a trailing terminator; false when they are not
// all there.
bool readWide(wStream* stream, uint32_t length, std::u16string& out)
{
    const uint8_t* bytes = stream->tryTake(length);
    if (bytes == nullptr)
        return false;
    out.clear();
    for (uint32_t i = 0; i + 1 < length; i += 2)
        out.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
    while (!out.empty() && out.back() == 0)
        out.pop_back();
    return true;
}

void writeWide(wStream* out, const std::u16string& text)
{
    for (char16_t unit : text)
        out->writeUInt16(uint16_t(unit));
}

// The other normalisation forms of a name, to try when the name as received is not found.
std::vector<std::string> otherForms(const std::string& relativePath)
{
    std::vector<std::string> forms;
    bool ascii = true;
    for (unsigned char c : relativePath)
        ascii = ascii && c < 0x80;
    if (ascii)
        return forms;
    const std::u16string wide = rdpdr_utf16(relativePath);
    for (NStringNormalization form : { NStringNormalization::NFD, NStringNormalization::NFC }) {
        std::string text;
        if (utf8Of(NStringNormalize(wide, form), text) && text != relativePath
            && (forms.empty() || forms.front() != text))
            forms.push_back(text);
    }
    return forms;
}

} // namespace

int rdpdr_walk_beneath(int shareFd, const std::string& relativePath, int flags, mode_t mode)
{
    int at = ::fcntl(shareFd, F_DUPFD_CLOEXEC, 0);
    if (at < 0)
        return -errno;
    size_t start = 0;
    for (;;) {
        const size_t slash = relativePath.find('/', start);
        const std::string component = relativePath.substr(start, slash == std::string::npos ? slash : slash - start);
        const bool last = slash == std::string::npos;
        const int next = last ? ::openat(at, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                              : ::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(at);
        if (next < 0)
            return -(error == ELOOP || (!last && error == ENOTDIR) ? EACCES : error);
        if (last)
            return next;
        at = next;
        start = slash + 1;
    }
}

namespace {

// The parent folder of relativePath beneath the share and the last component; -errno when there is none.
int openParent(int shareFd, const std::string& relativePath, std::string& leaf)
{
    if (relativePath.empty())
        return -EACCES; // the share itself is neither removed nor renamed
    const size_t slash = relativePath.rfind('/');
    leaf = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    return rdpdr_open_beneath(
        shareFd, slash == std::string::npos ? std::string() : relativePath.substr(0, slash), O_PATH | O_DIRECTORY);
}

uint32_t statusOfErrno(int error)
{
    switch (error) {
    case EPERM:
    case EACCES:
        return STATUS_ACCESS_DENIED;
    case ENOENT:
        return STATUS_NO_SUCH_FILE;
    case EBUSY:
        return STATUS_DEVICE_BUSY;
    case EEXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    case EISDIR:
        return STATUS_FILE_IS_A_DIRECTORY;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

const char* dispositionName(uint32_t disposition)
{
    static const char* const names[]
        = { "FILE_SUPERSEDE", "FILE_OPEN", "FILE_CREATE", "FILE_OPEN_IF", "FILE_OVERWRITE", "FILE_OVERWRITE_IF" };
    return disposition < 6 ? names[disposition] : "FILE_OPEN";
}

// Whether a directory beneath the share holds anything besides "." and "..".
bool directoryHasEntries(int shareFd, const std::string& relativePath)
{
    const int fd = rdpdr_open_beneath(shareFd, relativePath, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    ::closedir(stream);
    return found;
}

} // namespace

uint32_t rdpdr_share_path(const std::u16string& name, std::string& relativePath)
{
    relativePath.clear();
    for (char16_t unit : name) {
        // A NUL would cut the name short locally; ":" names a drive or a stream, never a file in this folder.
        if (unit == 0 || unit == u':')
            return STATUS_ACCESS_DENIED;
    }
    std::string text;
    if (!utf8Of(name, text))
        return STATUS_UNSUCCESSFUL;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string component = text.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            return STATUS_ACCESS_DENIED;
        if (!relativePath.empty())
            relativePath += '/';
        relativePath += component;
    }
    return STATUS_SUCCESS;
}

int rdpdr_open_beneath(int shareFd, const std::string& relativePath, int flags, mode_t mode)
{
    const std::string path = relativePath.empty() ? std::string(".") : relativePath;
    open_how how {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    int error = EAGAIN;
    // EAGAIN: a rename anywhere on the system while ".." was resolved; the kernel asks for another try.
    for (int attempt = 0; attempt < 32 && error == EAGAIN; ++attempt) {
        fd = ::syscall(SYS_openat2, shareFd, path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return int(fd);
        error = errno;
    }
    if (error == ENOSYS || error == EPERM || error == E2BIG || error == EAGAIN)
        return rdpdr_walk_beneath(shareFd, path, flags, mode); // refused (old kernel, a filter) or never settled
    // EXDEV: the path (or a link on it) leads out of the share; ELOOP: a magic link.
    return -(error == EXDEV || error == ELOOP ? EACCES : error);
}

// ---- RDPDiskFile ----

RDPDiskFile::RDPDiskFile(uint32_t fileId, int shareFd, const std::string& basePath)
    : id(fileId)
    , m_shareFd(shareFd)
    , m_basePath(basePath)
{
}

RDPDiskFile::~RDPDiskFile()
{
    finish();
}

void RDPDiskFile::setRelativePath(const std::string& path)
{
    relativePath = path;
    fullPath = m_basePath;
    if (!path.empty()) {
        if (fullPath.empty() || fullPath.back() != '/')
            fullPath += '/';
        fullPath += path;
    }
}

const char* RDPDiskFile::leafName() const
{
    const size_t slash = fullPath.rfind('/');
    return fullPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

int RDPDiskFile::statFd() const
{
    return dir != nullptr ? ::dirfd(dir) : fd;
}

uint32_t RDPDiskFile::attributes(const struct stat& info) const
{
    uint32_t result = 0;
    if (leafName()[0] == '.')
        result |= FILE_ATTRIBUTE_HIDDEN;
    if (S_ISDIR(info.st_mode))
        result |= FILE_ATTRIBUTE_DIRECTORY;
    if (deleteOnClose)
        result |= FILE_ATTRIBUTE_TEMPORARY;
    if ((info.st_mode & S_IWUSR) == 0)
        result |= FILE_ATTRIBUTE_READONLY;
    return result;
}

void RDPDiskFile::open(const std::string& path, uint32_t desiredAccess, uint32_t disposition, uint32_t options)
{
    setRelativePath(path);
    int probe = rdpdr_open_beneath(m_shareFd, path, O_PATH);
    if (probe == -ENOENT) {
        // Linux keeps names as bytes: a name the server sent in one normalisation form may be stored in the other.
        for (const std::string& form : otherForms(path)) {
            const int other = rdpdr_open_beneath(m_shareFd, form, O_PATH);
            if (other != -ENOENT) {
                probe = other;
                setRelativePath(form);
                break;
            }
        }
    }
    const bool exists = probe >= 0;
    struct stat info { };
    if (exists) {
        const bool statted = ::fstat(probe, &info) == 0;
        ::close(probe);
        if (!statted) {
            err = errno;
            return;
        }
        isDirectory = S_ISDIR(info.st_mode);
        if (disposition == FILE_CREATE) {
            err = EEXIST;
            NLog(kFileTag, this, kNLogDebug, "error %s file !%s!...", dispositionName(disposition), fullPath.c_str());
            return;
        }
    } else if (probe != -ENOENT) {
        err = -probe;
        return;
    } else {
        isDirectory = (options & FILE_DIRECTORY_FILE) != 0;
        if (isDirectory) {
            // Opening a folder that is not there makes it only when the disposition creates.
            if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) {
                err = ENOENT;
                return;
            }
            std::string leaf;
            const int parent = openParent(m_shareFd, relativePath, leaf);
            if (parent < 0) {
                err = -parent;
                return;
            }
            const int made = ::mkdirat(parent, leaf.c_str(), 0777);
            err = made == 0 ? 0 : errno;
            ::close(parent);
            if (made != 0)
                return;
            NLog(kFileTag, this, kNLogDebug, "created dir %s...", fullPath.c_str());
        }
    }
    if (isDirectory) {
        const int dirFd = rdpdr_open_beneath(m_shareFd, relativePath, O_RDONLY | O_DIRECTORY);
        dir = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
        if (dir == nullptr) {
            err = dirFd < 0 ? -dirFd : errno;
            if (dirFd >= 0)
                ::close(dirFd);
            NLog(kFileTag, this, kNLogDebug, "opened dir !%s! fail", fullPath.c_str());
            return;
        }
        if ((desiredAccess & DELETE_ACCESS) != 0 && (options & FILE_DELETE_ON_CLOSE) != 0)
            deleteOnClose = true;
        NLog(kFileTag, this, kNLogDebug, "opened dir %s...", fullPath.c_str());
        return;
    }
    int flags = 0;
    switch (disposition) {
    case FILE_SUPERSEDE:
    case FILE_OVERWRITE_IF:
        flags = O_CREAT | O_TRUNC;
        break;
    case FILE_CREATE:
        flags = O_CREAT | O_EXCL;
        break;
    case FILE_OPEN_IF:
        flags = O_CREAT;
        break;
    case FILE_OVERWRITE:
        flags = O_TRUNC;
        break;
    default:
        break;
    }
    flags |= (desiredAccess & kWriteAccess) != 0 ? O_RDWR : O_RDONLY;
    if ((desiredAccess & DELETE_ACCESS) != 0 && (options & FILE_DELETE_ON_CLOSE) != 0)
        deleteOnClose = true;
    const int opened = rdpdr_open_beneath(m_shareFd, relativePath, flags, 0666);
    if (opened < 0) {
        err = -opened;
        deleteOnClose = false;
        NLog(kFileTag, this, kNLogDebug, "error %s file !%s!...", dispositionName(disposition), fullPath.c_str());
        return;
    }
    fd = opened;
    NLog(kFileTag, this, kNLogDebug, "%s file !%s!...", dispositionName(disposition), fullPath.c_str());
}

int RDPDiskFile::finish()
{
    if (m_finished)
        return 0;
    m_finished = true;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (dir != nullptr)
        ::closedir(dir);
    dir = nullptr;
    if (!deleteOnClose || err != 0)
        return 0;
    // The name is removed, never what a link points to; a folder only when it is empty.
    std::string leaf;
    const int parent = openParent(m_shareFd, relativePath, leaf);
    if (parent < 0)
        return -parent;
    const int removed = ::unlinkat(parent, leaf.c_str(), isDirectory ? AT_REMOVEDIR : 0);
    const int error = removed == 0 ? 0 : errno;
    ::close(parent);
    if (error != 0)
        NLog(kFileTag, this, kNLogWarn, "%s %s failed.", isDirectory ? "rmdir" : "unlink", fullPath.c_str());
    return error;
}

// ---- RDPDeviceDisk ----

RDPDeviceDisk::RDPDeviceDisk()
{
    name = NString::stringWithUTF8String("Orbelia Radozir");
}

RDPDeviceDisk::~RDPDeviceDisk()
{
    RDPDeviceDisk::stop();
    if (m_shareFd >= 0)
        ::close(m_shareFd);
}

void RDPDeviceDisk::setup(const NString* diskName, const NString* path)
{
    name = const_cast<NString*>(diskName);
    m_basePath = path != nullptr ? path->stdString() : std::string();
}

void RDPDeviceDisk::start()
{
    if (!name || m_basePath.empty())
        return;
    type = RDPDR_DTYP_FILESYSTEM;
    const std::string utf8 = name->stdString();
    announceData = nMake<wStream>(utf8.size() + 1);
    for (unsigned char c : utf8)
        announceData->writeUInt8(c >= 0x80 ? uint8_t('_') : c);
    announceData->writeUInt8(0);
    if (m_shareFd < 0)
        m_shareFd = ::open(m_basePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_shareFd < 0)
        NLog(kTag, this, kNLogWarn, "cannot open the shared folder %s: errno %d", m_basePath.c_str(), errno);
    startThread("RDPDeviceDisk");
}

void RDPDeviceDisk::stop()
{
    RDPDevice::stop();
    // The thread has ended: the files left open are closed (and removed when marked) here.
    m_files.clear();
}

RDPDiskFile* RDPDeviceDisk::findFile(uint32_t fileId) const
{
    for (const NSmartPtr<RDPDiskFile>& file : m_files)
        if (file->id == fileId)
            return file.get();
    NLog(kTag, this, kNLogDebug, "FileId %d not valid.", fileId);
    return nullptr;
}

void RDPDeviceDisk::processIRP(RDPIRP* irp)
{
    switch (irp->majorFunction) {
    case IRP_MJ_CREATE:
        create(irp);
        return;
    case IRP_MJ_CLOSE:
        close(irp);
        return;
    case IRP_MJ_READ:
        read(irp);
        return;
    case IRP_MJ_WRITE:
        write(irp);
        return;
    case IRP_MJ_QUERY_INFORMATION:
        queryInformation(irp);
        return;
    case IRP_MJ_SET_INFORMATION:
        setInformation(irp);
        return;
    case IRP_MJ_QUERY_VOLUME_INFORMATION:
        queryVolumeInformation(irp);
        return;
    case IRP_MJ_DIRECTORY_CONTROL:
        if (irp->minorFunction == IRP_MN_QUERY_DIRECTORY) {
            queryDirectory(irp);
        } else if (irp->minorFunction == IRP_MN_NOTIFY_CHANGE_DIRECTORY) {
            // The server's watch stays pending: no change is ever reported.
            NLog(kTag, this, kNLogDebug, "IRP_MN_NOTIFY_CHANGE_DIRECTORY");
            irp->discard();
        } else {
            NLog(kTag, this, kNLogDebug, "MinorFunction 0x%X not supported", irp->minorFunction);
            irp->ioStatus = STATUS_NOT_SUPPORTED;
            irp->completionStream->reserveRemaining(4);
            irp->completionStream->writeUInt32(0);
            irp->complete();
        }
        return;
    case IRP_MJ_DEVICE_CONTROL:
        irp->completionStream->reserveRemaining(4);
        irp->completionStream->writeUInt32(0);
        irp->complete();
        return;
    default:
        NLog(kTag, this, kNLogDebug, "MajorFunction 0x%X not supported", irp->majorFunction);
        irp->ioStatus = STATUS_NOT_SUPPORTED;
        irp->complete();
    }
}

void RDPDeviceDisk::create(RDPIRP* irp)
{
    wStream* in = irp->requestStream.get();
    uint32_t desiredAccess = 0, fileAttributes = 0, sharedAccess = 0, disposition = 0, options = 0, pathLength = 0;
    uint64_t allocationSize = 0;
    std::u16string wire;
    if (!in->tryReadFields(
            desiredAccess, allocationSize, fileAttributes, sharedAccess, disposition, options, pathLength)
        || !readWide(in, pathLength, wire)) {
        NLog(kTag, this, kNLogWarn, "short create request dropped");
        irp->discard();
        return;
    }
    wStream* out = irp->completionStream.get();
    out->reserveRemaining(5);
    std::string relative;
    const uint32_t refused = rdpdr_share_path(wire, relative);
    if (refused != STATUS_SUCCESS || m_shareFd < 0) {
        irp->ioStatus = m_shareFd < 0 ? STATUS_UNSUCCESSFUL : refused;
        NLog(kTag, this, kNLogWarn, "failed to create a file: name refused (0x%x).", irp->ioStatus);
        out->writeUInt32(0);
        out->writeUInt8(0);
        irp->complete();
        return;
    }
    auto file = nMake<RDPDiskFile>(manager->takeId(), m_shareFd, m_basePath);
    file->open(relative, desiredAccess, disposition, options);
    if (file->err == 0) {
        m_files.push_back(file);
        NLog(kTag, this, kNLogDebug, "%s(%d) created.", file->fullPath.c_str(), file->id);
        out->writeUInt32(file->id);
        out->writeUInt8(disposition == FILE_OVERWRITE_IF ? 3 : disposition == FILE_OPEN_IF ? 1 : 0);
    } else {
        irp->ioStatus = statusOfErrno(file->err);
        NLog(kTag, this, kNLogDebug, "errno 0x%x mapped to 0x%x", file->err, irp->ioStatus);
        NLog(kTag, this, kNLogDebug, "failed to create '%s' err %d", file->fullPath.c_str(), file->err);
        out->writeUInt32(0);
        out->writeUInt8(0);
    }
    irp->complete();
}

void RDPDeviceDisk::close(RDPIRP* irp)
{
    wStream* out = irp->completionStream.get();
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        if ((*it)->id != irp->fileId)
            continue;
        NSmartPtr<RDPDiskFile> file = *it;
        m_files.erase(it);
        NLog(kTag, this, kNLogDebug, "%s(%d) closed.", file->fullPath.c_str(), file->id);
        const int error = file->finish();
        if (error == ENOTEMPTY || error == EEXIST)
            irp->ioStatus = STATUS_DIRECTORY_NOT_EMPTY;
        else if (error != 0)
            irp->ioStatus = STATUS_UNSUCCESSFUL;
        out->reserveRemaining(5);
        out->zero(5);
        irp->complete();
        return;
    }
    findFile(irp->fileId);
    irp->ioStatus = STATUS_UNSUCCESSFUL;
    out->reserveRemaining(5);
    out->zero(5);
    irp->complete();
}

void RDPDeviceDisk::read(RDPIRP* irp)
{
    uint32_t length = 0;
    uint64_t offset = 0;
    if (!irp->requestStream->tryReadFields(length, offset)) {
        irp->discard();
        return;
    }
    wStream* out = irp->completionStream.get();
    RDPDiskFile* file = findFile(irp->fileId);
    const uint32_t wanted = std::min(length, kMaxRead);
    ssize_t got = -1;
    if (file != nullptr && file->fd >= 0 && offset <= uint64_t(INT64_MAX) && out->reserveRemaining(4 + wanted)) {
        got = ::pread(file->fd, out->pointer() + 4, wanted, off_t(offset));
        if (got < 0)
            NLog(kTag, this, kNLogDebug, "read %s(%d) failed.", file->fullPath.c_str(), file->id);
    } else if (file != nullptr) {
        NLog(kTag, this, kNLogDebug, "seek %s(%d) failed.", file->fullPath.c_str(), file->id);
    }
    if (got < 0) {
        irp->ioStatus = STATUS_UNSUCCESSFUL;
        out->reserveRemaining(4);
        out->writeUInt32(0);
    } else {
        out->writeUInt32(uint32_t(got));
        out->seek(size_t(got));
        NLog(kTag, this, kNLogDebug, "read %llu-%llu from %s(%d).", (unsigned long long)offset,
            (unsigned long long)(offset + uint64_t(got)), file->fullPath.c_str(), file->id);
    }
    irp->complete();
}

void RDPDeviceDisk::write(RDPIRP* irp)
{
    wStream* in = irp->requestStream.get();
    uint32_t length = 0;
    uint64_t offset = 0;
    const uint8_t* bytes = nullptr;
    // The data must be in the PDU as its Length says.
    if (!in->tryReadFields(length, offset) || !in->trySkip(20) || (bytes = in->tryTake(length)) == nullptr) {
        NLog(kTag, this, kNLogWarn, "short write request dropped");
        irp->discard();
        return;
    }
    RDPDiskFile* file = findFile(irp->fileId);
    bool written = file != nullptr && file->fd >= 0 && offset <= uint64_t(INT64_MAX);
    for (uint32_t done = 0; written && done < length;) {
        const ssize_t n = ::pwrite(file->fd, bytes + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            NLog(kTag, this, kNLogDebug, "write %s(%d) failed.", file->fullPath.c_str(), file->id);
            written = false;
            break;
        }
        done += uint32_t(n);
    }
    if (written)
        NLog(kTag, this, kNLogDebug, "write %llu-%llu to %s(%d).", (unsigned long long)offset,
            (unsigned long long)(offset + length), file->fullPath.c_str(), file->id);
    else
        irp->ioStatus = STATUS_UNSUCCESSFUL;
    wStream* out = irp->completionStream.get();
    out->reserveRemaining(5);
    out->writeUInt32(written ? length : 0);
    out->writeUInt8(0);
    irp->complete();
}

void RDPDeviceDisk::queryInformation(RDPIRP* irp)
{
    uint32_t infoClass = 0;
    if (!irp->requestStream->tryReadUInt32(infoClass)) {
        irp->discard();
        return;
    }
    wStream* out = irp->completionStream.get();
    out->reserveRemaining(4 + 36);
    RDPDiskFile* file = findFile(irp->fileId);
    struct stat info { };
    if (file == nullptr || ::fstat(file->statFd(), &info) != 0) {
        if (file != nullptr)
            NLog(kTag, this, kNLogDebug, "cannot stat");
        irp->ioStatus = STATUS_UNSUCCESSFUL;
        out->writeUInt32(0);
        irp->complete();
        return;
    }
    switch (infoClass) {
    case 4: // FileBasicInformation
        NLog(
            kTag, this, kNLogDebug, "FileBasicInformation %d on %s (%d).", infoClass, file->fullPath.c_str(), file->id);
        out->writeUInt32(36);
        out->writeUInt64(fileTime(info.st_mtime));
        out->writeUInt64(fileTime(info.st_atime));
        out->writeUInt64(fileTime(info.st_mtime));
        out->writeUInt64(fileTime(info.st_ctime));
        out->writeUInt32(file->attributes(info));
        break;
    case 5: // FileStandardInformation
        NLog(kTag, this, kNLogDebug, "FileStandardInformation %d on %s (%d).", infoClass, file->fullPath.c_str(),
            file->id);
        out->writeUInt32(22);
        out->writeUInt64(uint64_t(info.st_size));
        out->writeUInt64(uint64_t(info.st_size));
        out->writeUInt32(uint32_t(info.st_nlink));
        out->writeUInt8(file->deleteOnClose ? 1 : 0);
        out->writeUInt8(file->isDirectory ? 1 : 0);
        break;
    case 14: // FilePositionInformation
        NLog(kTag, this, kNLogDebug, "FilePositionInformation %d on %s (%d).", infoClass, file->fullPath.c_str(),
            file->id);
        out->writeUInt32(8);
        out->writeUInt64(file->position);
        break;
    case 35: // FileAttributeTagInformation
        NLog(kTag, this, kNLogDebug, "FileAttributeTagInformation %d on %s (%d).", infoClass, file->fullPath.c_str(),
            file->id);
        out->writeUInt32(8);
        out->writeUInt32(file->attributes(info));
        out->writeUInt32(0);
        break;
    default:
        NLog(kTag, this, kNLogWarn, "invalid FsInformationClass %d", infoClass);
        NLog(kTag, this, kNLogDebug, "FsInformationClass %d on %s (%d) failed.", infoClass, file->fullPath.c_str(),
            file->id);
        irp->ioStatus = STATUS_UNSUCCESSFUL;
        out->writeUInt32(0);
    }
    irp->complete();
}

uint32_t RDPDeviceDisk::rename(RDPDiskFile* file, wStream* buffer, uint32_t)
{
    uint8_t replaceIfExists = 0, rootDirectory = 0;
    uint32_t nameLength = 0;
    std::u16string wire;
    if (!buffer->tryReadFields(replaceIfExists, rootDirectory, nameLength) || !readWide(buffer, nameLength, wire))
        return STATUS_UNSUCCESSFUL;
    std::string target;
    if (const uint32_t refused = rdpdr_share_path(wire, target); refused != STATUS_SUCCESS)
        return refused;
    std::string fromLeaf, toLeaf;
    const int from = openParent(m_shareFd, file->relativePath, fromLeaf);
    const int to = openParent(m_shareFd, target, toLeaf);
    int error = from < 0 ? -from : to < 0 ? -to : 0;
    if (error == 0) {
        if (::renameat2(from, fromLeaf.c_str(), to, toLeaf.c_str(), replaceIfExists != 0 ? 0 : RENAME_NOREPLACE) != 0)
            error = errno;
        if (error == EINVAL && replaceIfExists == 0) {
            // A file system without RENAME_NOREPLACE: look first.
            struct stat existing { };
            error = ::fstatat(to, toLeaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
                : ::renameat(from, fromLeaf.c_str(), to, toLeaf.c_str()) == 0          ? 0
                                                                                       : errno;
        }
    }
    if (from >= 0)
        ::close(from);
    if (to >= 0)
        ::close(to);
    const std::string oldPath = file->fullPath;
    if (error != 0) {
        NLog(kTag, this, kNLogWarn, "rename %s to %s failed", oldPath.c_str(), target.c_str());
        return error == EEXIST || error == ENOTEMPTY ? STATUS_OBJECT_NAME_COLLISION
            : error == EACCES || error == EPERM      ? STATUS_ACCESS_DENIED
                                                     : STATUS_UNSUCCESSFUL;
    }
    file->setRelativePath(target);
    NLog(kTag, this, kNLogDebug, "renamed %s to %s", oldPath.c_str(), file->fullPath.c_str());
    return STATUS_SUCCESS;
}

void RDPDeviceDisk::setInformation(RDPIRP* irp)
{
    wStream* in = irp->requestStream.get();
    uint32_t infoClass = 0, length = 0;
    if (!in->tryReadFields(infoClass, length) || !in->trySkip(24)) {
        irp->discard();
        return;
    }
    RDPDiskFile* file = findFile(irp->fileId);
    uint32_t status = file != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    if (file != nullptr) {
        switch (infoClass) {
        case 4: { // FileBasicInformation
            NLog(kTag, this, kNLogDebug, "setInfo FileBasicInformation %d on %s(%d) ok.", infoClass,
                file->fullPath.c_str(), file->id);
            uint64_t creation = 0, access = 0, lastWrite = 0, change = 0;
            uint32_t attributes = 0;
            struct stat info { };
            if (!in->tryReadFields(creation, access, lastWrite, change, attributes) || file->fd < 0
                || ::fstat(file->fd, &info) != 0) {
                status = STATUS_UNSUCCESSFUL;
                break;
            }
            if (lastWrite != 0 && lastWrite != UINT64_MAX && lastWrite >= kFileTimeEpoch) {
                timespec times[2] = { { 0, UTIME_OMIT }, { time_t(lastWrite / 10000000ull - 11644473600ull), 0 } };
                if (::futimens(file->fd, times) != 0)
                    status = STATUS_UNSUCCESSFUL;
            }
            if (attributes != 0) {
                // No hidden flag on Linux: HIDDEN comes from the leading "." alone, and setting it does nothing.
                const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (info.st_mode & ~S_IWUSR)
                                                                                : (info.st_mode | S_IWUSR);
                if ((mode & 07777) != (info.st_mode & 07777) && ::fchmod(file->fd, mode & 07777) != 0)
                    status = STATUS_UNSUCCESSFUL;
            }
            break;
        }
        case 19: // FileAllocationInformation
        case 20: { // FileEndOfFileInformation
            NLog(kTag, this, kNLogDebug, "setInfo FileAllocationInformation %d on %s(%d) ok.", infoClass,
                file->fullPath.c_str(), file->id);
            uint64_t size = 0;
            if (!in->tryReadUInt64(size) || file->fd < 0 || size > uint64_t(INT64_MAX)
                || ::ftruncate(file->fd, off_t(size)) != 0)
                status = STATUS_UNSUCCESSFUL;
            break;
        }
        case 14: // FilePositionInformation
            NLog(kTag, this, kNLogDebug, "setInfo FilePositionInformation %d on %s(%d) ok.", infoClass,
                file->fullPath.c_str(), file->id);
            if (!in->tryReadUInt64(file->position))
                status = STATUS_UNSUCCESSFUL;
            break;
        case 10: // FileRenameInformation
            NLog(kTag, this, kNLogDebug, "setInfo FileRenameInformation %d on %s(%d) ok.", infoClass,
                file->fullPath.c_str(), file->id);
            status = rename(file, in, length);
            break;
        case 13: { // FileDispositionInformation
            NLog(kTag, this, kNLogDebug, "setInfo FileDispositionInformation %d on %s(%d) ok.", infoClass,
                file->fullPath.c_str(), file->id);
            uint8_t flag = 1;
            if (length != 0 && !in->tryReadUInt8(flag)) {
                status = STATUS_UNSUCCESSFUL;
                break;
            }
            // A folder is removed with rmdir only: one that holds anything cannot be marked.
            if (flag != 0 && file->isDirectory && directoryHasEntries(m_shareFd, file->relativePath)) {
                status = STATUS_DIRECTORY_NOT_EMPTY;
                break;
            }
            file->deleteOnClose = flag != 0;
            break;
        }
        default:
            NLog(kTag, this, kNLogWarn, "invalid FsInformationClass %d", infoClass);
            status = STATUS_UNSUCCESSFUL;
        }
        if (status != STATUS_SUCCESS)
            NLog(kTag, this, kNLogDebug, "FsInformationClass %d on %s(%d) failed.", infoClass, file->fullPath.c_str(),
                file->id);
    }
    irp->ioStatus = status;
    wStream* out = irp->completionStream.get();
    out->reserveRemaining(4);
    out->writeUInt32(length);
    irp->complete();
}

void RDPDeviceDisk::queryVolumeInformation(RDPIRP* irp)
{
    uint32_t infoClass = 0;
    if (!irp->requestStream->tryReadUInt32(infoClass)) {
        irp->discard();
        return;
    }
    struct statvfs volume { };
    struct stat folder { };
    if (m_shareFd < 0 || ::fstatvfs(m_shareFd, &volume) != 0 || ::fstat(m_shareFd, &folder) != 0) {
        volume = {};
        folder = {};
    }
    wStream* out = irp->completionStream.get();
    out->reserveRemaining(4 + 36);
    const char* base = m_basePath.c_str();
    switch (infoClass) {
    case 1: { // FileFsVolumeInformation
        NLog(kTag, this, kNLogDebug, "FileFsVolumeInformation %s", base);
        out->writeUInt32(33);
        out->writeUInt64(fileTime(folder.st_ctime));
        out->writeUInt32(uint32_t(volume.f_fsid));
        out->writeUInt32(16);
        out->writeUInt8(0);
        writeWide(out, std::u16string(u"RADOZIR", 8));
        break;
    }
    case 3: // FileFsSizeInformation
        NLog(kTag, this, kNLogDebug, "FileFsSizeInformation %s", base);
        out->writeUInt32(24);
        out->writeUInt64(volume.f_blocks);
        out->writeUInt64(volume.f_bavail);
        out->writeUInt32(1);
        out->writeUInt32(uint32_t(volume.f_bsize));
        break;
    case 4: // FileFsDeviceInformation
        NLog(kTag, this, kNLogDebug, "FileFsDeviceInformation %s", base);
        out->writeUInt32(8);
        out->writeUInt32(7);
        out->writeUInt32(0);
        break;
    case 5: // FileFsAttributeInformation
        NLog(kTag, this, kNLogDebug, "FileFsAttributeInformation %s", base);
        out->writeUInt32(24);
        out->writeUInt32(7);
        out->writeUInt32(uint32_t(volume.f_namemax));
        out->writeUInt32(12);
        writeWide(out, std::u16string(u"FAT32", 6));
        break;
    case 7: // FileFsFullSizeInformation
        NLog(kTag, this, kNLogDebug, "FileFsFullSizeInformation %s", base);
        out->writeUInt32(32);
        out->writeUInt64(volume.f_blocks);
        out->writeUInt64(volume.f_bavail);
        out->writeUInt64(volume.f_bfree);
        out->writeUInt32(1);
        out->writeUInt32(uint32_t(volume.f_bsize));
        break;
    default:
        NLog(kTag, this, kNLogDebug, "invalid FsInformationClass %d on %s", infoClass, base);
        irp->ioStatus = STATUS_UNSUCCESSFUL;
        out->writeUInt32(0);
    }
    irp->complete();
}

void RDPDeviceDisk::queryDirectory(RDPIRP* irp)
{
    wStream* in = irp->requestStream.get();
    uint32_t infoClass = 0, pathLength = 0;
    uint8_t initialQuery = 0;
    std::u16string wire;
    if (!in->tryReadFields(infoClass, initialQuery, pathLength) || !in->trySkip(23)
        || !readWide(in, pathLength, wire)) {
        NLog(kTag, this, kNLogWarn, "short directory query dropped");
        irp->discard();
        return;
    }
    wStream* out = irp->completionStream.get();
    RDPDiskFile* file = findFile(irp->fileId);
    if (file == nullptr) {
        irp->ioStatus = STATUS_UNSUCCESSFUL;
        out->reserveRemaining(4);
        out->writeUInt32(0);
        irp->complete();
        return;
    }
    NLog(kFileTag, file, kNLogDebug, "queryDirectory %s FsInformationClass %d InitialQuery %d", file->fullPath.c_str(),
        infoClass, initialQuery);
    bool found = false;
    std::string entryName;
    struct stat info { };
    bool valid = true;
    if (file->dir != nullptr && initialQuery != 0) {
        ::rewinddir(file->dir);
        std::string text;
        valid = utf8Of(wire, text);
        const size_t split = text.rfind('\\');
        file->pattern = split == std::string::npos ? text : text.substr(split + 1);
        file->hasPattern = valid && !file->pattern.empty();
    }
    const std::u16string patternNFC
        = file->hasPattern ? NStringNormalize(rdpdr_utf16(file->pattern), NStringNormalization::NFC) : std::u16string();
    std::string patternText;
    utf8Of(patternNFC, patternText);
    while (valid && file->dir != nullptr) {
        const dirent* entry = ::readdir(file->dir);
        if (entry == nullptr)
            break;
        const char* entryText = entry->d_name;
        const std::u16string wide = rdpdr_utf16(entryText);
        if (wide.empty())
            continue; // not UTF-8: no name the server could use
        if (file->hasPattern) {
            if (std::strcmp(entryText, ".") == 0 || std::strcmp(entryText, "..") == 0)
                continue;
            // Names are compared in composed form whatever form they are stored in.
            std::string composed;
            utf8Of(NStringNormalize(wide, NStringNormalization::NFC), composed);
            if (!filePatternMatch(composed.c_str(), patternText.c_str()))
                continue;
        }
        entryName = entryText;
        found = true;
        break;
    }
    if (!found) {
        NLog(kFileTag, file, kNLogDebug, "  pattern %s not found.", file->pattern.c_str());
        irp->ioStatus = STATUS_NO_MORE_FILES;
        out->reserveRemaining(5);
        out->writeUInt32(0);
        out->writeUInt8(0);
        irp->complete();
        return;
    }
    if (::fstatat(::dirfd(file->dir), entryName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        NLog(kFileTag, file, kNLogWarn, "stat %s/%s failed. errno = %d", file->fullPath.c_str(), entryName.c_str(),
            errno);
        info = {};
    } else if (S_ISLNK(info.st_mode)) {
        // A link is described by what it leads to only while that stays in the share.
        const std::string linked = file->relativePath.empty() ? entryName : file->relativePath + "/" + entryName;
        const int target = rdpdr_open_beneath(m_shareFd, linked, O_PATH);
        if (target >= 0) {
            ::fstat(target, &info);
            ::close(target);
        }
    }
    NLog(kFileTag, file, kNLogDebug, "  pattern %s matched %s", file->pattern.c_str(), entryName.c_str());
    // Names are reported as stored: the server opens them again with these very units.
    const std::u16string wide = rdpdr_utf16(entryName);
    const uint32_t nameBytes = uint32_t(wide.size() * 2);
    uint32_t attributes = 0;
    if (entryName[0] == '.')
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (S_ISDIR(info.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (info.st_mode != 0 && (info.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    const auto times = [&] {
        out->writeUInt64(fileTime(info.st_mtime));
        out->writeUInt64(fileTime(info.st_atime));
        out->writeUInt64(fileTime(info.st_mtime));
        out->writeUInt64(fileTime(info.st_ctime));
        out->writeUInt64(uint64_t(info.st_size));
        out->writeUInt64(uint64_t(info.st_size));
        out->writeUInt32(attributes);
        out->writeUInt32(nameBytes);
    };
    out->reserveRemaining(4 + 94 + nameBytes);
    switch (infoClass) {
    case 1: // FileDirectoryInformation
        NLog(kTag, this, kNLogDebug, "FileDirectoryInformation");
        out->writeUInt32(64 + nameBytes);
        out->zero(8);
        times();
        break;
    case 2: // FileFullDirectoryInformation
        NLog(kTag, this, kNLogDebug, "FileFullDirectoryInformation");
        out->writeUInt32(68 + nameBytes);
        out->zero(8);
        times();
        out->writeUInt32(0); // EaSize
        break;
    case 3: // FileBothDirectoryInformation: EaSize, ShortNameLength, Reserved, ShortName
        NLog(kTag, this, kNLogDebug, "FileBothDirectoryInformation");
        out->writeUInt32(94 + nameBytes);
        out->zero(8);
        times();
        out->zero(4 + 1 + 1 + 24);
        break;
    case 12: // FileNamesInformation
        NLog(kTag, this, kNLogDebug, "FileNamesInformation");
        out->writeUInt32(12 + nameBytes);
        out->zero(8);
        out->writeUInt32(nameBytes);
        break;
    default:
        NLog(kTag, this, kNLogWarn, "invalid FsInformationClass %d", infoClass);
        irp->ioStatus = STATUS_NO_MORE_FILES;
        out->writeUInt32(0);
        out->writeUInt8(0);
        irp->complete();
        return;
    }
    writeWide(out, wide);
    irp->complete();
}

N_REGISTER_CLASS(RDPDeviceDisk, RDPDevice)
