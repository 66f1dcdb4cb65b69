// The input side of a kept HTTP connection: reads the stream below in blocks of 16 KiB into memory
// and hands readers bytes from there, so that a header or chunk framing read byte by byte costs no
// system call per byte. Bytes after a message stay in the buffer for the connection's next exchange;
// a reader that took too many puts them back with unread.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/MStreamSocketInfo.h"
#include "CvShared/NSocket.h"
#include "CvShared/NStream.h"

class NHTTPBufferedInputStream final : public NInputStream, public MStreamSocketInfo {
    N_CLASS_NAME(NHTTPBufferedInputStream)
public:
    N_QUERY_INTERFACE(NInputStream, MStreamSocketInfo)

    static constexpr uint64_t kBlockSize = 16384;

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
    NSmartPtr<NInputStream> m_source;
    std::vector<uint8_t> m_buffer;
    uint64_t m_start = 0;
};
