#include "CvShared/core/NLogger.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/io/NStream.h"
#include "CvShared/platform/NSystemLog.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NTextOutput.h"

namespace {

// A stream that keeps what is written, for the outputs under test.
class RecordingStream final : public NOutputStream {
public:
    int32_t write(const void* bytes, uint64_t length) override
    {
        std::lock_guard lock(m_textMutex);
        m_text.append(static_cast<const char*>(bytes), length);
        return 0;
    }
    std::string text() const
    {
        std::lock_guard lock(m_textMutex);
        return m_text;
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::string all = text();
        size_t start = 0;
        for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            result.push_back(all.substr(start, end - start));
        return result;
    }

private:
    mutable std::mutex m_textMutex;
    std::string m_text;
};

// Local time text the way a reader of the log expects it, made with strftime.
std::string localTimeText(double referenceSeconds, bool withDate)
{
    time_t seconds = static_cast<time_t>(referenceSeconds + 978307200.0);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof(text), withDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
    return text;
}

std::string pointerText(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

struct Flags {
    bool date, time, thread, module, object;
};

std::string textLine(const NLogEntry& entry, Flags flags)
{
    std::string line;
    NLoggerOutput::formatText(line, entry, flags.date, flags.time, flags.thread, flags.module, flags.object);
    return line;
}

NLogEntry makeEntry(const char* tag, const void* object, const char* message)
{
    NLogEntry entry;
    entry.time = 736344271.25; // a quarter past the second
    entry.level = kNLogInfo;
    entry.tag = tag;
    entry.object = object;
    entry.thread = 0xAB1F2E3D4Cull;
    entry.format = message;
    return entry;
}

// Installs recording outputs on the shared logger and takes them away again.
class NLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = NLogger::shared();
        m_savedOutputs = m_logger->outputs();
        m_savedDebug = m_logger->debugOutput();
        m_console = nMake<RecordingStream>();
        m_logger->setDebugOutput(
            nMake<NLoggerOutputDebug>(nMake<NTextToStream>(m_console).get(), kNLogInfo, false, false));
    }
    void TearDown() override
    {
        m_logger->setDebugOutput(m_savedDebug);
        m_logger->setStdErrOutput(nullptr);
        m_logger->setStdOutOutput(nullptr);
        m_logger->setMemoryOutput(0);
        m_logger->setOSLogOutput(kNLogWarn);
        m_logger->setJSON(false);
        NSystemLog::setSocketPath(nullptr);
    }

    NSmartPtr<NLogger> m_logger;
    std::vector<NSmartPtr<NLoggerOutput>> m_savedOutputs;
    NSmartPtr<NLoggerOutputDebug> m_savedDebug;
    NSmartPtr<RecordingStream> m_console;
};

// A datagram socket standing in for the system log's socket.
class SyslogListener {
public:
    explicit SyslogListener(const std::string& path)
        : m_path(path)
    {
        std::filesystem::remove(path);
        m_descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        m_bound = bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~SyslogListener()
    {
        close(m_descriptor);
        std::filesystem::remove(m_path);
    }
    bool bound() const { return m_bound; }
    // The next datagram, or "" after the time-out.
    std::string receive(int timeoutMilliseconds = 5000)
    {
        pollfd descriptor { m_descriptor, POLLIN, 0 };
        if (poll(&descriptor, 1, timeoutMilliseconds) != 1)
            return "";
        char buffer[16384];
        ssize_t length = recv(m_descriptor, buffer, sizeof(buffer), 0);
        return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
    }

private:
    std::string m_path;
    int m_descriptor = -1;
    bool m_bound = false;
};

} // namespace

