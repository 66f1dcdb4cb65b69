// The receiver of pasted files over a data source the test answers by hand: destination modes, the block steps,
// cancel and restart, unsafe contract paths, and the panel's texts.
#include "clipboard/qt/ZVFileContractLinux.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

#include "ClipboardTestSupport.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NGUID.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "clipboard/qt/UIProgress.h"
#include "clipboard/qt/ZVPasteboardHelper.h"
#include "tests/ui-platform/QtTestSupport.h"

using namespace cliptest;
namespace fs = std::filesystem;

namespace {

struct Request {
    int32_t fileIndex;
    int64_t offset;
    int64_t length;
};

class RecordingSource final : public NObject, public MZVClipboardFileContractDataSource {
    N_CLASS_NAME(RecordingSource)
public:
    N_QUERY_INTERFACE(NObject, MZVClipboardFileContractDataSource)

    int32_t requestBlock(int32_t, int32_t fileIndex, int32_t fileId, int64_t offset, int64_t length) override
    {
        EXPECT_EQ(fileIndex, fileId);
        requests.push_back({ fileIndex, offset, length });
        return refuse ? -1 : 0;
    }
    int32_t closeContract(int32_t) override
    {
        ++closed;
        return 0;
    }
    void addRunner(ZVFileContractRunner*) override { }

    std::vector<Request> requests;
    bool refuse = false;
    int closed = 0;
};

NSmartPtr<NMutableDictionary> fileEntry(const std::string& path, int64_t size)
{
    auto entry = NMutableDictionary::dictionary();
    entry->setObject(str(path), NSTR("path"));
    entry->setObject(NNumber::numberWithInt64(size), NSTR("size"));
    return entry;
}

NSmartPtr<NMutableDictionary> folderEntry(const std::string& path)
{
    auto entry = NMutableDictionary::dictionary();
    entry->setObject(str(path), NSTR("path"));
    entry->setObject(NNumber::trueNumber(), NSTR("is_dir"));
    return entry;
}

NSmartPtr<NMutableDictionary> linkEntry(const std::string& path, const std::string& target)
{
    auto entry = NMutableDictionary::dictionary();
    entry->setObject(str(path), NSTR("path"));
    entry->setObject(NNumber::trueNumber(), NSTR("is_sym"));
    entry->setObject(str(target), NSTR("dest"));
    return entry;
}

std::string readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs the main loop until the condition holds or five seconds pass.
bool spinUntil(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 5000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void spinBriefly()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 50)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

class FileContractLinuxTest : public QtTestApplication {
protected:
    void SetUp() override
    {
        NOpenSavePanelScript::install();
        NOpenSavePanelScript::clear();
        char pattern[] = "/tmp/zv-receiver-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_destination = m_root / "dest";
        m_source = nMake<RecordingSource>();
    }
    void TearDown() override
    {
        if (m_receiver)
            m_receiver->close();
        spinBriefly();
        dismissAlerts();
        fs::remove_all(m_root);
    }

    // The download error alerts shown so far, closed; their texts.
    std::vector<std::string> dismissAlerts()
    {
        spinBriefly();
        std::vector<std::string> texts;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* alert = qobject_cast<QMessageBox*>(widget);
            if (alert == nullptr || alert->objectName() != "downloadError")
                continue;
            texts.push_back(alert->text().toStdString() + " / " + alert->informativeText().toStdString());
            delete alert;
        }
        return texts;
    }

    // A receiver of the entries whose save panel answers the destination; the first step has run when it returns.
    void start(const std::vector<NSmartPtr<NMutableDictionary>>& entries, const fs::path& answer)
    {
        prepare(entries, answer.string());
        ASSERT_TRUE(spinUntil([&] { return m_receiver->state() != ZVFileContractLinux::idle; }));
    }

