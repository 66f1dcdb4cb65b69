// Media samples: timed units of media bound to their type, the byte buffers behind them (plain, or pooled so
// that decoders reuse their output memory), and the locked queue of samples that waits for playback.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NVector.h"
#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/threads/NSync.h"
#include "media/NMediaType.h"

class NMediaSampleBuffer : public NObject {
    N_CLASS_NAME(NMediaSampleBuffer)
public:
    N_QUERY_INTERFACE(NObject)

    // Empty, sized exactly.
    NMediaSampleBuffer();
    // Capacity in powers of two; the bytes copied when given.
    NMediaSampleBuffer(const void* bytes, uint64_t length, uint8_t constructionFlag);

    virtual const uint8_t* bytes() const { return m_storage.items; }
    virtual uint8_t* mutableBytes() { return m_storage.items; }
    virtual uint64_t length() const { return m_storage.count; }

    // Each answers 0, or -1 when the memory cannot be had (the buffer is then unchanged).
    int32_t setBytes(const void* bytes, uint64_t length);
    int32_t setLength(uint64_t length);
    int32_t appendBytes(const void* bytes, uint64_t length);
    int32_t appendZeros(uint64_t count);
    int32_t appendByte(uint8_t value);

    uint64_t capacity() const { return m_storage.capacity; }
    uint8_t growthFlags() const { return m_storage.flags; }
    uint8_t constructionFlag() const { return m_constructionFlag; }

protected:
    NMediaSampleBuffer(uint8_t growthFlags, uint8_t constructionFlag);

    NVector<uint8_t> m_storage;
    uint8_t m_constructionFlag = 0;
};

class NMediaSampleBufferPool;

// Goes back to its pool, length 0 and capacity kept, when its last reference goes.
class NMediaSampleBufferPooled final : public NMediaSampleBuffer {
    N_CLASS_NAME(NMediaSampleBufferPooled)
public:
    N_QUERY_INTERFACE(NMediaSampleBuffer)

    NMediaSampleBufferPool* pool() const { return m_pool.get(); }
    void dealloc() override;

private:
    friend class NMediaSampleBufferPool;
    NMediaSampleBufferPooled();
    ~NMediaSampleBufferPooled() override = default;

    NSmartPtr<NMediaSampleBufferPool> m_pool;
};

// Hands out the most recently returned buffer first; buffers may come back on any thread.
class NMediaSampleBufferPool final : public NObject {
    N_CLASS_NAME(NMediaSampleBufferPool)
public:
    N_QUERY_INTERFACE(NObject)

    NMediaSampleBufferPool() = default;
    static NSmartPtr<NMediaSampleBufferPool> create();

    NSmartPtr<NMediaSampleBufferPooled> buffer();
    void recycle(NMediaSampleBufferPooled* buffer);
    uint64_t freeCount() const;

protected:
    ~NMediaSampleBufferPool() override;

private:
    mutable NRecursiveMutex m_mutex;
    NVector<NMediaSampleBufferPooled*> m_free;
};

enum NMediaSampleFlags : uint64_t {
    kNMediaSampleHasTime = 0x08,
    kNMediaSampleCodedTime = 0x10,
    kNMediaSampleReset = 0x40,
};

class NMutableMediaSample;

class NMediaSample : public NObject, public MDataCoding {
    N_CLASS_NAME(NMediaSample)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)

    NMediaSample() = default;
    // Flag bit 3 is added when the time is zero or more; the attachments are copied.
    NMediaSample(
        NMediaType* type, NMediaSampleBuffer* buffer, uint64_t flags, const NDictionary* attachments, double time);

    static NSmartPtr<NMediaSample> create(
        NMediaType* type, NMediaSampleBuffer* buffer, uint64_t flags, const NDictionary* attachments, double time);
    static NSmartPtr<NMediaSample> createWithBytes(NMediaType* type, const void* bytes, uint64_t length, uint64_t flags,
        const NDictionary* attachments, double time);

    // The time when flag bit 3 is set, else -1.
    double time() const { return (m_flags & kNMediaSampleHasTime) != 0 ? m_time : -1.0; }
    // The stored time whatever the flags say.
    double rawTime() const { return m_time; }
    uint64_t flags() const { return m_flags; }
    NMediaType* type() const { return m_type.get(); }
    NMediaSampleBuffer* buffer() const { return m_buffer.get(); }
    NSmartPtr<NMutableDictionary> attachments() const { return m_attachments; }

    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override { return nullptr; }
    NSmartPtr<NObject> mutableCopy() const override;
    // mutableCopy with its class: type, a copy of the bytes, time and flags; no attachments.
    NSmartPtr<NMutableMediaSample> mutableSampleCopy() const;

    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

protected:
    NSmartPtr<NMediaType> m_type;
    double m_time = -1.0;
    uint64_t m_flags = 0;
    NSmartPtr<NMutableDictionary> m_attachments;
    NSmartPtr<NMediaSampleBuffer> m_buffer;
};

class NMutableMediaSample : public NMediaSample {
    N_CLASS_NAME(NMutableMediaSample)
public:
    N_QUERY_INTERFACE(NMediaSample)

    // Always with a buffer: the given one or a new empty one.
    NMutableMediaSample();
    explicit NMutableMediaSample(NMediaSampleBuffer* buffer);

    static NSmartPtr<NMutableMediaSample> create(
        NMediaType* type, NMediaSampleBuffer* buffer, uint64_t flags, double time);

    void setType(NMediaType* type) { m_type = type; }
    void setTime(double time) { m_time = time; }
    void setFlags(uint64_t flags) { m_flags = flags; }
    int32_t setBufferLength(uint64_t length);
    void setAttachment(NString* key, NObject* value);

    NSmartPtr<NString> description() const override;
};

// Decoded audio in arrival order, waiting for playback.
class NMediaSamplesBuffer final : public NObject {
    N_CLASS_NAME(NMediaSamplesBuffer)
public:
    N_QUERY_INTERFACE(NObject)

    NMediaSamplesBuffer();

    void addSample(NMediaSample* sample);
    NSmartPtr<NMediaSample> popSample();
    void removeAllSamples();
    uint64_t count() const;
    // The first sample's time; -1 when empty.
    double firstTime() const;
    // From the first sample's time to the end of the last sample.
    double duration() const;

private:
    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NMutableArray> m_samples;
};

// Removes and answers the first sample of a queue; none when it is empty.
NSmartPtr<NMediaSample> takeFirstSample(NMutableArray* samples);

// A video stage that resizes frames: its size rule and the output sample it keeps.
class MMediaResizeOwner : public virtual MObject {
    N_CLASS_NAME(MMediaResizeOwner)
public:
    // True when the rule applies, with the output size.
    virtual bool resizedSize(int32_t inWidth, int32_t inHeight, int32_t* outWidth, int32_t* outHeight) = 0;
    virtual void setResizedSample(NMutableMediaSample* sample) = 0;
};

// For an RGB565LE video type with Width and Height: the resized output type, with the owner's output sample made
// and sized for it. None when the input does not qualify or the rule declines.
NSmartPtr<NMediaType> prepareResizedOutput(MMediaResizeOwner* owner, const NMediaType* inputType);
