// What the FILE channel tests share: message bytes made by hand and the main run loop served until the
// outcomes a test waits for have arrived.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "CvShared/NMainThreadLoop.h"
#include "CvShared/NWriteByteBuffer.h"
#include "tests/zvp/ZVPTestSupport.h"
#include "zvp/ZVPFileMessages.h"

inline Bytes varint(int64_t value)
{
    NWriteByteBuffer writer;
    (void)writer.writeVarint(value);
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

inline Bytes header(uint8_t type, uint64_t id)
{
    return Bytes { type } + varint(static_cast<int64_t>(id));
}

// Type, id and body, as the client sends them.
inline Bytes encoded(ZVPFileMessage* message)
{
    NWriteByteBuffer writer;
    (void)message->encodeMessage(&writer);
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

// Runs the main run loop until the condition holds or the seconds have passed.
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 30)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop->runForInterval(0.01);
    }
    return true;
}

// Lets queued outcomes run, for the checks that nothing more arrives.
inline void drain()
{
    NMainThreadLoop::mainRunLoop()->runForInterval(0.05);
}
