// The private part of a RemoteFX decoder context: tile and buffer pools and the thread pool tiles decode on.
#pragma once

#include <cstdint>

#include "rdp/portability/ThreadPool.h"

class ObjectPool;
struct wBufferPool;

struct RfxContextPriv {
    ObjectPool* tilePool;
    bool useThreads;
    uint32_t minThreadCount;
    uint32_t maxThreadCount;
    TP_POOL* threadPool;
    TP_CALLBACK_ENVIRON callbackEnvironment;
    wBufferPool* bufferPool; // 24672-byte blocks: three planes of 4096 coefficients
};

constexpr int32_t kRfxBlockSize = 3 * (8192 + 32);