    // The receiver after its runner ran; the save panel answers the path, or cancels for an empty one.
    void prepare(const std::vector<NSmartPtr<NMutableDictionary>>& entries, const std::string& answer)
    {
        auto paths = NMutableArray::array();
        for (const auto& entry : entries)
            paths->addObject(entry);
        auto contract = NMutableDictionary::dictionary();
        contract->setObject(paths, NSTR("paths"));
        auto made = ZVFileContract::create();
        m_receiver = made.as<ZVFileContractLinux>();
        ASSERT_TRUE(m_receiver);
        m_receiver->setContractId(7);
        m_receiver->setContract(contract);
        m_receiver->setDataSource(m_source);
        if (!answer.empty()) {
            auto answers = NMutableArray::array();
            answers->addObject(str(answer));
            NOpenSavePanelScript::queueAnswer(answers);
        }
        m_runner = ZVFileContractRunner::create();
        ASSERT_TRUE(m_runner);
        ASSERT_EQ(m_runner->run(m_receiver), 0);
    }

    void answer(size_t request, const std::string& bytes)
    {
        ASSERT_LT(request, m_source->requests.size());
        const Request& asked = m_source->requests[request];
        m_receiver->receiveBlock(0, asked.fileIndex, asked.offset, cliptest::bytes(bytes).get());
    }

    fs::path m_root;
    fs::path m_destination;
    NSmartPtr<RecordingSource> m_source;
    NSmartPtr<ZVFileContractLinux> m_receiver;
    NSmartPtr<ZVFileContractRunner> m_runner;
};

} // namespace

TEST_F(FileContractLinuxTest, ModesFollowTheTopNamesOfTheEntries)
{
    struct Case {
        std::vector<NSmartPtr<NMutableDictionary>> entries;
        ZVFileContractLinux::DestinationMode mode;
        std::string root;
        std::string panelName;
        std::string panelTitle;
    };
    const std::vector<Case> cases = {
        { { fileEntry("/a.txt", 0) }, ZVFileContractLinux::singleFile, "a.txt", "a.txt",
            "Select file save destination" },
        { { folderEntry("/Top"), fileEntry("/Top/x", 0), fileEntry("/Top/sub/y", 0) },
            ZVFileContractLinux::commonFolder, "Top", "Top", "Select save destination" },
        { { fileEntry("/A/x", 0), fileEntry("/B/y", 0) }, ZVFileContractLinux::fullPaths, "",
            "Files From Clipboard", "Select save destination" },
        { { folderEntry("/D") }, ZVFileContractLinux::commonFolder, "D", "D", "Select save destination" },
    };
    for (const Case& c : cases) {
        NOpenSavePanelScript::clear();
        prepare(c.entries, "");
        EXPECT_EQ(m_receiver->destinationMode(), c.mode);
        EXPECT_EQ(utf8(m_receiver->rootName()), c.root.empty() ? "<null>" : c.root);
        ASSERT_TRUE(spinUntil([&] { return NOpenSavePanelScript::runs().size() == 1; }));
        EXPECT_EQ(NOpenSavePanelScript::runs()[0].initialFilename, c.panelName);
        EXPECT_EQ(NOpenSavePanelScript::runs()[0].title, c.panelTitle);
        EXPECT_TRUE(NOpenSavePanelScript::runs()[0].options.orderFront.value_or(false));
        // A cancelled panel leaves the receiver idle.
        EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::idle);
        m_receiver->close();
        m_receiver = nullptr;
    }
    // Full paths land beneath the chosen folder, which is made when missing.
    start({ folderEntry("/A"), fileEntry("/A/x", 1), folderEntry("/B"), fileEntry("/B/y", 1) }, m_destination);
    answer(0, "x");
    answer(1, "y");
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    EXPECT_EQ(readAll(m_destination / "A" / "x"), "x");
    EXPECT_EQ(readAll(m_destination / "B" / "y"), "y");
}

