#include "media/linux/NMediaSampleBufferShm.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"

namespace {
constexpr const char kTag[] = "NMediaSampleBufferShm";
}

NMediaSampleBufferShm::NMediaSampleBufferShm(int fd)
{
    m_fd = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    struct stat status = {};
    if (m_fd >= 0 && ::fstat(m_fd, &status) == 0 && status.st_size > 0)
        m_size = uint64_t(status.st_size);
}

NSmartPtr<NMediaSampleBufferShm> NMediaSampleBufferShm::create(
    uint64_t length, const std::function<bool(uint8_t*)>& fill)
{
    if (length == 0 || length > uint64_t(INT64_MAX))
        return nullptr;
    const int fd = ::memfd_create("zevolan-picture", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    bool filled = false;
    if (::ftruncate(fd, off_t(length)) == 0) {
        void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (mapping != MAP_FAILED) {
            filled = fill(static_cast<uint8_t*>(mapping));
            ::munmap(mapping, length);
        }
    }
    NSmartPtr<NMediaSampleBufferShm> buffer = filled ? nMake<NMediaSampleBufferShm>(fd) : nullptr;
    ::close(fd);
    return buffer && buffer->fd() >= 0 ? buffer : nullptr;
}

NSmartPtr<NMediaSampleBufferShm> NMediaSampleBufferShm::createWithBytes(const void* bytes, uint64_t length)
{
    return create(length, [&](uint8_t* to) {
        std::memcpy(to, bytes, length);
        return true;
    });
}

NMediaSampleBufferShm::~NMediaSampleBufferShm()
{
    if (m_mapping != nullptr)
        ::munmap(m_mapping, m_size);
    if (m_fd >= 0)
        ::close(m_fd);
}

const uint8_t* NMediaSampleBufferShm::bytes() const
{
    return static_cast<const uint8_t*>(m_mapping);
}

uint64_t NMediaSampleBufferShm::length() const
{
    return m_mapping != nullptr ? m_size : 0;
}

int32_t NMediaSampleBufferShm::lock()
{
    if (m_mapping != nullptr)
        return 0;
    // Whoever locks reads the whole picture: the page tables are filled at once rather than fault by fault.
    void* mapping
        = m_fd >= 0 && m_size > 0 ? ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED | MAP_POPULATE, m_fd, 0) : MAP_FAILED;
    if (mapping == MAP_FAILED) {
        NLog(kTag, this, kNLogDebug, "failed to lock");
        return -1;
    }
    m_mapping = mapping;
    return 0;
}

void NMediaSampleBufferShm::unlock()
{
}

NSmartPtr<NString> NMediaSampleBufferShm::description() const
{
    return NString::stringWithUTF8String("NMediaSampleBufferShm");
}
