#include "CvShared/threads/NSocketPoll.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "CvShared/threads/NSync.h"

namespace {

// A descriptor as the poller sees it; the test owns the descriptor.
class TestSource final : public NObject, public MRunLoopSourceNative {
    N_CLASS_NAME(TestSource)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourceNative, MRunLoopSource)
    explicit TestSource(int fd)
        : m_fd(fd)
    {
    }
    int32_t descriptor() const override { return m_fd; }
    int m_fd;
};

struct Descriptors {
    int a = -1;
    int b = -1;
};

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

Descriptors makeSocketPair()
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return { fds[0], fds[1] };
}

Descriptors makePipe()
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    return { fds[0], fds[1] }; // a reads, b writes
}

// A connected TCP pair on loopback.
Descriptors makeTcpPair()
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int server = accept(listener, nullptr, nullptr);
    close(listener);
    return { client, server };
}

struct WaitResult {
    int32_t code;
    std::vector<NSocketPollEvent> events;
};

WaitResult waitOnce(NSocketPoll* poll, int64_t timeoutMicroseconds, size_t capacity = 16)
{
    std::vector<NSocketPollEvent> events(capacity);
    int64_t count = -1;
    int32_t code = poll->waitForEvents(events.data(), capacity, &count, timeoutMicroseconds);
    events.resize(count < 0 ? 0 : static_cast<size_t>(count));
    return { code, events };
}

uint32_t bitsFor(const WaitResult& result, const void* source)
{
    uint32_t bits = 0;
    for (const auto& event : result.events) {
        if (event.source == source)
            bits |= event.events;
    }
    return bits;
}

class NSocketPollTest : public ::testing::Test {
protected:
    NSmartPtr<NSocketPoll> m_poll = NSocketPoll::create();
};

TEST_F(NSocketPollTest, IsTheEpollPollerAndAnEmptyWaitReturnsAtOnce)
{
    ASSERT_NE(m_poll, nullptr);
    EXPECT_STREQ(m_poll->className(), "NSocketPollEpoll");
    EXPECT_TRUE(m_poll->canWakeUp());
    EXPECT_TRUE(m_poll->supportsTimers());
    double start = NMonotonicSeconds();
    WaitResult result = waitOnce(m_poll, 0);
    EXPECT_EQ(result.code, kNResultSocketEmpty);
    EXPECT_TRUE(result.events.empty());
    EXPECT_LT(NMonotonicSeconds() - start, 10.0) << "no wait: a loaded machine may still stall a while";
}

