/*
 * Tests how command-line arguments become logger settings and how NCommandLine stores the
 * arguments it is given. The fixture makes a new logger for each case and routes the debug sink
 * into a string, so a test applies one argument and then looks at the logger's outputs and at the
 * text printed. A recognised option returns true even when its value is bad: the problem shows up
 * as printed text, while the logger stays as it was. The last tests cover whole argument lists,
 * the stop argument and the shared instance.
 */
#include "CvShared/platform/NCommandLine.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NTextOutput.h"
#include "FilesTestSupport.h"

namespace {

// Collects what is written in memory. The lock lets a thread write while the test reads the text.
class ConsoleStream final : public NOutputStream {
public:
    int32_t write(const void* bytes, uint64_t length) override
    {
        std::lock_guard lock(m_mutex);
        m_text.append(static_cast<const char*>(bytes), length);
        return 0;
    }
    std::string text() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the caller can search it without holding the
        // lock.
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// A fresh logger per case, its console complaints captured.
class LogOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_console = nMake<ConsoleStream>();
        // The sink is shared by the whole process, so TearDown has to take it out again, or later
        // tests would go on writing into this case's stream.
        NDebugOutputSink::setShared(nMake<NTextToStream>(m_console).get());
        m_logger = nMake<NLogger>();
    }
    void TearDown() override { NDebugOutputSink::setShared(nullptr); }

    // The result tells whether the argument was recognised as a logger option, not whether its
    // value was accepted.
    bool apply(const std::string& argument)
    {
        return NCommandLine::applyLogOption(NString::stringWithStdString(argument), m_logger);
    }
    // Finds outputs by asking each for the type. The pointers returned carry no reference, so they
    // are good only while the logger keeps those outputs; ask again after applying an option that
    // may replace one.
    template <class Output> std::vector<NLoggerOutput*> outputsOf() const
    {
        std::vector<NLoggerOutput*> found;
        for (const auto& output : m_logger->outputs())
            if (queryInterfaceAs<Output>(output.get()) != nullptr)
                found.push_back(output.get());
        return found;
    }
    // Outputs that are plain streams: the file outputs.
    std::vector<NLoggerOutput*> fileOutputs() const
    {
        std::vector<NLoggerOutput*> found;
        // The std::string on one side makes this a comparison of characters, not of pointers. An
        // exact name match also leaves out outputs of other classes.
        for (const auto& output : m_logger->outputs())
            if (output->className() == std::string("NLoggerOutputStream"))
                found.push_back(output.get());
        return found;
    }

    NSmartPtr<ConsoleStream> m_console;
    NSmartPtr<NLogger> m_logger;
};

// Gives an empty string if the file cannot be opened, so a search in the result fails as it would
// for a missing line.
std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(NLogLevelFromString, MatchesExactLowerCaseWords)
{
    // 99 is not a level: a rejected word must leave the caller's variable untouched. Neither case
    // nor a trailing space is forgiven.
    const struct {
        const char* word;
        int32_t result;
        int32_t level;
    } cases[] = { { "none", 0, 0 }, { "warn", 0, 1 }, { "info", 0, 2 }, { "debug", 0, 3 }, { "INFO", -1, 99 },
        { "Debug", -1, 99 }, { "", -1, 99 }, { "info ", -1, 99 } };
    for (const auto& testCase : cases) {
        int32_t level = 99;
        EXPECT_EQ(NLogLevelFromString(NString::stringWithUTF8String(testCase.word), &level), testCase.result)
            << testCase.word;
        EXPECT_EQ(level, testCase.level) << testCase.word;
    }
    int32_t level = 7;
    EXPECT_EQ(NLogLevelFromString(nullptr, &level), -1);
    EXPECT_EQ(level, 7);
}

TEST_F(LogOptionsTest, LogLevelSetsTheConsoleOutputOrComplains)
{
    // The cases run in order on one logger, so a bad value must keep the level of the case before
    // it: the three bad ones after "debug" still expect 3. In "warn=ignored" the value ends at the
    // second equals sign and gives 1.
    const struct {
        const char* argument;
        int32_t level;
        bool complains;
    } cases[] = { { "--nloglevel=info", 2, false }, { "--nloglevel=debug", 3, false }, { "--nloglevel=INFO", 3, true },
        { "--nloglevel", 3, true }, { "--nloglevel=", 3, true }, { "--nloglevel=none", 0, false },
        { "--nloglevel=warn=ignored", 1, false } };
    for (const auto& testCase : cases) {
        // Remembers the length so far, so that only text printed by this case is searched.
        const size_t before = m_console->text().size();
        EXPECT_TRUE(apply(testCase.argument)) << testCase.argument;
        EXPECT_EQ(m_logger->debugOutput()->level(), testCase.level) << testCase.argument;
        const std::string printed = m_console->text().substr(before);
        EXPECT_EQ(printed.find("Usage: --nloglevel=[debug|info|warn|none]") != std::string::npos, testCase.complains)
            << testCase.argument << ": " << printed;
    }
}

