// The file-copy supervisor's merge rules, stop and clear, and the rows' texts, bars and buttons, without a
// display.
#include <gtest/gtest.h>

#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "features/filetransfer/ZVFileTransferSupervisor.h"

namespace {

class TestSupervisor final : public ZVFileTransferSupervisor {
    N_CLASS_NAME(TestSupervisor)
public:
    N_QUERY_INTERFACE(ZVFileTransferSupervisor)
    void reveal(int) override { }
    void showWindow() override { }
    int cleared = 0;

protected:
    void sessionsCleared() override { ++cleared; }
};

class StopListener final : public NObject {
    N_CLASS_NAME(StopListener)
public:
    N_QUERY_INTERFACE(NObject)
    void onStop(NNotification* notification)
    {
        auto* session = queryInterfaceAs<NDictionary>(notification->userInfo());
        stops.push_back(std::to_string(ZVFTRow::integer(session, "managerID")) + "/"
            + std::to_string(ZVFTRow::integer(session, "sessionID")));
        sender = notification->object();
    }
    std::vector<std::string> stops;
    NObject* sender = nullptr;
};

NSmartPtr<NMutableDictionary> report(int64_t sessionID, int state, std::initializer_list<std::pair<const char*, int64_t>> numbers = {},
    std::initializer_list<std::pair<const char*, const char*>> texts = {})
{
    auto session = NMutableDictionary::dictionary();
    session->setObject(NNumber::numberWithInt64(sessionID).get(), NSTR("sessionID"));
    session->setObject(NNumber::numberWithInt(state).get(), NSTR("state"));
    for (const auto& [key, value] : numbers)
        session->setObject(NNumber::numberWithInt64(value).get(), NString::stringWithUTF8String(key).get());
    for (const auto& [key, value] : texts)
        session->setObject(NString::stringWithUTF8String(value).get(), NString::stringWithUTF8String(key).get());
    return session;
}

std::string summary(ZVFileTransferSupervisor* supervisor)
{
    std::string out;
    for (uint64_t i = 0; i < supervisor->sessions()->count(); ++i) {
        auto* s = queryInterfaceAs<NDictionary>(supervisor->sessions()->objectAtIndex(i).get());
        out.append(out.empty() ? "" : " ")
            .append(std::to_string(ZVFTRow::integer(s, "managerID")))
            .append("/")
            .append(std::to_string(ZVFTRow::integer(s, "sessionID")))
            .append(":")
            .append(std::to_string(ZVFTRow::integer(s, "state")));
    }
    return out;
}

TEST(FTSupervisorTest, MergesReportsPerManagerAndSessionWithoutGoingBack)
{
    auto supervisor = nMake<TestSupervisor>();
    EXPECT_TRUE(supervisor->updateSession(report(1, 0, { { "isTransmitter", 1 } }, { { "name", "a.txt" } }).get(), 7));
    // Another manager with the same session id is another copy.
    EXPECT_TRUE(supervisor->updateSession(report(1, 1).get(), 8));
    EXPECT_FALSE(supervisor->updateSession(report(1, 4, { { "bytesSent", 10 } }).get(), 7));
    // A late progress report of a finished copy changes nothing.
    EXPECT_FALSE(supervisor->updateSession(report(1, 2, { { "bytesSent", 5 } }, { { "name", "late" } }).get(), 7));
    EXPECT_EQ(summary(supervisor.get()), "7/1:4 8/1:1");
    auto* first = queryInterfaceAs<NDictionary>(supervisor->sessions()->objectAtIndex(0).get());
    EXPECT_EQ(ZVFTRow::integer(first, "bytesSent"), 10);
    // Keys the update lacks keep their values.
    EXPECT_EQ(ZVFTRow::text(first, "name")->stdString(), "a.txt");
    EXPECT_EQ(ZVFTRow::integer(first, "isTransmitter"), 1);
}

TEST(FTSupervisorTest, ClearKeepsRunningSessionsInOrderAndStopPostsTheStoredSession)
{
    auto supervisor = nMake<TestSupervisor>();
    const int states[] = { 3, 0, 4, 2, 1, 3 };
    for (int i = 0; i < 6; ++i)
        supervisor->updateSession(report(i, states[i], {}, { { "revealPath", "/tmp/x" } }).get(), 1);
    auto listener = nMake<StopListener>();
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(listener.get(), &StopListener::onStop).get(), NString::stringWithUTF8String(kZVFTSupervisorWantsToStopSession).get(), nullptr);
    supervisor->stop(3);
    supervisor->stop(-1);
    supervisor->stop(6);
    EXPECT_EQ(listener->stops, (std::vector<std::string> { "1/3" }));
    EXPECT_EQ(listener->sender, supervisor.get());
    // Stopping leaves the session as it is: the manager's next report carries the new state.
    EXPECT_EQ(summary(supervisor.get()), "1/0:3 1/1:0 1/2:4 1/3:2 1/4:1 1/5:3");
    EXPECT_EQ(supervisor->revealPath(0)->stdString(), "/tmp/x");
    EXPECT_EQ(supervisor->revealPath(-1), nullptr);
    EXPECT_EQ(supervisor->revealPath(6), nullptr);
    supervisor->clear();
    EXPECT_EQ(summary(supervisor.get()), "1/1:0 1/3:2 1/4:1");
    EXPECT_EQ(supervisor->cleared, 1);
    NNotificationCenter::defaultCenter()->removeObserver(listener.get(), nullptr, nullptr);
}