TEST_F(FileContractLinuxTest, BlocksAreAskedOneAtATimeAndLandInTheFile)
{
    std::string content(2500000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 1000);
    fs::path target = m_root / "a.txt";
    start({ fileEntry("/a.txt", int64_t(content.size())) }, target);
    ASSERT_EQ(m_source->requests.size(), 1u);
    // A plain step while a request is out sends no second one.
    m_receiver->iterateDownload(false, false, false);
    ASSERT_EQ(m_source->requests.size(), 1u);
    // A block for the wrong offset is dropped and the right one asked again.
    m_receiver->receiveBlock(0, 0, 5, bytes("junk").get());
    ASSERT_EQ(m_source->requests.size(), 2u);
    EXPECT_EQ(m_source->requests[1].offset, 0);
    answer(1, content.substr(0, 1048576));
    answer(2, content.substr(1048576, 1048576));
    answer(3, content.substr(2097152));
    ASSERT_EQ(m_source->requests.size(), 4u);
    const int64_t expected[][2] = { { 0, 1048576 }, { 0, 1048576 }, { 1048576, 1048576 }, { 2097152, 402848 } };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m_source->requests[i].offset, expected[i][0]) << i;
        EXPECT_EQ(m_source->requests[i].length, expected[i][1]) << i;
    }
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    EXPECT_EQ(readAll(target), content);
    EXPECT_EQ(m_receiver->writtenBytes(), int64_t(content.size()));
}

TEST_F(FileContractLinuxTest, EmptyUnknownAndShortFilesEndWhereTheirBlocksSaySo)
{
    start({ folderEntry("/T"), fileEntry("/T/empty", 0), fileEntry("/T/unknown", -1), fileEntry("/T/short", 100),
              fileEntry("/T/last", 3) },
        m_destination);
    // The empty file asks nothing; the file of unknown size is asked in whole blocks until the empty one.
    ASSERT_EQ(m_source->requests.size(), 1u);
    EXPECT_EQ(m_source->requests[0].fileIndex, 2);
    EXPECT_EQ(m_source->requests[0].length, ZVFileContractLinux::kBlockLength);
    answer(0, "abc");
    ASSERT_EQ(m_source->requests.size(), 2u);
    EXPECT_EQ(m_source->requests[1].offset, 3);
    answer(1, "");
    // An early empty block closes the file and moves on.
    ASSERT_EQ(m_source->requests.size(), 3u);
    EXPECT_EQ(m_source->requests[2].fileIndex, 3);
    answer(2, "");
    answer(3, "xyz");
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    EXPECT_TRUE(fs::is_regular_file(m_destination / "empty"));
    EXPECT_EQ(fs::file_size(m_destination / "empty"), 0u);
    EXPECT_EQ(readAll(m_destination / "unknown"), "abc");
    EXPECT_EQ(fs::file_size(m_destination / "short"), 0u);
    EXPECT_EQ(readAll(m_destination / "last"), "xyz");
}

TEST_F(FileContractLinuxTest, DatesAndPermissionsAreAppliedAfterTheLastBlock)
{
    auto entry = fileEntry("/f", 2);
    entry->setObject(NDate::dateWithTimeIntervalSince1970(1500000000.25), kNFileManagerFileModificationDate);
    entry->setObject(NNumber::numberWithInt64(04751), kNFilePosixPermissions);
    start({ entry }, m_root / "f");
    answer(0, "ok");
    ASSERT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    struct stat status;
    ASSERT_EQ(::stat((m_root / "f").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0751u);
    EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);
    EXPECT_NEAR(double(status.st_mtim.tv_nsec), 250000000.0, 1000.0);
}

TEST_F(FileContractLinuxTest, CancelStopsAndAPlainStepStartsAgain)
{
    start({ folderEntry("/T"), fileEntry("/T/a", 4), fileEntry("/T/b", 4) }, m_destination);
    answer(0, "aaaa");
    ASSERT_EQ(m_source->requests.size(), 2u);
    ASSERT_TRUE(spinUntil([&] { return m_receiver->progress() && m_receiver->progress()->isVisible(); }));
    m_receiver->progress()->cancel();
    answer(1, "bb");
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::stopped);
    EXPECT_TRUE(spinUntil([&] { return !m_receiver->progress()->isVisible(); }));
    EXPECT_EQ(readAll(m_destination / "b"), "");
    // A late block changes nothing; the first plain step only returns to idle.
    answer(1, "bb");
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::stopped);
    m_receiver->restart();
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::idle);
    size_t before = m_source->requests.size();
    m_receiver->restart();
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::downloading);
    ASSERT_EQ(m_source->requests.size(), before + 1);
    EXPECT_EQ(m_source->requests.back().fileIndex, 1);
    EXPECT_TRUE(spinUntil([&] { return m_receiver->progress()->isVisible(); }));
    answer(before, "AAAA");
    answer(before + 1, "BBBB");
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    EXPECT_EQ(readAll(m_destination / "a"), "AAAA");
    EXPECT_EQ(readAll(m_destination / "b"), "BBBB");
}

