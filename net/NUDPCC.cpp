#include "net/NUDPCC.h"

#include <algorithm>

#include "net/NUDPPacket.h"

NUDPCC::NUDPCC(uint64_t window, uint64_t packetSize)
    : m_packetSize(packetSize)
    , m_ssthresh(int64_t(window / 2))
{
    m_cwnd = minimumWindow();
}

int64_t NUDPCC::segment() const
{
    int64_t plain = int64_t(m_packetSize) - int64_t(kNUDPDataHeader);
    // An encrypted payload travels as whole 16-byte blocks behind a 3-byte length and random byte.
    return m_encrypted != 0 ? plain / 16 * 16 - 3 : plain;
}

void NUDPCC::onAck(uint64_t ackedBytes, uint64_t bytesInFlight, double, double)
{
    auto acked = int64_t(ackedBytes);
    // Only a flow that fills its window tells anything about the window.
    bool windowLimited = acked + int64_t(bytesInFlight) >= m_cwnd;
    if (m_cwnd <= m_ssthresh) {
        if (windowLimited)
            m_cwnd += acked;
        return;
    }
    m_accumulator += acked;
    if (m_accumulator >= m_cwnd && windowLimited) {
        m_accumulator -= m_cwnd;
        m_cwnd += segment();
    }
}

void NUDPCC::onLoss(uint64_t lostCount)
{
    int64_t reduced = lostCount >= kHeavyLoss ? m_cwnd / 4 : m_cwnd / 2;
    m_cwnd = std::max(minimumWindow(), reduced);
    m_ssthresh = m_cwnd;
    m_accumulator = 0;
}
