// The input side of a kept HTTP connection: reads the stream below in blocks of at least 16 KiB into
// memory and hands readers bytes from there, so that a header or chunk framing read byte by byte costs
// no system call per byte. Bytes after a message stay in the buffer for the connection's next exchange;
// a reader that took too many puts them back with unread. While the stream below fills whole blocks
// (a fast body), the block grows up to 256 KiB, so a big body costs few reads; a reader asking for a
// block or more while nothing is buffered gets the bytes straight into its own buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "CvShared/io/NStream.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/sockets/NSocket.h"

class NHTTPBufferedInputStream final : public NInputStream, public MStreamSocketInfo {
    N_CLASS_NAME(NHTTPBufferedInputStream)
public:
    N_QUERY_INTERFACE(NInputStream, MStreamSocketInfo)

    static constexpr uint64_t kBlockSize = 16384;
    static constexpr uint64_t kMaxBlockSize = 262144;

    explicit NHTTPBufferedInputStream(NInputStream* source);

    int32_t waitForData(double seconds) override;
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    // Puts bytes back in front of what is buffered; the next read gives them first.
    void unread(const void* bytes, uint64_t length);
    // Bytes in memory, ready without touching the stream below.
    uint64_t buffered() const;
    void cancel() override;
    void setTimeout(double seconds) override;
    NSmartPtr<MRunLoopSource> runLoopSource() override;
    NSmartPtr<NSocket> socket() const override;
    NInputStream* source() const { return m_source.get(); }

protected:
    ~NHTTPBufferedInputStream() override = default;

private:
    // A read of the stream below that filled what it was offered: the next block may be larger.
    void filled(uint64_t offered, uint64_t count);

    NSmartPtr<NInputStream> m_source;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint64_t m_capacity = 0;
    uint64_t m_start = 0; // buffered bytes are [m_start, m_end)
    uint64_t m_end = 0;
    uint64_t m_blockSize = kBlockSize;
};