TEST_F(NSocketPollTest, SeveralWakeUpsEndExactlyOneWait)
{
    m_poll->wakeUp();
    m_poll->wakeUp();
    m_poll->wakeUp();
    double start = NMonotonicSeconds();
    WaitResult woken = waitOnce(m_poll, 30'000'000);
    EXPECT_EQ(woken.code, kNResultSocketEmpty);
    EXPECT_TRUE(woken.events.empty());
    EXPECT_LT(NMonotonicSeconds() - start, 10.0);

    start = NMonotonicSeconds();
    WaitResult next = waitOnce(m_poll, 50'000);
    EXPECT_EQ(next.code, kNResultSocketEmpty);
    EXPECT_GE(NMonotonicSeconds() - start, 0.05) << "the wake-up was consumed by the first wait";
}

TEST_F(NSocketPollTest, WakeUpFromAnotherThreadEndsABlockedWait)
{
    std::thread waker([&] { m_poll->wakeUp(); });
    WaitResult woken = waitOnce(m_poll, 30'000'000);
    waker.join();
    EXPECT_EQ(woken.code, kNResultSocketEmpty);
}

struct StreamKind {
    const char* name;
    Descriptors (*make)();
};

class NSocketPollStreamTest : public NSocketPollTest, public ::testing::WithParamInterface<StreamKind> { };

// The peer sends 10 bytes and closes: readable without end of stream until the bytes are read.
TEST_P(NSocketPollStreamTest, EndOfStreamOnlyOnceNoBytesAreLeft)
{
    Descriptors pair = GetParam().make();
    auto reader = nMake<TestSource>(pair.a);
    ASSERT_EQ(m_poll->addSource(reader, kNSocketPollRead), 0);
    ASSERT_EQ(write(pair.b, "0123456789", 10), 10);
    closeIfOpen(pair.b);

    WaitResult first = waitOnce(m_poll, 5'000'000);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(bitsFor(first, static_cast<MRunLoopSourceNative*>(reader)), kNSocketPollRead);

    char buffer[32];
    ASSERT_EQ(read(pair.a, buffer, sizeof buffer), 10);
    WaitResult drained = waitOnce(m_poll, 5'000'000);
    EXPECT_EQ(drained.code, 0);
    EXPECT_EQ(bitsFor(drained, static_cast<MRunLoopSourceNative*>(reader)), kNSocketPollRead | kNSocketPollEndOfStream);
    EXPECT_EQ(m_poll->removeSource(reader), 0);
    closeIfOpen(pair.a);
}

TEST_P(NSocketPollStreamTest, WriterSeesEndOfStreamWhenThePeerCloses)
{
    Descriptors pair = GetParam().make();
    // For a pipe the writer is b and the peer a; for sockets either end writes.
    bool isPipe = std::string(GetParam().name) == "Pipe";
    int writerFd = isPipe ? pair.b : pair.a;
    int& peerFd = isPipe ? pair.a : pair.b;
    auto writer = nMake<TestSource>(writerFd);
    ASSERT_EQ(m_poll->addSource(writer, kNSocketPollWrite), 0);

    WaitResult open = waitOnce(m_poll, 5'000'000);
    EXPECT_EQ(bitsFor(open, static_cast<MRunLoopSourceNative*>(writer)), kNSocketPollWrite);

    closeIfOpen(peerFd);
    // A TCP peer's close looks like a half-close (the peer may still read) until a write draws its
    // reset; only then has the writer's stream ended.
    bool isTcp = std::string(GetParam().name) == "Tcp";
    if (isTcp) {
        ASSERT_EQ(write(writerFd, "x", 1), 1);
        WaitResult halfClosed = waitOnce(m_poll, 5'000'000);
        uint32_t bits = bitsFor(halfClosed, static_cast<MRunLoopSourceNative*>(writer));
        if (!(bits & kNSocketPollEndOfStream)) {
            EXPECT_EQ(bits, kNSocketPollWrite);
        }
    }
    WaitResult closed = waitOnce(m_poll, 5'000'000);
    EXPECT_EQ(closed.code, 0);
    uint32_t closedBits = bitsFor(closed, static_cast<MRunLoopSourceNative*>(writer));
    if (isTcp)
        closedBits &= ~kNSocketPollError; // the reset also counts as an error
    EXPECT_EQ(closedBits, kNSocketPollWrite | kNSocketPollEndOfStream);
    EXPECT_EQ(m_poll->removeSource(writer), 0);
    closeIfOpen(isPipe ? pair.b : pair.a);
}

INSTANTIATE_TEST_SUITE_P(Streams, NSocketPollStreamTest,
    ::testing::Values(StreamKind { "SocketPair", makeSocketPair }, StreamKind { "Tcp", makeTcpPair },
        StreamKind { "Pipe", makePipe }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NSocketPollTest, ReadAndWriteOfOneDescriptorComeAsOneRecord)
{
    Descriptors pair = makeSocketPair();
    auto source = nMake<TestSource>(pair.a);
    ASSERT_EQ(m_poll->addSource(source, kNSocketPollRead), 0);
    ASSERT_EQ(m_poll->addSource(source, kNSocketPollWrite), 0);
    ASSERT_EQ(write(pair.b, "x", 1), 1);
    WaitResult result = waitOnce(m_poll, 5'000'000);
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].source, static_cast<MRunLoopSourceNative*>(source));
    EXPECT_EQ(result.events[0].events, kNSocketPollRead | kNSocketPollWrite);
    EXPECT_EQ(m_poll->removeSource(source), 0);
    closeIfOpen(pair.a);
    closeIfOpen(pair.b);
}