TEST_F(LogOptionsTest, LogFileAddsAFileOutput)
{
    TempDirectory directory;
    EXPECT_TRUE(apply("--nlogfile=debug," + directory.path("a.log")));
    auto files = fileOutputs();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->level(), kNLogDebug);
    // A debug-level file also shows thread and module, whereas the info-level file below has the
    // thread switched off.
    EXPECT_TRUE(files[0]->m_showThread);
    EXPECT_TRUE(files[0]->m_showModule);
    m_logger->logv(kNLogDebug, "FileTag", nullptr, "written %d", NFormatArgs {});
    // The logger still has the file open, so the line must have reached the file without a close.
    EXPECT_NE(fileText(directory.path("a.log")).find("FileTag"), std::string::npos);

    // The value ends at the second equals sign: this opens "x".
    EXPECT_TRUE(apply("--nlogfile=info," + directory.path("x=y.log")));
    files = fileOutputs();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1]->level(), kNLogInfo);
    EXPECT_FALSE(files[1]->m_showThread);
    EXPECT_TRUE(std::filesystem::exists(directory.path("x")));
    EXPECT_FALSE(std::filesystem::exists(directory.path("x=y.log")));
}

TEST_F(LogOptionsTest, BadLogFileValuesChangeNothing)
{
    TempDirectory directory;
    const std::string usage = "Usage: --nlogfile=[debug|info|warn|none],filename";
    // A comma in the file name makes a third field, and the value is refused instead of being cut
    // at the comma. A missing directory is reported and not created.
    const struct {
        std::string argument;
        std::string complaint;
    } cases[] = { { "--nlogfile", usage }, { "--nlogfile=debug", usage },
        { "--nlogfile=debug," + directory.path("a,b.log"), usage },
        { "--nlogfile=loud," + directory.path("c.log"), usage },
        { "--nlogfile=info," + directory.path("missing/d.log"), "Failed to open " + directory.path("missing/d.log") } };
    for (const auto& testCase : cases) {
        const size_t before = m_console->text().size();
        EXPECT_TRUE(apply(testCase.argument)) << testCase.argument;
        EXPECT_NE(m_console->text().substr(before).find(testCase.complaint), std::string::npos) << testCase.argument;
        EXPECT_TRUE(fileOutputs().empty()) << testCase.argument;
    }
    // The rejected values must not leave a file behind either, so the name may not be opened
    // before the level has been checked.
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

TEST_F(LogOptionsTest, StandardStreamOutputsAreReplaced)
{
    EXPECT_TRUE(apply("--nlog:stderr=warn"));
    EXPECT_TRUE(apply("--nlog:stderr=debug"));
    auto errors = outputsOf<NLoggerOutputStdErr>();
    // The second option replaces the output of the first. Two outputs would print each line twice.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->level(), kNLogDebug);

    EXPECT_TRUE(apply("--nlog:stdout=info"));
    auto outs = outputsOf<NLoggerOutputStdOut>();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0]->level(), kNLogInfo);

    // A missing value and an unknown level get different complaints, and level words are
    // case-sensitive here too.
    const struct {
        const char* argument;
        const char* complaint;
    } cases[] = { { "--nlog:stderr", "loglevel expected" }, { "--nlog:stderr=loud", "bad argument to --nlog:stderr" },
        { "--nlog:stdout", "loglevel expected" }, { "--nlog:stdout=Info", "bad argument to --nlog:stdout" } };
    for (const auto& testCase : cases) {
        const size_t before = m_console->text().size();
        EXPECT_TRUE(apply(testCase.argument));
        EXPECT_NE(m_console->text().substr(before).find(testCase.complaint), std::string::npos) << testCase.argument;
    }
    // The bad values left the installed outputs as they were.
    ASSERT_EQ(outputsOf<NLoggerOutputStdErr>().size(), 1u);
    EXPECT_EQ(outputsOf<NLoggerOutputStdErr>()[0]->level(), kNLogDebug);
    EXPECT_EQ(outputsOf<NLoggerOutputStdOut>()[0]->level(), kNLogInfo);
}

