// Congestion control of an NUDP sender: a Reno-like window in bytes that grows per acknowledged
// byte in slow start, by one segment per window in congestion avoidance, and shrinks on loss.
// Senders reach it through MNUDPCC so that another controller could stand in.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class MNUDPCC : public virtual MObject {
    N_CLASS_NAME(MNUDPCC)
public:
    // With the flag set the segment is the one that still fits once encrypted.
    virtual void setEncrypted(bool encrypted) = 0;
    // The peer's receive window: the slow-start threshold becomes half of it.
    virtual void setWindow(uint64_t window) = 0;
    // After a retransmission time-out: back to four segments.
    virtual void resetWindow() = 0;
    // ackedBytes newly acknowledged while bytesInFlight were still out.
    virtual void onAck(uint64_t ackedBytes, uint64_t bytesInFlight, double srtt, double now) = 0;
    virtual void onLoss(uint64_t lostCount) = 0;
    virtual int64_t cwnd() const = 0;
    virtual int64_t ssthresh() const = 0;
    virtual void resetAccumulator() = 0;
};

class NUDPCC : public NObject, public MNUDPCC {
    N_CLASS_NAME(NUDPCC)
public:
    N_QUERY_INTERFACE(NObject, MNUDPCC)

    // Losses in one ack from which the window is quartered instead of halved.
    static constexpr uint64_t kHeavyLoss = 21;

    NUDPCC(uint64_t window, uint64_t packetSize);

    void setEncrypted(bool encrypted) override { m_encrypted = encrypted ? 1 : 0; }
    void setWindow(uint64_t window) override { m_ssthresh = int64_t(window / 2); }
    void resetWindow() override { m_cwnd = minimumWindow(); }
    void onAck(uint64_t ackedBytes, uint64_t bytesInFlight, double srtt, double now) override;
    void onLoss(uint64_t lostCount) override;
    int64_t cwnd() const override { return m_cwnd; }
    int64_t ssthresh() const override { return m_ssthresh; }
    void resetAccumulator() override { m_accumulator = 0; }

    // Payload bytes of one full data packet.
    int64_t segment() const;

private:
    int64_t minimumWindow() const { return 4 * segment(); }

    uint64_t m_packetSize;
    // Bytes acknowledged towards the next increase in congestion avoidance.
    int64_t m_accumulator = 0;
    int64_t m_cwnd;
    int64_t m_ssthresh;
    uint32_t m_encrypted = 0;
};