TEST_F(NSocketPollTest, SetSourceEventsKeepsOneKindOrRefusesToRemoveAMissingOne)
{
    Descriptors pair = makeSocketPair();
    auto both = nMake<TestSource>(pair.a);
    ASSERT_EQ(m_poll->addSource(both, kNSocketPollRead | kNSocketPollWrite), 0);
    EXPECT_EQ(m_poll->setSourceEvents(both, kNSocketPollRead), 0);
    EXPECT_EQ(waitOnce(m_poll, 0).code, kNResultSocketEmpty) << "writable, but no longer watched for writing";
    ASSERT_EQ(write(pair.b, "x", 1), 1);
    EXPECT_EQ(bitsFor(waitOnce(m_poll, 5'000'000), static_cast<MRunLoopSourceNative*>(both)), kNSocketPollRead);
    EXPECT_EQ(m_poll->removeSource(both), 0);

    auto writeOnly = nMake<TestSource>(pair.b);
    ASSERT_EQ(m_poll->addSource(writeOnly, kNSocketPollWrite), 0);
    EXPECT_EQ(m_poll->setSourceEvents(writeOnly, kNSocketPollWrite), kNResultFail);
    EXPECT_EQ(bitsFor(waitOnce(m_poll, 5'000'000), static_cast<MRunLoopSourceNative*>(writeOnly)), kNSocketPollWrite)
        << "still registered for writing only";
    EXPECT_EQ(m_poll->removeSource(writeOnly), 0);
    closeIfOpen(pair.a);
    closeIfOpen(pair.b);
}

TEST_F(NSocketPollTest, RemovingAnUnknownSourceSucceedsAndARegularFileIsRefused)
{
    Descriptors pair = makeSocketPair();
    auto never = nMake<TestSource>(pair.a);
    EXPECT_EQ(m_poll->removeSource(never), 0);

    char path[] = "/tmp/zv-poll-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    auto regular = nMake<TestSource>(file);
    EXPECT_EQ(m_poll->addSource(regular, kNSocketPollRead), kNResultFail);
    EXPECT_FALSE(m_poll->canHandle(nMake<NObject>().get()));
    EXPECT_TRUE(m_poll->canHandle(never.get()));
    close(file);
    closeIfOpen(pair.a);
    closeIfOpen(pair.b);
}

