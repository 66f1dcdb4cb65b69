// Interfaces of a transport that carries numbered channels and whole messages itself, and the
// rate record it keeps of its connection.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NStream.h"

class MMultichannelSource : public virtual MObject {
    N_CLASS_NAME(MMultichannelSource)
public:
    // In-order stream bytes, of one channel when outChannel is given (the first bytes fix it):
    // 0, -102 when nothing is there, or the connection's failure.
    virtual int32_t readChannel(int32_t* outChannel, void* buffer, uint64_t length, uint64_t* outLength) = 0;
    // The oldest complete message: 0, or -102. The data stays valid until the next call.
    virtual int32_t readMessage(int32_t* outChannel, uint64_t* outStamp, NSmartPtr<NData>* outData) = 0;
};

class MMultichannelDest : public virtual MObject {
    N_CLASS_NAME(MMultichannelDest)
public:
    // The output stream of the channel, made on first use; null when the transport has none.
    virtual NSmartPtr<NOutputStream> openChannel(int64_t channel) = 0;
    // Sends the bytes as one unreliable message; the time budget is advisory.
    virtual int32_t sendMessage(int64_t channel, const void* bytes, uint64_t length, double timeBudget) = 0;
};

struct NNetworkRate {
    int64_t rtt = 0; // microseconds; 0 until measured
    uint64_t rate = 0; // bytes per second; 0 until measured
    uint64_t queued = 0; // bytes waiting in the channel streams
    uint64_t stamp = 0; // uptime in microseconds when taken
};

class MNetworkRateInfo : public virtual MObject {
    N_CLASS_NAME(MNetworkRateInfo)
public:
    virtual NNetworkRate networkRateInfo() = 0;
};