TEST_F(FileContractLinuxTest, FailuresEndTheDownloadInsteadOfLeavingItWaiting)
{
    // A file whose folder does not exist.
    start({ fileEntry("/A/x", 4), fileEntry("/B/y", 4) }, m_destination);
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    EXPECT_TRUE(m_source->requests.empty());
    EXPECT_EQ(dismissAlerts(),
        std::vector<std::string> { "Orbelia Vantoria File download failed / Error of create or write file data" });
    // The failed download closed its contract on the remote side, once.
    EXPECT_EQ(m_source->closed, 1);
    m_receiver->close();
    EXPECT_EQ(m_source->closed, 1);

    // A request the data source refuses.
    m_source = nMake<RecordingSource>();
    m_source->refuse = true;
    start({ fileEntry("/only", 10) }, m_root / "only");
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    EXPECT_EQ(m_source->closed, 1);
    // Closed, it takes no further step.
    EXPECT_EQ(m_receiver->iterateDownload(false, false, false), -50);
    EXPECT_EQ(dismissAlerts().size(), 1u);
}

TEST_F(FileContractLinuxTest, ACompleteDownloadClosesItsContractAndIsOfferedOnTheClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto chain = NGUID::createGUID();
    // The runner starts at once; the chain is the one the channel set before.
    auto paths = NMutableArray::array();
    for (const auto& entry : { folderEntry("/A"), fileEntry("/A/x", 1), fileEntry("/B y", 2) })
        paths->addObject(entry);
    auto contract = NMutableDictionary::dictionary();
    contract->setObject(paths, NSTR("paths"));
    m_receiver = ZVFileContract::create().as<ZVFileContractLinux>();
    ASSERT_TRUE(m_receiver);
    m_receiver->setContract(contract);
    m_receiver->setDataSource(m_source);
    m_receiver->setClipboardUUIDs(chain->string());
    auto answers = NMutableArray::array();
    answers->addObject(str(m_destination.string()));
    NOpenSavePanelScript::queueAnswer(answers);
    m_runner = ZVFileContractRunner::create();
    ASSERT_EQ(m_runner->run(m_receiver), 0);
    ASSERT_TRUE(spinUntil([&] { return m_source->requests.size() == 1; }));
    answer(0, "x");
    EXPECT_EQ(m_source->closed, 0);
    answer(1, "yy");
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    EXPECT_EQ(m_source->closed, 1);
    const std::vector<std::string> items { (m_destination / "A").string(), (m_destination / "B y").string() };
    EXPECT_EQ(m_receiver->receivedItems(), items);
    ASSERT_TRUE(spinUntil([&] { return clipboard->mimeData() && clipboard->mimeData()->hasFormat("text/uri-list"); }));
    QList<QUrl> urls = clipboard->mimeData()->urls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), items[0]);
    EXPECT_EQ(urls[1].toLocalFile().toStdString(), items[1]);
    EXPECT_TRUE(clipboard->mimeData()->data("x-special/gnome-copied-files").startsWith("copy\n"));
    // Read back while the offer stands, the content carries the chain it came through.
    auto read = nMake<ZVClipboard>();
    ZVPasteboardHelper::addReceivedChain(read);
    EXPECT_TRUE(read->hasUUID(chain));
    // Once something else is put there, it does not.
    clipboard->setText("other");
    auto other = nMake<ZVClipboard>();
    ZVPasteboardHelper::addReceivedChain(other);
    EXPECT_FALSE(other->hasUUID(chain));
    m_receiver->close();
    EXPECT_EQ(m_source->closed, 1);
}