TEST(FTSupervisorTest, RowTexts)
{
    EXPECT_EQ(ZVFTRow::sizeStringForSize(1536)->stdString(), "1.5 KB");
    EXPECT_EQ(ZVFTRow::sizeStringForSize(1048576)->stdString(), "1.0 MB");
    EXPECT_EQ(ZVFTRow::sizeStringForSize(1610612736)->stdString(), "1.50 GB");
    EXPECT_EQ(ZVFTRow::sizeStringForSize(0)->stdString(), "0.0 KB");
    struct Case {
        int state;
        int64_t code, sent, total, transmitter;
        const char* status;
        double progress;
        bool stop, reveal;
    };
    const Case cases[] = {
        { 0, 0, 0, 0, 0, "Starting...", -1, true, false },
        { 1, 0, 0, 0, 1, "Calculating size...", -1, true, true },
        { 2, 0, 1536, 3072, 0, "1.5 KB of 3.0 KB", 0.5, true, false },
        // A copy under way of unknown size keeps a moving bar.
        { 2, 0, 100, 0, 1, "0.1 KB of 0.0 KB", -1, true, true },
        { 3, 0, 5, 10, 0, "Canceled", -2, false, false },
        { 3, 3, 5, 10, 1, "Unable to write to destination", -2, false, true },
        { 4, 0, 10, 10, 0, "Received", -2, false, true },
        { 4, 0, 10, 10, 1, "Sent", -2, false, true },
        { 4, 1, 0, 0, 1, "File transfer is not allowed.", -2, false, true },
        { 4, 2, 0, 0, 1, "Item is not available.", -2, false, true },
        { 4, 4, 0, 0, 1, "Disk full", -2, false, true },
        { 4, 1000, 0, 0, 1, "Access denied", -2, false, true },
        { 4, 77, 0, 0, 1, "File transfer failed", -2, false, true },
        { 9, 0, 0, 0, 1, "", -2, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        auto session = report(1, c.state,
            { { "errorCode", c.code }, { "bytesSent", c.sent }, { "transmissionSize", c.total },
                { "isTransmitter", c.transmitter } },
            { { "name", "f.txt" }, { "serverName", "Office" } });
        EXPECT_EQ(ZVFTRow::statusText(session.get())->stdString(), c.status);
        EXPECT_DOUBLE_EQ(ZVFTRow::progressValue(session.get()), c.progress);
        EXPECT_EQ(ZVFTRow::stopEnabled(session.get()), c.stop);
        EXPECT_EQ(ZVFTRow::revealEnabled(session.get()), c.reveal);
        EXPECT_EQ(ZVFTRow::mainText(session.get())->stdString(), c.transmitter ? "f.txt to Office" : "f.txt from Office");
    }
}

} // namespace