// epoll keeps watching a closed descriptor while a duplicate of it is open: once the source
// is removed, those events must not come back with the stale source.
TEST_F(NSocketPollTest, EventsOfARemovedDescriptorWithALiveDuplicateAreDropped)
{
    Descriptors pair = makeSocketPair();
    int duplicate = dup(pair.a);
    auto source = nMake<TestSource>(pair.a);
    ASSERT_EQ(m_poll->addSource(source, kNSocketPollRead), 0);
    closeIfOpen(pair.a);
    source->m_fd = -1;
    EXPECT_EQ(m_poll->removeSource(source), 0);
    ASSERT_EQ(write(pair.b, "x", 1), 1);
    WaitResult result = waitOnce(m_poll, 20'000);
    EXPECT_EQ(result.code, kNResultSocketEmpty);
    EXPECT_TRUE(result.events.empty());
    close(duplicate);
    closeIfOpen(pair.b);
}

// The peer stopped sending and the local send buffer is full: a write-only registration has
// nothing to report, so the wait must sleep its time-out instead of waking again and again.
TEST_F(NSocketPollTest, HalfClosedSocketWatchedOnlyForWritingLetsTheWaitSleep)
{
    Descriptors pair = makeTcpPair();
    ASSERT_EQ(fcntl(pair.a, F_SETFL, O_NONBLOCK), 0);
    std::vector<char> filler(65536, 'x');
    while (write(pair.a, filler.data(), filler.size()) > 0) { }
    ASSERT_EQ(shutdown(pair.b, SHUT_WR), 0);
    auto writer = nMake<TestSource>(pair.a);
    ASSERT_EQ(m_poll->addSource(writer, kNSocketPollWrite), 0);

    double start = NMonotonicSeconds();
    WaitResult result = waitOnce(m_poll, 200'000);
    EXPECT_EQ(result.code, kNResultSocketEmpty);
    EXPECT_GE(NMonotonicSeconds() - start, 0.15) << "the hang-up of the reading side woke a write-only wait";
    EXPECT_EQ(m_poll->removeSource(writer), 0);
    closeIfOpen(pair.a);
    closeIfOpen(pair.b);
}

// A source whose descriptor was closed while registered (a duplicate keeps the kernel's entry
// alive), and whose number then went to another file: the old entry must go when the number comes
// back, so that neither its events nor its late removal reach the new file's registration.
TEST_F(NSocketPollTest, StaleEntryOfAClosedDescriptorIsDroppedWhenItsNumberComesBack)
{
    Descriptors first = makeSocketPair();
    int duplicate = dup(first.a);
    auto stale = nMake<TestSource>(first.a);
    ASSERT_EQ(m_poll->addSource(stale, kNSocketPollRead), 0);
    int number = first.a;
    closeIfOpen(first.a);
    stale->m_fd = -1;

    Descriptors second = makeSocketPair();
    ASSERT_EQ(second.a, number) << "the descriptor number was not reused";
    auto fresh = nMake<TestSource>(second.a);
    ASSERT_EQ(m_poll->addSource(fresh, kNSocketPollRead), 0);

    ASSERT_EQ(write(first.b, "x", 1), 1);
    ASSERT_EQ(write(second.b, "y", 1), 1);
    WaitResult result = waitOnce(m_poll, 5'000'000);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(bitsFor(result, static_cast<MRunLoopSourceNative*>(fresh)), kNSocketPollRead);
    EXPECT_EQ(bitsFor(result, static_cast<MRunLoopSourceNative*>(stale)), 0u) << "an event reached the stale source";

    EXPECT_EQ(m_poll->removeSource(stale), 0);
    result = waitOnce(m_poll, 5'000'000);
    EXPECT_EQ(bitsFor(result, static_cast<MRunLoopSourceNative*>(fresh)), kNSocketPollRead);
    EXPECT_EQ(m_poll->removeSource(fresh), 0);
    close(duplicate);
    closeIfOpen(first.b);
    closeIfOpen(second.a);
    closeIfOpen(second.b);
}

TEST_F(NSocketPollTest, OneWaitFetchesAtMostSixtyFourKernelEvents)
{
    std::vector<Descriptors> pairs;
    std::vector<NSmartPtr<TestSource>> sources;
    for (int i = 0; i < 100; ++i) {
        pairs.push_back(makeSocketPair());
        sources.push_back(nMake<TestSource>(pairs.back().a));
        ASSERT_EQ(m_poll->addSource(sources.back(), kNSocketPollRead), 0);
        ASSERT_EQ(write(pairs.back().b, "x", 1), 1);
    }
    WaitResult result = waitOnce(m_poll, 5'000'000, 200);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.events.size(), 64u);
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(m_poll->removeSource(sources[i]), 0);
        closeIfOpen(pairs[i].a);
        closeIfOpen(pairs[i].b);
    }
}

TEST_F(NSocketPollTest, TimersFireWithTheirUserValueAndCountIdsFromOne)
{
    int oneShotValue = 0;
    int repeatingValue = 0;
    uint64_t oneShot = 0;
    uint64_t repeating = 0;
    double start = NMonotonicSeconds();
    ASSERT_EQ(m_poll->addTimer(&oneShot, false, &oneShotValue, 0.05), 0);
    ASSERT_EQ(m_poll->addTimer(&repeating, true, &repeatingValue, 0.02), 0);
    EXPECT_EQ(oneShot, 1u);
    EXPECT_EQ(repeating, 2u);

    int oneShotFirings = 0;
    int repeatingFirings = 0;
    while ((oneShotFirings == 0 || repeatingFirings < 4) && NMonotonicSeconds() - start < 10) {
        WaitResult result = waitOnce(m_poll, 1'000'000);
        for (const auto& event : result.events) {
            EXPECT_EQ(event.events, kNSocketPollTimer);
            if (event.source == &oneShotValue) {
                ++oneShotFirings;
                EXPECT_GE(NMonotonicSeconds() - start, 0.05);
            } else if (event.source == &repeatingValue) {
                ++repeatingFirings;
            }
        }
    }
    EXPECT_EQ(oneShotFirings, 1);
    EXPECT_GE(repeatingFirings, 4);
    EXPECT_EQ(m_poll->removeTimer(oneShot), kNResultFail) << "a one-shot timer is gone after firing";
    EXPECT_EQ(m_poll->removeTimer(repeating), 0);
    EXPECT_EQ(m_poll->removeTimer(repeating), kNResultFail);
    uint64_t third = 0;
    ASSERT_EQ(m_poll->addTimer(&third, false, nullptr, 10), 0);
    EXPECT_EQ(third, 3u);
}

} // namespace
