// A program that closes its NUDP connection in the background and then exits: the class registry's
// exit drain cancels every registered thread before it waits for them, the connection's sender
// among them. The sending program is a child process, as its exit ends the registry for good.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/threads/NThread.h"
#include "net/NSocketNUDP.h"

namespace {

constexpr double kWait = 60.0;

std::string payload(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    return bytes;
}

// The child: connects, writes everything, closes in the background and ends as zvtool and zevolan
// end, with the registry's exit drain. Its status says how far it got.
[[noreturn]] void sendAndExit(int64_t port, const std::string& bytes)
{
    int status = 0;
    {
        NSmartPtr<NSocketNUDP> socket = NSocketNUDP::createBound(loopback(0));
        if (socket)
            socket->setClosesInBackground(true);
        if (!socket || socket->connect(loopback(port)) != kNResultSocketInProgress
            || socket->pollConnectWithTimeout(kWait) != kNResultOK) {
            status = 2;
        } else if (NSocketOutputStream::create(socket)->write(bytes.data(), bytes.size()) != kNResultOK) {
            status = 3;
        } else if (socket->close() != kNResultOK) {
            status = 4;
        }
    }
    NClassFactory::releaseShared();
    _exit(status);
}

// The child's status once it has exited; it is killed when it has not within the wait.
int reap(pid_t child)
{
    int status = 0;
    const double deadline = NMonotonicSeconds() + kWait;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (NMonotonicSeconds() > deadline) {
            kill(child, SIGKILL);
            (void)waitpid(child, &status, 0);
            return -1;
        }
        NThread::sleepForInterval(0.01);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Everything written before the close reaches the peer, which then reads the end, though the
// program exits at once after a close that returned at once.
TEST(NUDPExitTest, AProgramExitingBehindABackgroundCloseStillDeliversItsLastBytes)
{
    const std::string sent = payload(200 * 1024);
    // Bound before the fork, its threads started after it: the child starts with one thread.
    NSmartPtr<NSocketNUDP> server = NSocketNUDP::createBound(loopback(0));
    ASSERT_TRUE(server);
    const int64_t port = server->localEndpoint()->port();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        sendAndExit(port, sent);

    ASSERT_EQ(server->listen(1), kNResultOK);
    ASSERT_EQ(server->pollReadWithTimeout(kWait), kNResultOK) << "no connection";
    NSmartPtr<NSocket> accepted;
    ASSERT_EQ(server->accept(&accepted), kNResultOK);
    std::string received;
    std::vector<char> buffer(65536);
    int32_t end = kNResultOK;
    int childStatus = -2;
    // Until the end, a failure, or two quiet seconds after the child has gone.
    double quietSince = NMonotonicSeconds();
    for (const double deadline = NMonotonicSeconds() + kWait; NMonotonicSeconds() < deadline;) {
        uint64_t count = 0;
        end = accepted->receiveFrom(buffer.data(), buffer.size(), &count, nullptr);
        received.append(buffer.data(), count);
        if (end == kNResultOK) {
            quietSince = NMonotonicSeconds();
            continue;
        }
        if (end != kNResultSocketEmpty)
            break;
        end = accepted->pollReadWithTimeout(0.2);
        if (end != kNResultOK && end != kNResultSocketEmpty)
            break;
        int status = 0;
        if (childStatus == -2 && waitpid(child, &status, WNOHANG) == child)
            childStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (childStatus != -2 && NMonotonicSeconds() - quietSince > 2.0)
            break;
    }
    if (childStatus == -2)
        childStatus = reap(child);
    EXPECT_EQ(childStatus, 0);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the bytes differ";
    EXPECT_EQ(end, kNResultEOF) << "the peer did not end the stream cleanly";
    accepted->close();
    server->close();
}