TEST(NLoggerOutput, LaysOutTheThreeTextLines)
{
    int object = 0;
    std::string address = pointerText(&object);
    NLogEntry entry = makeEntry("ServerConnection", &object, "message");
    std::string time = localTimeText(entry.time, false) + ".250";
    std::string dateTime = localTimeText(entry.time, true) + ".250";

    struct Case {
        Flags flags;
        std::string expected;
    } cases[] = {
        { { false, true, false, false, true }, "[" + time + "] [" + address + "] message" },
        { { true, true, true, true, true }, dateTime + " 1f2e3d4c [ServerConnection] [" + address + "] message" },
        { { true, true, false, false, true }, "[" + dateTime + "] [" + address + "] message" },
        { { true, false, false, false, false }, "[] message" },
        { { true, false, false, true, false }, " [ServerConnection] message" },
        { { false, false, false, false, false }, "message" },
        { { false, false, true, false, false }, "1f2e3d4c message" },
    };
    for (const auto& [flags, expected] : cases)
        EXPECT_EQ(textLine(entry, flags), expected);

    // A lone surrogate in the message cannot be written as UTF-8: it becomes U+FFFD, the rest stays.
    const char16_t units[] = { u'a', 0xD800, u'b', 0xDE00 };
    entry.m_message = NMutableString::string();
    entry.m_message->appendCharacters(units, 4);
    EXPECT_EQ(textLine(entry, { false, false, false, false, false }),
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD");
}

TEST(NLoggerOutput, CutsAndPadsTheTagToSixteenCharacters)
{
    Flags moduleOnly { false, false, false, true, true };
    struct Case {
        const char* tag;
        const char* expected;
    } cases[] = {
        { "ABCDEFGHIJKLMNOPQRST", "[ABCDEFGHIJKLMNOP] text" },
        { "Net", "[Net             ] text" },
        { "ExactlySixteen16", "[ExactlySixteen16] text" },
        { "", "[                ] text" },
        { nullptr, "text" },
    };
    for (const auto& [tag, expected] : cases)
        EXPECT_EQ(textLine(makeEntry(tag, nullptr, "text"), moduleOnly), expected) << (tag ? tag : "null");
}

TEST(NLoggerOutput, WritesJSONLinesWithTheEscapesOfTheLog)
{
    int object = 0;
    NLogEntry entry = makeEntry("Dispatcher", reinterpret_cast<void*>(0x7f12ABCDEF01ull), "");
    entry.json = true;
    auto message = NMutableString::string();
    message->appendUTF8CString("a\"\\\t\r\n\xC3\xA9 \xF0\x9F\x98\x80 \x01");
    entry.m_message = message;

    std::string line;
    NLoggerOutput::formatEntry(line, entry, true, true, true, true, true);
    EXPECT_EQ(line,
        "{\"module\":\"Dispatcher\",\"level\":\"info\",\"time\":\"2024-05-02T12:04:31.250Z\","
        "\"thread\":\"523124044\",\"this\":\"abcdef01\","
        "\"msg\":\"a\\\"\\\\  \\u00E9 \\uD83D\\uDE00 \x01\"}");

    line.clear();
    entry.level = 7;
    entry.object = nullptr;
    NLoggerOutput::formatEntry(line, entry, false, false, false, false, true);
    EXPECT_EQ(line.rfind("{\"msg\":\"a", 0), 0u);
    (void)object;
}

// Python's json module reads the lines back; the escaping keeps any text intact.
TEST(NLoggerOutput, JSONLinesParseWithPython)
{
    NLogEntry entry = makeEntry("Net", nullptr, "");
    entry.json = true;
    auto message = NMutableString::string();
    message->appendUTF8CString("caf\xC3\xA9 \"quoted\" back\\slash \xE2\x82\xAC \xF0\x9F\x98\x80 tab\tend");
    entry.m_message = message;
    std::string line;
    NLoggerOutput::formatEntry(line, entry, true, true, true, true, false);

    std::string script = "import json,sys; d=json.loads(sys.stdin.read()); "
                         "sys.stdout.write(d['msg'] + '|' + d['level'] + '|' + d['module'])";
    std::string command = "python3 -c \"" + script + "\" > " + ::testing::TempDir() + "json.out";
    FILE* pipe = popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    std::fwrite(line.data(), 1, line.size(), pipe);
    ASSERT_EQ(pclose(pipe), 0);
    std::ifstream result(::testing::TempDir() + "json.out");
    std::string parsed((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    EXPECT_EQ(parsed, "caf\xC3\xA9 \"quoted\" back\\slash \xE2\x82\xAC \xF0\x9F\x98\x80 tab end|info|Net");
}

TEST(NLoggerOutput, DumpsBytesInSixteenByteLines)
{
    const uint8_t bytes[]
        = { 0x41, 0x42, 0x0A, 0x43, 'a', 'b', 'c', 'd', 0xFF, 0x00, 'x', 'y', 'z', '!', '~', ' ', 'Q' };
    EXPECT_EQ(NHexDumpLine(bytes, 3, 0), "0000  41420A AB.");
    EXPECT_EQ(NHexDumpLine(bytes + 4, 4, 0), "0000  61626364  abcd ");
    EXPECT_EQ(NHexDumpLine(bytes, 16, 0), "0000  41420A43 61626364 FF007879 7A217E20  AB.Cabcd..xyz!~  ");
    EXPECT_EQ(NHexDumpLine(bytes + 16, 1, 16), "0010  51 Q ");
}

TEST_F(NLoggerTest, DefaultsWriteInformationToTheConsoleAndWarningsToTheSystemLog)
{
    std::string socketPath = ::testing::TempDir() + "zv-syslog-" + std::to_string(getpid());
    SyslogListener listener(socketPath);
    ASSERT_TRUE(listener.bound());
    NSystemLog::setSocketPath(socketPath.c_str());

    EXPECT_EQ(NLogger::highestLevel(), kNLogInfo);
    int object = 0;
    NLog("Test", &object, kNLogDebug, "debug %d", 3);
    NLog("Test", &object, kNLogInfo, "info %d", 2);
    NLog("Test", nullptr, kNLogWarn, "warning %s", "w");

    auto lines = m_console->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[0x[0-9a-f]+\] info 2)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] warning w)"))) << lines[1];

    // The first datagram is the warning: the information line never reached the system log.
    std::string datagram = listener.receive();
    std::regex syslogLine(R"(<13>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d CvSharedLoggerTest\[)" + std::to_string(getpid())
        + R"(\]: \[\d\d:\d\d:\d\d\.\d{3}\] warning w)");
    EXPECT_TRUE(std::regex_match(datagram, syslogLine)) << datagram;
}

