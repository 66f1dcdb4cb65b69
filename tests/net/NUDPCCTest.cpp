// The NUDP congestion window: slow start, congestion avoidance, the responses to loss and to a
// retransmission time-out, with the numbers of the design.
#include "net/NUDPCC.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSegment = 1366;

// A controller past its threshold: grown to about `cwnd`, halved by a loss (which sets the
// threshold to the window), then one segment acknowledged in slow start.
NSmartPtr<NUDPCC> avoiding(int64_t cwnd)
{
    auto cc = nMake<NUDPCC>(1048576, 1372);
    while (cc->cwnd() < cwnd)
        cc->onAck(uint64_t(cc->cwnd()), 0, 0.1, 0);
    cc->onLoss(1);
    cc->onAck(kSegment, uint64_t(cc->cwnd()), 0.1, 0);
    return cc;
}

} // namespace

TEST(NUDPCCTest, StartsWithFourSegmentsAndHalfTheWindowAsThreshold)
{
    auto cc = nMake<NUDPCC>(1048576, 1372);
    EXPECT_EQ(cc->cwnd(), 5464);
    EXPECT_EQ(cc->ssthresh(), 524288);
    EXPECT_EQ(cc->segment(), kSegment);
    cc->setWindow(65536);
    EXPECT_EQ(cc->ssthresh(), 32768);
    cc->setEncrypted(true);
    EXPECT_EQ(cc->segment(), 1357);
    cc->resetWindow();
    EXPECT_EQ(cc->cwnd(), 4 * 1357);
    auto viaInterface = cc.as<MNUDPCC>();
    ASSERT_NE(viaInterface, nullptr);
    EXPECT_EQ(viaInterface->cwnd(), 4 * 1357);
}

TEST(NUDPCCTest, SlowStartGrowsByWhatIsAckedWhileTheWindowIsFull)
{
    auto cc = nMake<NUDPCC>(1048576, 1372);
    cc->onAck(kSegment, 5464 - kSegment, 0.05, 1);
    EXPECT_EQ(cc->cwnd(), 5464 + kSegment);
    // A flow that leaves its window half empty teaches nothing.
    cc->onAck(kSegment, 0, 0.05, 1);
    EXPECT_EQ(cc->cwnd(), 5464 + kSegment);
    // Up to the threshold, and one step past it.
    while (cc->cwnd() <= cc->ssthresh())
        cc->onAck(uint64_t(cc->cwnd()), 0, 0.05, 1);
    EXPECT_GT(cc->cwnd(), 524288);
}

TEST(NUDPCCTest, CongestionAvoidanceAddsOneSegmentPerWindowAcknowledged)
{
    auto cc = avoiding(40000);
    int64_t window = cc->cwnd();
    ASSERT_GT(window, cc->ssthresh());
    cc->onAck(uint64_t(window - 1), 1, 0.05, 1);
    EXPECT_EQ(cc->cwnd(), window) << "one byte short of a window";
    cc->onAck(1, uint64_t(window), 0.05, 1);
    EXPECT_EQ(cc->cwnd(), window + kSegment);
    // The window grows only while it is full, however much has been acknowledged.
    window = cc->cwnd();
    cc->onAck(uint64_t(window / 2), uint64_t(window), 0.05, 1);
    cc->onAck(uint64_t(window / 2), 0, 0.05, 1);
    EXPECT_EQ(cc->cwnd(), window);
    cc->onAck(1, uint64_t(window), 0.05, 1);
    EXPECT_EQ(cc->cwnd(), window + kSegment);
    // A cleared accumulator starts the count again.
    window = cc->cwnd();
    cc->onAck(uint64_t(window / 2), uint64_t(window), 0.05, 1);
    cc->resetAccumulator();
    cc->onAck(uint64_t(window / 2 + 1), uint64_t(window), 0.05, 1);
    EXPECT_EQ(cc->cwnd(), window);
}

TEST(NUDPCCTest, LossHalvesOrQuartersButNeverBelowFourSegments)
{
    const struct {
        int64_t before;
        uint64_t lost;
        int64_t after;
    } cases[] = {
        { 40000, 1, 20000 },
        { 40000, 20, 20000 },
        { 40000, 21, 10000 },
        { 40000, 100, 10000 },
        { 8000, 1, 5464 },
        { 5464, 1, 5464 },
        { 16000, 21, 5464 },
    };
    for (const auto& c : cases) {
        auto cc = nMake<NUDPCC>(1048576, 1372);
        while (cc->cwnd() < c.before)
            cc->onAck(uint64_t(std::min(c.before - cc->cwnd(), cc->cwnd())), uint64_t(cc->cwnd()), 0.1, 0);
        ASSERT_EQ(cc->cwnd(), c.before);
        cc->onLoss(c.lost);
        EXPECT_EQ(cc->cwnd(), c.after) << c.before << " lost " << c.lost;
        EXPECT_EQ(cc->ssthresh(), c.after);
    }
}

TEST(NUDPCCTest, ATimeOutFallsBackToFourSegmentsAndKeepsTheThreshold)
{
    auto cc = avoiding(60000);
    int64_t threshold = cc->ssthresh();
    cc->resetWindow();
    EXPECT_EQ(cc->cwnd(), 5464);
    EXPECT_EQ(cc->ssthresh(), threshold);
    cc->onAck(kSegment, 5464, 0.05, 1);
    EXPECT_EQ(cc->cwnd(), 5464 + kSegment) << "slow start again below the threshold";
}
