// A sample buffer whose bytes live in a shared-memory file (memfd): pictures handed between processes or to the
// encoder without a copy. Locking maps the file read-only once; it stays mapped until the buffer is destroyed.
#pragma once

#include <cstdint>
#include <functional>

#include "media/NMediaSample.h"

class MMediaSampleBufferLocking : public virtual MObject {
    N_CLASS_NAME(MMediaSampleBufferLocking)
public:
    // 0 when the bytes are readable (also when already locked), -1 when they cannot be mapped.
    virtual int32_t lock() = 0;
    // Does nothing: a locked buffer stays locked for its life.
    virtual void unlock() = 0;
};

class NMediaSampleBufferShm final : public NMediaSampleBuffer, public MMediaSampleBufferLocking {
    N_CLASS_NAME(NMediaSampleBufferShm)
public:
    N_QUERY_INTERFACE(NMediaSampleBuffer, MMediaSampleBufferLocking)

    // Takes a duplicate of the descriptor; the file's size is read now.
    explicit NMediaSampleBufferShm(int fd);
    // A new memfd of `length` bytes that `fill` writes through a mapping of its own; none when it cannot be made
    // or `fill` answers false.
    static NSmartPtr<NMediaSampleBufferShm> create(uint64_t length, const std::function<bool(uint8_t*)>& fill);
    static NSmartPtr<NMediaSampleBufferShm> createWithBytes(const void* bytes, uint64_t length);

    // The mapping while locked, none otherwise.
    const uint8_t* bytes() const override;
    // The file's size while locked, 0 otherwise.
    uint64_t length() const override;
    int32_t lock() override;
    void unlock() override;
    bool isLocked() const { return m_mapping != nullptr; }
    int fd() const { return m_fd; }

    NSmartPtr<NString> description() const override;

private:
    ~NMediaSampleBufferShm() override;

    int m_fd = -1;
    uint64_t m_size = 0;
    void* m_mapping = nullptr;
};
