/*
 * Turns a file descriptor into an output stream for log text. A standard descriptor is only
 * borrowed and stays open when its stream goes, while a log file opened here belongs to its stream
 * and is closed with it. Both kinds share one write loop, which keeps no buffer.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "CvShared/NLogStreams.h"
#include "CvShared/NStream.h"
#include "CvShared/NString.h"
#include "CvShared/posix/NResultPosix.h"

namespace {

// A plain descriptor output: every write goes out at once, so a crash loses no line.
class NLogDescriptorStream final : public NOutputStream {
    N_CLASS_NAME(NLogDescriptorStream)
public:
    N_QUERY_INTERFACE(NOutputStream)

    NLogDescriptorStream(int descriptor, bool owning)
        : m_descriptor(descriptor)
        , m_owning(owning)
    {
    }
    ~NLogDescriptorStream() override
    {
        if (m_owning)
            close(m_descriptor);
    }

    int32_t write(const void* bytes, uint64_t length) override
    {
        const char* next = static_cast<const char*>(bytes);
        // The system may take only a part: when 60 of 100 bytes are written, the next pass offers
        // the other 40. Length 0 returns 0 without a system call.
        while (length > 0) {
            ssize_t written = ::write(m_descriptor, next, length);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return NResultPosix::lastError();
            if (written == 0)
                return -103;
            next += written;
            length -= static_cast<uint64_t>(written);
        }
        return 0;
    }

private:
    int m_descriptor;
    bool m_owning;
};

} // namespace

NSmartPtr<NOutputStream> NLogStreams::standardStream(int32_t descriptor)
{
    return nMake<NLogDescriptorStream>(descriptor, false);
}

int32_t NLogStreams::openFileForAppending(const NString* path, NSmartPtr<NOutputStream>& outStream)
{
    const char* file = path != nullptr ? path->UTF8String() : nullptr;
    if (file == nullptr || *file == '\0')
        return -5;
    // O_APPEND puts each write at the file's current end, so processes sharing the log do not
    // overwrite each other. A new file is readable by its owner only, and programs started through
    // exec do not inherit the descriptor.
    int descriptor = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return NResultPosix::lastError();
    outStream = NSmartPtr<NOutputStream>(nMake<NLogDescriptorStream>(descriptor, true));
    return 0;
}