TEST_F(NLoggerTest, FilteredLevelFollowsTheInstalledOutputs)
{
    EXPECT_EQ(NLogger::highestLevel(), kNLogInfo);
    m_logger->setMemoryOutput(100);
    EXPECT_EQ(NLogger::highestLevel(), kNLogDebug);
    m_logger->setMemoryOutput(0);
    EXPECT_EQ(NLogger::highestLevel(), kNLogInfo);
    m_logger->debugOutput()->setLevel(kNLogDebug);
    EXPECT_EQ(NLogger::highestLevel(), kNLogDebug);
    NLog("Test", nullptr, kNLogDebug, "now written");
    EXPECT_EQ(m_console->lines().size(), 1u);
}

TEST_F(NLoggerTest, MutedTagsAreDroppedExactly)
{
    m_logger->muteModule(NSTR("Dispatcher"));
    NLog("Dispatcher", nullptr, kNLogWarn, "dropped");
    NLog("dispatcher", nullptr, kNLogWarn, "kept");
    auto lines = m_console->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST_F(NLoggerTest, ActionsStringsAndLevelZero)
{
    auto none = nMake<RecordingStream>();
    auto output = NLogger::createStreamOutput(kNLogNone, none);
    output->m_showTime = false;
    ASSERT_EQ(m_logger->addOutput(output).m_code, 0);

    NLogAction("UI", nullptr, "clicked %s %d", "Connect", 7);
    NLogString("UI", nullptr, kNLogInfo, NSTR("plain %d text"));
    NLog("UI", nullptr, kNLogNone, "always");
    NLogHexDump("UI", nullptr, kNLogInfo, "0123456789abcdefXY", 18);

    auto lines = m_console->lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("] action: clicked Connect 7"), std::string::npos);
    EXPECT_NE(lines[1].find("] plain %d text"), std::string::npos);
    EXPECT_NE(lines[3].find("] 0000  30313233 34353637 38396162 63646566  0123456789abcdef "), std::string::npos);
    EXPECT_NE(lines[4].find("] 0010  5859 XY "), std::string::npos);
    EXPECT_EQ(none->lines(), std::vector<std::string> { "always" });

    // Leave the shared logger as it was.
    auto outputs = m_logger->outputs();
    EXPECT_EQ(outputs.back().get(), output.get());
}

TEST_F(NLoggerTest, ReplacingASlotKeepsOneOutputAtTheEnd)
{
    auto first = nMake<NLoggerOutputStdErr>(kNLogWarn);
    auto second = nMake<NLoggerOutputStdErr>(kNLogWarn);
    size_t before = m_logger->outputs().size();
    m_logger->setStdErrOutput(first);
    m_logger->setStdErrOutput(second);
    auto outputs = m_logger->outputs();
    EXPECT_EQ(outputs.size(), before + 1);
    EXPECT_EQ(outputs.back().get(), second.get());
    m_logger->setStdErrOutput(nullptr);
    EXPECT_EQ(m_logger->outputs().size(), before);
}

