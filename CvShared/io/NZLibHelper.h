// Stateful zlib wrapper: one inflate and one deflate stream, each set up on first use with the
// format of that call, for raw deflate (0), zlib (1) and gzip (2) data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CvShared/core/NObject.h"

class NData;
class NMutableData;

inline constexpr int32_t kNZLibFormatRaw = 0;
inline constexpr int32_t kNZLibFormatZLib = 1;
inline constexpr int32_t kNZLibFormatGZip = 2;

class NZLibHelper : public NObject {
    N_CLASS_NAME(NZLibHelper)
public:
    N_QUERY_INTERFACE(NObject)

    NZLibHelper();
    ~NZLibHelper() override;

    static int windowBits(int32_t format);

    // Everything that inflates from the data (every member of a gzip file), possibly empty; null when the output would
    // pass outputLimit bytes, so that a small hostile input cannot expand without bound.
    static NSmartPtr<NMutableData> inflateData(const NData* data, int32_t format, uint64_t outputLimit);

    // Inflates (zlib format) with a sync flush into exactly the destination; 0 on progress.
    int32_t decompressBuffer(const void* source, uint64_t sourceLength, void* destination, uint64_t destinationLength);
    // One inflate step; the four variables advance. 0, -103 at the end of the stream, -131 or -130.
    // gzip members that follow one another are inflated as one stream; bytes after the end of a zlib or
    // raw stream are -130.
    int32_t decompressBufferPart(const uint8_t** input, uint64_t* inputLength, uint8_t** output, uint64_t* outputLength,
        bool syncFlush, int32_t format);
    // The inflate stream computes no check value: for a zlib stream that never ends (a session's), whose check value
    // would never be compared. Before the first inflate step.
    void skipInflateCheckValue() { m_skipInflateCheck = true; }
    // One deflate step with a zlib flush value; the input variables may be null (no input).
    int32_t compressBufferPart(const uint8_t** input, uint64_t* inputLength, uint8_t** output, uint64_t* outputLength,
        int flush, int32_t format, int level);

    // zlib's one-shot uncompress of zlib-format data: 0, -131 when the destination is too small, else -1.
    static int32_t uncompress(
        const void* source, uint64_t sourceLength, void* destination, uint64_t* destinationLength);

private:
    // After the end of the inflate stream: 0 when a gzip member may start, else -130.
    int32_t startNextMember(int32_t format);

    struct Streams;
    std::unique_ptr<Streams> m_streams;
    bool m_skipInflateCheck = false;
};