TEST_F(FileContractLinuxTest, RunnerStaysWhileItsContractDownloads)
{
    start({ fileEntry("/f", 4) }, m_root / "f");
    m_runner->setReleased(true);
    EXPECT_FALSE(m_runner->isFinished());
    answer(0, "1234");
    EXPECT_TRUE(m_runner->isFinished());
    auto fresh = ZVFileContractRunner::create();
    EXPECT_TRUE(fresh->isFinished());
    EXPECT_EQ(fresh->run(ZVFileSendContract::create()), -1);
}

TEST_F(FileContractLinuxTest, HostileContractsWriteNothingOutsideTheDestination)
{
    fs::create_directories(m_root / "outside");
    start({ folderEntry("/Top"), fileEntry("/Top/../../escape", 1), fileEntry("/Top/a\\..\\b", 1),
              fileEntry("/Top//double", 1), fileEntry("/Top/./dot", 1), linkEntry("/Top/abs", "/etc"),
              linkEntry("/Top/up", "../outside"), linkEntry("/Top/sub-up", "x/../../.."),
              linkEntry("/Top/fine", "sub/../ok"), fileEntry("/Top/ok", 2) },
        m_destination);
    ASSERT_EQ(m_source->requests.size(), 1u);
    answer(0, "ok");
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    std::vector<std::string> refused = m_receiver->refusedPaths();
    std::vector<std::string> expected = { "/Top/../../escape", "/Top/a\\..\\b", "/Top//double", "/Top/./dot",
        "/Top/abs", "/Top/up", "/Top/sub-up" };
    EXPECT_EQ(refused, expected);
    EXPECT_TRUE(fs::is_empty(m_root / "outside"));
    std::vector<std::string> made;
    for (const auto& item : fs::directory_iterator(m_destination))
        made.push_back(item.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string> { "fine", "ok" }));
    EXPECT_EQ(fs::read_symlink(m_destination / "fine").string(), "sub/../ok");
    m_receiver->close();
    m_receiver = nullptr;

    // A link already in the destination cannot carry files out of it either: no name is followed.
    fs::create_directories(m_root / "dest2");
    fs::create_directory_symlink(m_root / "outside", m_root / "dest2" / "inner");
    start({ folderEntry("/T"), folderEntry("/T/inner/deeper"), fileEntry("/T/inner/x", 1) }, m_root / "dest2");
    EXPECT_EQ(m_receiver->state(), ZVFileContractLinux::finished);
    EXPECT_TRUE(m_source->requests.size() == 1u);
    EXPECT_TRUE(fs::is_empty(m_root / "outside"));
}

TEST(FileContractPathTest, ComponentsAndLinkTargets)
{
    struct PathCase {
        const char* path;
        bool valid;
        size_t count;
    };
    const PathCase paths[] = { { "/", true, 0 }, { "/a", true, 1 }, { "/a/b c/d", true, 3 }, { "a/b", false, 0 },
        { "", false, 0 }, { "/a/", false, 0 }, { "/a//b", false, 0 }, { "/..", false, 0 }, { "/a/./b", false, 0 },
        { "/a\\b", false, 0 }, { "/a..b/...", true, 2 } };
    for (const PathCase& c : paths) {
        std::vector<std::string> components;
        EXPECT_EQ(ZVContractPathComponents(c.path, components), c.valid) << c.path;
        if (c.valid) {
            EXPECT_EQ(components.size(), c.count) << c.path;
        }
    }
    std::vector<std::string> components;
    EXPECT_FALSE(ZVContractPathComponents(std::string("/a\0b", 4), components));
    struct LinkCase {
        const char* target;
        size_t depth;
        bool contained;
    };
    const LinkCase links[] = { { "x", 0, true }, { "../x", 0, false }, { "../x", 1, true }, { "a/../../x", 1, true },
        { "a/../../../x", 1, false }, { "/etc/passwd", 3, false }, { "", 0, false }, { "./.", 0, true },
        { "..", 1, true }, { "../..", 1, false } };
    for (const LinkCase& c : links)
        EXPECT_EQ(ZVIsContainedLinkTarget(c.target, c.depth), c.contained) << c.target << " at " << c.depth;
}