TEST_F(LogOptionsTest, MuteModuleDropsTheTagsLines)
{
    // Keeping lines in memory lets the test count what passed the mute filter. Both messages have
    // the same level, so the tag alone decides.
    m_logger->setMemoryOutput(10);
    EXPECT_TRUE(apply("--nlog:mutemodule=Noisy"));
    m_logger->logv(kNLogWarn, "Noisy", nullptr, "dropped", NFormatArgs {});
    m_logger->logv(kNLogWarn, "Quiet", nullptr, "kept", NFormatArgs {});
    auto lines = m_logger->memoryLines();
    ASSERT_EQ(lines->count(), 1u);
    EXPECT_NE(lines->objectAtIndex(0).as<NString>()->stdString().find("kept"), std::string::npos);

    // An empty value and a missing one are treated alike.
    for (const char* argument : { "--nlog:mutemodule=", "--nlog:mutemodule" }) {
        const size_t before = m_console->text().size();
        EXPECT_TRUE(apply(argument));
        EXPECT_NE(m_console->text().substr(before).find("bad argument to --nlog:mutemodule"), std::string::npos);
    }
}

TEST_F(LogOptionsTest, OtherArgumentsAreNotOptions)
{
    // Near misses count as well: an option name with an extra letter and one in upper case are not
    // recognised. They must also print nothing, since the argument may belong to another part of
    // the program.
    for (const char* argument : { "--appcast=x", "--nloglevelx=info", "--NLOGLEVEL=info", "host.example", "" })
        EXPECT_FALSE(apply(argument)) << argument;
    EXPECT_TRUE(m_console->text().empty());
}

TEST_F(LogOptionsTest, CommandLineKeepsArgumentsAndStopsAtTheStopArgument)
{
    auto commandLine = nMake<NCommandLine>();
    const char* argv[]
        = { "/usr/bin/zevolan", "--nloglevel=debug", "server.vnc", "--", "--nloglevel=warn", "\xff\xfe" };
    // Six entries go in. The first becomes the program path and the invalid one is dropped, which
    // leaves four arguments with "server.vnc" at index 1.
    commandLine->setArguments(6, argv);
    EXPECT_EQ(commandLine->programPath()->stdString(), "/usr/bin/zevolan");
    auto arguments = commandLine->arguments();
    // The invalid UTF-8 entry is skipped; logger options stay for the rest of the system.
    ASSERT_EQ(arguments->count(), 4u);
    EXPECT_EQ(arguments->objectAtIndex(1).as<NString>()->stdString(), "server.vnc");

    // Reading ends at "--", so the later "warn" is not seen and debug stays. With a null stop
    // argument the whole list is read, and the last level given wins.
    EXPECT_TRUE(NCommandLine::applyLogOptions(commandLine, m_logger, NSTR("--")));
    EXPECT_EQ(m_logger->debugOutput()->level(), kNLogDebug);
    EXPECT_TRUE(NCommandLine::applyLogOptions(commandLine, m_logger, nullptr));
    EXPECT_EQ(m_logger->debugOutput()->level(), kNLogWarn);

    const char* plain[] = { "zevolan", "a.vnc" };
    // Replaces the earlier list instead of adding to it. With no logger option in the list,
    // applyLogOptions returns false.
    commandLine->setArguments(2, plain);
    EXPECT_FALSE(NCommandLine::applyLogOptions(commandLine, m_logger, nullptr));
    EXPECT_EQ(commandLine->arguments()->count(), 1u);

    // UTF-16 arguments are stored as UTF-8: U+00E9 becomes the two bytes C3 A9.
    const char16_t* wide[] = { u"C:\\zevolan.exe", u"--nlog:mutemodule=X", u"\u00e9t\u00e9" };
    commandLine->setArguments(3, wide);
    EXPECT_EQ(commandLine->programPath()->stdString(), "C:\\zevolan.exe");
    ASSERT_EQ(commandLine->arguments()->count(), 2u);
    EXPECT_EQ(commandLine->arguments()->objectAtIndex(1).as<NString>()->stdString(), "\xc3\xa9t\xc3\xa9");
}

TEST(NCommandLine, SharedIsOneInstance)
{
    auto first = NCommandLine::shared();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.get(), NCommandLine::shared().get());
}