TEST_F(NLoggerTest, MemoryRingKeepsTheNewestLinesOfEveryLevel)
{
    EXPECT_FALSE(m_logger->memoryLines());
    m_logger->setMemoryOutput(100);
    for (int i = 0; i < 150; ++i)
        NLog("Ring", nullptr, i % 2 ? kNLogDebug : kNLogInfo, "line %d", i);
    auto lines = m_logger->memoryLines();
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->count(), 100u);
    std::string first = lines->objectAtIndex(0)->description()->UTF8String();
    std::regex layout(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [0-9a-f]{8} \[Ring            \] line 50)");
    EXPECT_TRUE(std::regex_match(first, layout)) << first;
    std::string last = lines->objectAtIndex(99)->description()->UTF8String();
    EXPECT_EQ(last.substr(last.size() - 9), " line 149");

    m_logger->setMemoryOutput(1);
    NLog("Ring", nullptr, kNLogDebug, "first");
    NLog("Ring", nullptr, kNLogDebug, "second");
    lines = m_logger->memoryLines();
    ASSERT_EQ(lines->count(), 1u);
    std::string line = lines->objectAtIndex(0)->description()->UTF8String();
    EXPECT_EQ(line.substr(line.size() - 7), " second");
}

TEST_F(NLoggerTest, FileOutputAppendsPrivateFile)
{
    std::string path = ::testing::TempDir() + "zv-log-" + std::to_string(getpid()) + ".log";
    std::filesystem::remove(path);
    {
        std::ofstream(path) << "earlier\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    auto output = NLogger::createFileOutput(kNLogDebug, NString::stringWithUTF8String(path.c_str()));
    ASSERT_TRUE(output);
    output->m_showTime = false;
    ASSERT_EQ(m_logger->addOutput(output).m_code, 0);
    NLog("File", nullptr, kNLogDebug, "appended");
    std::ifstream file(path);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "earlier\nappended\n");
    output->setLevel(-1); // leaves the shared logger's filter as it was
    std::filesystem::remove(path);

    // A new file is readable by its owner only.
    auto fresh = NLogger::createFileOutput(kNLogInfo, NString::stringWithUTF8String(path.c_str()));
    ASSERT_TRUE(fresh);
    struct stat status { };
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::filesystem::remove(path);

    EXPECT_FALSE(NLogger::createFileOutput(kNLogInfo, NSTR("/nonexistent-dir/x.log")));
    EXPECT_FALSE(NLogger::createFileOutput(kNLogInfo, nullptr));
}

TEST_F(NLoggerTest, LinesFromManyThreadsStayWhole)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                NLog("Threads", nullptr, kNLogInfo, "thread %d line %d end", t, i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto lines = m_console->lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::regex whole(R"(\[\d\d:\d\d:\d\d\.\d{3}\] thread \d line \d+ end)");
    for (const auto& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(NDebug, PrintsConsoleDiagnostics)
{
    auto console = nMake<RecordingStream>();
    NDebugOutputSink::setShared(nMake<NTextToStream>(console).get());
    NDebugPrint("value %d", 42);
    NDebugPrintNString(NSTR("text %s"), "here");
    NDebugPrintObject(nullptr);
    NDebugPrintObject(NSTR("described"));
    NDebugPrintLine("");
    NDebugHexDump("0123456789abcdefX", 17, 2);
    NDebugHexDump("ignored", 7, 3);
    NDebugHexDump(nullptr, 7, 1);
    NDebugHexDumpData(nullptr);
    NDebugHexDumpData(NData::dataWithBytes("0123456789abcdefX", 17));
    NAssert(1 + 1 == 2, "file.cpp", 1);
    NAssert(false, "file.cpp", 12);
    NAssertMessage(false, "file.cpp", 13, "lost %d", 5);
    NDebugOutputSink::setShared(nullptr);

    auto lines = console->lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} value 42)"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} text here)"))) << lines[1];
    EXPECT_EQ(lines[2], "NULLdescribed");
    EXPECT_EQ(lines[3], "0000  30313233 34353637 38396162 63646566  0123456789abcdef ");
    EXPECT_EQ(lines[4], "0010  58 X ");
    EXPECT_EQ(lines[5], lines[3]);
    EXPECT_EQ(lines[6], lines[4]);
    EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} ASSERTION FAILED at file.cpp:12)")));
    EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} ASSERTION FAILED at file.cpp:13:)")));
    EXPECT_EQ(lines[9], "lost 5");
}
