// The indexer on its thread: the contract of a tree, links and cycles, and exactly one report however it ends.
#include "clipboard/ZVPClipboardFileIndexator.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "ClipboardTestSupport.h"
#include "CvShared/FilesTestSupport.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/threads/NThread.h"
#include "IndexRecorder.h"

using namespace cliptest;

namespace {

// The is_dir flag is what marks a proposal entry as a folder; single files are proposed as plain
// strings.
NSmartPtr<NDictionary> folderItem(const std::string& path)
{
    auto entry = NMutableDictionary::dictionary();
    entry->setObject(str(path), NSTR("path"));
    entry->setObject(NNumber::trueNumber(), NSTR("is_dir"));
    return entry;
}

// The contract stays null when the report carried no data, and calls counts the reports so that
// tests can insist on exactly one.
struct Outcome {
    int32_t result = 0;
    NSmartPtr<NDictionary> contract;
    int calls = 0;
    std::string thread;
};

// Runs one complete indexing pass. Constructing the indexer is enough to start it, the recorder
// receives its report, and the wait gives up after 60 seconds. A null proposal is left unset on
// the clipboard, which is a different case from an empty array.
Outcome index(NArray* proposal)
{
    auto clipboard = nMake<ZVClipboard>();
    if (proposal)
        clipboard->setFileContractProposal(proposal);
    auto recorder = nMake<IndexRecorder>();
    auto indexer = nMake<ZVPClipboardFileIndexator>(recorder.get(), clipboard.get());
    EXPECT_TRUE(recorder->wait(60));
    // Stopping before the counts are copied means that a second report sent during stop() would
    // show up in calls.
    indexer->stop();
    Outcome outcome { recorder->result, nullptr, recorder->calls, recorder->thread };
    if (recorder->data)
        outcome.contract = NPropertyList::read(recorder->data).as<NDictionary>();
    return outcome;
}

// Without a kind, all paths come back in contract order. With one, such as "is_dir" or "is_sym",
// an entry is kept when that key holds true.
std::vector<std::string> pathsOf(const NDictionary* contract, const char* kind = nullptr)
{
    std::vector<std::string> paths;
    auto entries = contract->arrayForKey(NSTR("paths"));
    for (uint64_t i = 0; i < entries->count(); ++i) {
        auto entry = entries->objectAtIndex(i).as<NDictionary>();
        if (kind == nullptr || entry->boolForKey(str(kind)))
            paths.push_back(utf8(entry->stringForKey(NSTR("path"))));
    }
    return paths;
}

// A path that isn't listed gives the size of the list, so an EXPECT_LT with a missing path on its
// left side can't pass.
size_t indexOf(const std::vector<std::string>& paths, const std::string& path)
{
    return size_t(std::find(paths.begin(), paths.end(), path) - paths.begin());
}

} // namespace

TEST(ZVPClipboardFileIndexatorTest, OneFileGivesItsFolderAsRoot)
{
    TempDirectory folder;
    ::mkdir(folder.path("b").c_str(), 0700);
    writeTextFile(folder.path("b/c.txt"), "twelve bytes");
    ::chmod(folder.path("b/c.txt").c_str(), 0640);
    auto outcome = index(NArray::arrayWithObject(folder.string("b/c.txt")));
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.thread, "FileIndexatorThread");
    // The root is the file's parent folder and the entry keeps a leading slash, so native_root
    // followed by "/c.txt" spells the full path.
    EXPECT_EQ(utf8(outcome.contract->stringForKey(NSTR("native_root"))), folder.path("b"));
    EXPECT_EQ(outcome.contract->objectForKey(NSTR("root")), nullptr);
    auto entry = outcome.contract->arrayForKey(NSTR("paths"))->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(utf8(entry->stringForKey(NSTR("path"))), "/c.txt");
    EXPECT_EQ(entry->int64ForKey(NSTR("size")), 12);
    // The mask strips the file type bits from the mode and leaves the permission bits. The chmod
    // above fixes these at 0640 whatever the umask is.
    EXPECT_EQ(entry->int64ForKey(NSTR("kNFilePosixPermissions")) & 07777, 0640);
    EXPECT_NE(entry->dateForKey(NSTR("kNFileManagerFileModificationDate")), nullptr);
}

TEST(ZVPClipboardFileIndexatorTest, FoldersComeBeforeTheirContents)
{
    TempDirectory folder;
    ::mkdir(folder.path("b").c_str(), 0700);
    ::mkdir(folder.path("b/d").c_str(), 0700);
    writeTextFile(folder.path("b/x.txt"), "x");
    writeTextFile(folder.path("b/d/y.txt"), "yy");
    auto outcome = index(NArray::arrayWithObject(folderItem(folder.path("b"))));
    ASSERT_EQ(outcome.result, 0);
    // For a proposed folder the root is its parent, so the folder itself becomes the first entry,
    // "/b".
    EXPECT_EQ(utf8(outcome.contract->stringForKey(NSTR("native_root"))), folder.path());
    auto paths = pathsOf(outcome.contract);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], "/b");
    // With a folder listed ahead of what it holds, creating the entries in list order finds each
    // parent already there.
    EXPECT_LT(indexOf(paths, "/b/d"), indexOf(paths, "/b/d/y.txt"));
    // Both children of "/b" come before the grandchild, so a level is listed before the walk goes
    // deeper. The order of "/b/d" and "/b/x.txt" between themselves is left open.
    EXPECT_LT(indexOf(paths, "/b/x.txt"), indexOf(paths, "/b/d/y.txt"));
    EXPECT_EQ(pathsOf(outcome.contract, "is_dir"), (std::vector<std::string> { "/b", "/b/d" }));
}

