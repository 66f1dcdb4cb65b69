// The encrypted stream layer of the own protocol: a byte stream carried as length-prefixed
// AES-128-CBC frames over another stream, one chain per direction from a zero IV.
//
// Wire format, after a lead block of 16 random bytes: frames of a 16-bit big-endian length L,
// L payload bytes and random padding to the next multiple of 16 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/io/MSubstreamInfo.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/io/NRandomStream.h"
#include "CvShared/io/NStream.h"

class NData;

// Most payload bytes a writer puts in one frame: a full frame is then exactly 32768 bytes.
inline constexpr uint64_t kNCryptFramePayloadMax = 32766;
inline constexpr uint64_t kNCryptFrameSizeMax = 32768;

class NCryptOutputStream final : public NOutputStream, public MOutputStreamAsyncWrite, public MSubstreamInfo {
    N_CLASS_NAME(NCryptOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamAsyncWrite, MSubstreamInfo)

    explicit NCryptOutputStream(NOutputStream* destination);

    // The key is the first 16 bytes of the data, which must hold at least 16.
    int32_t setKey(const NData* key);

    // Cuts the bytes into frames and writes each to the destination; 0 or the first failure.
    // One writer at a time: frames must reach the destination in the order they were chained.
    int32_t write(const void* bytes, uint64_t length) override;
    void cancel() override;
    // The same frames, each handed to the destination's asynchronous write with the same run loop
    // and completion (the destination copies them). 0 or the first failure; -7 when the
    // destination cannot write asynchronously.
    int32_t writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion) override;
    // The destination's cancelling of its pending asynchronous writes.
    void cancelAsyncWrites() override;
    NSmartPtr<NStream> substream() override;

private:
    int32_t encryptFrame(const uint8_t* bytes, uint64_t length);
    int32_t randomBytes(uint8_t* out, uint64_t length);

    NSmartPtr<NOutputStream> m_destination;
    NSmartPtr<MOutputStreamAsyncWrite> m_destinationAsync;
    NSmartPtr<NAESCryptorCBC> m_cryptor;
    NSmartPtr<NRandomStream> m_random;
    std::vector<uint8_t> m_frame;
    // Random bytes fetched ahead, so that padding costs no system call per frame.
    std::vector<uint8_t> m_randomPool;
    uint64_t m_randomUsed = 0;
    bool m_leadPending = true;
};

class NCryptInputStream final : public NInputStream, public MSubstreamInfo {
    N_CLASS_NAME(NCryptInputStream)
public:
    N_QUERY_INTERFACE(NInputStream, MSubstreamInfo)

    explicit NCryptInputStream(NInputStream* source);

    int32_t setKey(const NData* key);

    // 0 at once when decrypted payload is waiting, else the source's wait.
    int32_t waitForData(double seconds) override;
    // Delivers payload; 0 when bytes came, -102 when none are there yet, or the source's failure
    // (with the count of what was delivered before it). The source's end (-103) is a clean end only
    // between frames: inside the lead block or a frame it is -1.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    NSmartPtr<MRunLoopSource> runLoopSource() override;
    NSmartPtr<NStream> substream() override;

private:
    enum class Phase { Lead, Header, Payload, Padding };

    uint64_t deliver(uint8_t* out, uint64_t wanted);
    bool parseStep();
    int32_t fillBuffer();
    int32_t decryptBufferedBlocks();
    int32_t decryptNext(uint8_t* out, uint64_t wanted, uint64_t& delivered);
    int32_t readPayloadDirect(uint8_t* out, uint64_t wanted, uint64_t& delivered);
    bool hasPayloadWaiting() const;
    // Nothing buffered and no frame begun: where the source may end.
    bool atFrameBoundary() const;

    NSmartPtr<NInputStream> m_source;
    NSmartPtr<NAESCryptorCBC> m_cryptor;
    // [m_start, m_decrypted) plain text not yet used; [m_decrypted, m_end) cipher text of an
    // incomplete block (or blocks not yet decrypted).
    std::vector<uint8_t> m_buffer;
    uint64_t m_start = 0;
    uint64_t m_decrypted = 0;
    uint64_t m_end = 0;
    Phase m_phase = Phase::Lead;
    uint64_t m_payloadLeft = 0;
    uint64_t m_paddingLeft = 0;
};