TEST(UIProgressTextTest, SizeAndFileLabels)
{
    struct Case {
        double total;
        double done;
        int64_t speed;
        const char* text;
    };
    const Case cases[] = {
        { 10485760, 5242880, 8000000, "5.00 MB of 10.00 MB - 1000.00 KB/s 5 seconds remaining" },
        { 1024, 512, 8000, "512.00 B of 1024.00 B - 1.00 KB/s 0 seconds remaining" },
        { 1025, 0, 8000, "0.00 KB of 1.00 KB - 1.00 KB/s 1 seconds remaining" },
        { 3000, 1500, 8000, "1.46 KB of 2.93 KB - 1.00 KB/s 1 seconds remaining" },
        { 250001500, 1500, 1000000, "0.00 MB of 238.42 MB - 125.00 KB/s 33 minutes remaining" },
        { 5e12, 0, 8000, "0.00 GB of 4656.61 GB - 1.00 KB/s 1388888 hours remaining" },
        { 2048, 1024, 0, "1.00 KB of 2.00 KB - ~" },
        { 2048, 1024, 7, "1.00 KB of 2.00 KB - 0.00 KB/s ~" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(UIProgress::sizeText(c.total, c.done, c.speed), c.text);
    EXPECT_EQ(UIProgress::fileText(0, 3, UIProgress::displayName(str("/dir/file"))), "(0/3) - dir/file");
    EXPECT_EQ(UIProgress::fileText(2, 3, UIProgress::displayName(str("plain"))), "(2/3) - plain");
    EXPECT_EQ(UIProgress::fileText(0, 3, nullptr), "...");
    // Sizes past the bar's int are shown in thousandths.
    EXPECT_EQ(UIProgress::perMille(8e12, 4e12), 500);
    EXPECT_EQ(UIProgress::perMille(0, 0), 0);
    EXPECT_EQ(UIProgress::perMille(100, 150), 1000);
}

namespace {

// Answers every request at once with the next bytes of the text, three at a time, as a channel thread would;
// or cancels the stream instead.
class StreamSource final : public NObject, public MZVClipboardFileContractDataSource {
    N_CLASS_NAME(StreamSource)
public:
    N_QUERY_INTERFACE(NObject, MZVClipboardFileContractDataSource)

    int32_t requestBlock(int32_t, int32_t, int32_t, int64_t offset, int64_t length) override
    {
        ++requests;
        if (cancel) {
            stream->cancel();
            return 0;
        }
        uint64_t count = std::min<uint64_t>({ uint64_t(length), 3, text.size() - uint64_t(offset) });
        stream->pushBlock(bytes(text.substr(size_t(offset), count)).get(), offset);
        return 0;
    }
    int32_t closeContract(int32_t) override { return 0; }
    void addRunner(ZVFileContractRunner*) override { }

    std::string text = "abcdefgh";
    ZVFileContractStreamLinux* stream = nullptr;
    bool cancel = false;
    int requests = 0;
};

} // namespace

TEST(FileContractStreamTest, ReadsAcrossBlocksAndStopsWhenCancelled)
{
    auto source = nMake<StreamSource>();
    auto stream = nMake<ZVFileContractStreamLinux>(source.get(), 1, 2, 2, 8);
    source->stream = stream.get();
    char buffer[8];
    uint64_t count = 0;
    EXPECT_EQ(stream->read(buffer, 5, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "abcde");
    EXPECT_EQ(stream->read(buffer, 8, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "fgh");
    EXPECT_EQ(stream->read(buffer, 8, &count), kNResultEOF);
    EXPECT_EQ(source->requests, 3);

    auto cancelled = nMake<ZVFileContractStreamLinux>(source.get(), 1, 0, 0, 10);
    source->stream = cancelled.get();
    source->cancel = true;
    EXPECT_EQ(cancelled->read(buffer, 6, &count), -3);
    EXPECT_EQ(cancelled->read(buffer, 6, &count), -1);
}