TEST(ZVPClipboardFileIndexatorTest, LinksAsTheyPoint)
{
    TempDirectory folder;
    ::mkdir(folder.path("top").c_str(), 0700);
    ::mkdir(folder.path("elsewhere").c_str(), 0700);
    writeTextFile(folder.path("elsewhere/inside.txt"), "in");
    writeTextFile(folder.path("top/file"), "f");
    ASSERT_EQ(::symlink("file", folder.path("top/to-file").c_str()), 0);
    // The target lies outside "top", yet it is walked, and its file appears under the link's own
    // path as "/top/to-folder/inside.txt".
    ASSERT_EQ(::symlink("../elsewhere", folder.path("top/to-folder").c_str()), 0);
    // A link whose target doesn't exist is left out of the contract altogether.
    ASSERT_EQ(::symlink("nowhere", folder.path("top/dangling").c_str()), 0);
    // A link back to a folder on its own path: listed once, not walked again.
    ASSERT_EQ(::symlink("../top", folder.path("top/loop").c_str()), 0);
    auto outcome = index(NArray::arrayWithObject(folderItem(folder.path("top"))));
    ASSERT_EQ(outcome.result, 0);
    auto paths = pathsOf(outcome.contract);
    // Siblings come in no promised order, so the list is sorted before it is compared as a whole.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
        (std::vector<std::string> {
            "/top", "/top/file", "/top/loop", "/top/to-file", "/top/to-folder", "/top/to-folder/inside.txt" }));
    // The link to a file is the one entry marked is_sym. The links to folders are listed without
    // that mark.
    EXPECT_EQ(pathsOf(outcome.contract, "is_sym"), (std::vector<std::string> { "/top/to-file" }));
    auto entries = outcome.contract->arrayForKey(NSTR("paths"));
    for (uint64_t i = 0; i < entries->count(); ++i) {
        auto entry = entries->objectAtIndex(i).as<NDictionary>();
        if (entry->boolForKey(NSTR("is_sym"))) {
            // The destination is the link's text as given to symlink(), not a resolved path.
            EXPECT_EQ(utf8(entry->stringForKey(NSTR("dest"))), "file");
        }
    }
}

// An empty proposal and a path that doesn't exist both end in -1, while a clipboard with no
// proposal at all gives -5. A failed run still sends its single report.
TEST(ZVPClipboardFileIndexatorTest, ResultsWithoutAContract)
{
    auto empty = index(NArray::emptyArray());
    EXPECT_EQ(empty.result, -1);
    EXPECT_EQ(empty.contract, nullptr);
    auto none = index(nullptr);
    EXPECT_EQ(none.result, -5);
    EXPECT_EQ(none.contract, nullptr);
    auto vanished = index(NArray::arrayWithObject(NSTR("/nonexistent/zv-clipboard-test")));
    EXPECT_EQ(vanished.result, -1);
    EXPECT_EQ(vanished.calls, 1);
}

TEST(ZVPClipboardFileIndexatorTest, StopAtAnyMomentReportsOnce)
{
    TempDirectory folder;
    // Twenty folders of twenty files give the walk 400 files to be interrupted in.
    for (int d = 0; d < 20; ++d) {
        std::string sub = folder.path("t" + std::to_string(d));
        ::mkdir(sub.c_str(), 0700);
        for (int f = 0; f < 20; ++f)
            writeTextFile(sub + "/f" + std::to_string(f), "x");
    }
    auto proposal = NArray::arrayWithObject(folderItem(folder.path()));
    int cancelled = 0, finished = 0;
    // An indexer starts when it is constructed, so each round needs a new one with its own
    // recorder. The proposal is shared by all rounds.
    for (int round = 0; round < 60; ++round) {
        auto clipboard = nMake<ZVClipboard>();
        clipboard->setFileContractProposal(proposal);
        auto recorder = nMake<IndexRecorder>();
        auto indexer = nMake<ZVPClipboardFileIndexator>(recorder.get(), clipboard.get());
        // Stop right away, after a few thread yields, or after the report.
        if (round % 3 == 1) {
            // The yields grow from 50 in round 1 to 2900 in round 58, which moves the moment of
            // the stop through the run.
            for (int spin = 0; spin < round * 50; ++spin)
                std::this_thread::yield();
        } else if (round % 3 == 2) {
            recorder->wait(60);
        }
        indexer->stop();
        // The second stop() must be harmless and add no report. Nothing waits between it and the
        // checks, so the report has to be in by the time stop() returns.
        indexer->stop();
        std::lock_guard<std::mutex> lock(recorder->mutex);
        EXPECT_EQ(recorder->calls, 1) << round;
        EXPECT_TRUE(recorder->result == -3 || recorder->result == 0) << recorder->result;
        // Data comes with result 0 and is absent after a cancel, -3.
        EXPECT_EQ(recorder->data != nullptr, recorder->result == 0);
        (recorder->result == -3 ? cancelled : finished)++;
    }
    EXPECT_GT(cancelled, 0);
    // The rounds that wait for the report guarantee finished runs. The cancelled ones have to come
    // from the rounds that stop early.
    EXPECT_GT(finished, 0);
}
