// Removes the chunked transfer coding from a response body: reads the framed bytes from a source
// stream, gives its reader only the chunk data and ends after the last chunk. Framing bytes are taken
// one at a time and data never beyond its chunk, so nothing after the final CR LF is consumed and the
// connection can carry the next response.
#pragma once

#include <cstdint>

#include "CvShared/io/NStream.h"
#include "CvShared/threads/NSync.h"

class NHTTPChunkedInputStream final : public NInputStream {
    N_CLASS_NAME(NHTTPChunkedInputStream)
public:
    N_QUERY_INTERFACE(NInputStream)

    NHTTPChunkedInputStream() = default;

    // Starts decoding the stream from its beginning: 0.
    int32_t setSourceStream(NInputStream* source);
    // 0 at once after the last chunk, else the source's wait.
    int32_t waitForData(double seconds) override;
    // Chunk data: 0 with what was there, -102 when the source has nothing yet, -103 after the last
    // chunk, -1 on a framing error, or the source's failure (-103 when it ended inside the body). A
    // failure after data in the same read comes with the next read.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    NSmartPtr<MRunLoopSource> runLoopSource() override;
    // The last chunk and its closing line have been read: the body is complete.
    bool isEnded() const;

protected:
    ~NHTTPChunkedInputStream() override = default;

private:
    enum State : uint32_t {
        kSize = 0,
        kExtension = 1,
        kSizeLineEnd = 2,
        kData = 3,
        kDataEnd = 4,
        kDataLineEnd = 5,
    };
    // One framing byte through the state machine: 0, or a negative result.
    int32_t frame(uint8_t byte);

    NSmartPtr<NInputStream> m_source;
    bool m_ended = false;
    State m_state = kSize;
    // The size's hexadecimal value so far and how many digits it had.
    uint64_t m_size = 0;
    uint32_t m_sizeDigits = 0;
    int32_t m_remaining = -1;
    bool m_lastChunk = false;
    // A failure met after data was delivered, given by the next read.
    int32_t m_failure = kNResultOK;
};
