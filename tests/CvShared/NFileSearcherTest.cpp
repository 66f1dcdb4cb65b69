/*
 * Runs NFileSearcher over small trees under /tmp and checks which paths it reports and in what
 * batches. searcherFor connects a Listener to the three events before the search starts; the
 * Listener stores the batches under a mutex and signals the end through a condition variable. A
 * test calls start, blocks in waitFinished, and only then reads the results. Expected paths are
 * built from the root of the TempTree, whose name differs from run to run.
 */
#include "CvShared/platform/NFileSearcher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"

namespace {

// Owns a temporary folder and deletes it with all its contents when it goes out of scope. Names
// given to folder() are passed to the shell unquoted, so they must hold no spaces or special
// characters.
class TempTree {
public:
    TempTree()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zv-search-XXXXXX";
        m_root = ::mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~TempTree() { std::system(("rm -rf " + m_root).c_str()); }
    const std::string& root() const { return m_root; }
    // The temporary stream closes at the end of the statement, so the one byte is written out
    // before a search can begin.
    void file(const std::string& relative) { std::ofstream(m_root + "/" + relative) << "x"; }
    void folder(const std::string& relative) { std::system(("mkdir -p " + m_root + "/" + relative).c_str()); }
    // The target comes first, as with symlink. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void link(const std::string& target, const std::string& relative)
    {
        ASSERT_EQ(::symlink(target.c_str(), (m_root + "/" + relative).c_str()), 0);
    }

private:
    std::string m_root;
};

// Collects the batches and waits, with a time-out, for the end of the search.
class Listener : public NObject {
    N_CLASS_NAME(Listener)
public:
    N_QUERY_INTERFACE(NObject)

    void started(NFileSearcher*) { ++startedCount; }
    void found(NFileSearcher*, NArray* batch)
    {
        // The paths are copied into plain strings before the lock is taken, which keeps the locked
        // part short.
        std::vector<std::string> paths;
        for (uint64_t i = 0; i < batch->count(); ++i)
            paths.push_back(batch->objectAtIndex(i).as<NString>()->stdString());
        std::lock_guard<std::mutex> lock(mutex);
        batches.push_back(paths);
    }
    void finished(NFileSearcher*)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++finishedCount;
        condition.notify_all();
    }
    bool waitFinished()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before sleeping, so an end that came before this call is not
        // missed. After 30 seconds without one the result is false.
        return condition.wait_for(lock, std::chrono::seconds(30), [this] { return finishedCount > 0; });
    }
    std::vector<std::string> allPaths()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> all;
        for (const auto& batch : batches)
            all.insert(all.end(), batch.begin(), batch.end());
        // Sorted because the order in which a folder yields its entries is not fixed.
        std::sort(all.begin(), all.end());
        return all;
    }

    std::mutex mutex;
    std::condition_variable condition;
    std::vector<std::vector<std::string>> batches;
    int startedCount = 0;
    int finishedCount = 0;
};

NSmartPtr<NFileSearcher> searcherFor(Listener* listener, const std::string& root, std::vector<const char*> filters)
{
    NSmartPtr<NFileSearcher> searcher = nMake<NFileSearcher>();
    // The events are connected before the searcher is handed out, so a listener cannot miss the
    // start.
    searcher->searchStarted.add(listener, &Listener::started);
    searcher->filesFound.add(listener, &Listener::found);
    searcher->searchFinished.add(listener, &Listener::finished);
    searcher->setPaths(NMutableArray::arrayWithSingleObject(NString::stringWithStdString(root)));
    for (const char* filter : filters)
        searcher->addFilter(NString::stringWithUTF8String(filter));
    searcher->setInterval(3600);
    return searcher;
}

} // namespace

TEST(NFileSearcherTest, LinkLoopsAreNotEnteredAndTheSearchEnds)
{
    TempTree tree;
    tree.folder("a/b");
    tree.file("a/one.txt");
    tree.file("a/b/two.txt");
    tree.file("a/b/skip.dat");
    // Followed, this would lead through a/b/up/a/b/up without end.
    tree.link(tree.root(), "a/b/up"); // a link to an ancestor
    tree.link(tree.root() + "/a", "a/b/loop.txt"); // a link to a folder that matches by name is reported, not entered
    tree.folder("Tool.App");
    // The file matches the filter, so its absence from the result shows that the folder was not
    // entered. The capital in ".App" must make no difference.
    tree.file("Tool.App/inside.txt"); // bundles are not entered

    NSmartPtr<Listener> listener = nMake<Listener>();
    NSmartPtr<NFileSearcher> searcher = searcherFor(listener, tree.root(), { "txt" });
    searcher->setRecursive(true);
    searcher->start();
    ASSERT_TRUE(listener->waitFinished());
    searcher->stop();
    const std::string root = tree.root();
    // In sorted order. "skip.dat" fails the filter, and nothing appears a second time through
    // "up".
    EXPECT_EQ(listener->allPaths(),
        (std::vector<std::string> { root + "/a/b/loop.txt", root + "/a/b/two.txt", root + "/a/one.txt" }));
    EXPECT_EQ(listener->startedCount, 1);
    EXPECT_EQ(listener->finishedCount, 1);
    EXPECT_FALSE(searcher->isSearching());
}

TEST(NFileSearcherTest, BatchesOfTheGivenSize)
{
    TempTree tree;
    for (int i = 0; i < 250; ++i)
        tree.file(std::string("f").append(std::to_string(i)).append(".log"));
    tree.folder("sub");
    tree.file("sub/deep.log"); // not recursive: not examined
    NSmartPtr<Listener> listener = nMake<Listener>();
    NSmartPtr<NFileSearcher> searcher = searcherFor(listener, tree.root(), { "log" });
    searcher->setBatchSize(100);
    searcher->start();
    ASSERT_TRUE(listener->waitFinished());
    searcher->stop();
    // The batches are read directly here, so the lock is taken by hand. allPaths must not be
    // called while it is held, as it locks the same mutex.
    std::lock_guard<std::mutex> lock(listener->mutex);
    ASSERT_EQ(listener->batches.size(), 3u);
    EXPECT_EQ(listener->batches[0].size(), 100u);
    EXPECT_EQ(listener->batches[1].size(), 100u);
    // 250 matches in batches of 100 leave 50, and the short last batch must still be delivered.
    // Entering "sub" would make it 51.
    EXPECT_EQ(listener->batches[2].size(), 50u);
}

TEST(NFileSearcherTest, SettingsAndStartPaths)
{
    NSmartPtr<NFileSearcher> searcher = nMake<NFileSearcher>();
    searcher->setInterval(0.1);
    // A value below the minimum is raised to 0.5 and not refused.
    EXPECT_EQ(searcher->interval(), 0.5);
    EXPECT_FALSE(searcher->isSearching());

    // A file as a start path matches by its extension; a missing path is skipped.
    TempTree tree;
    tree.file("single.txt");
    NSmartPtr<Listener> listener = nMake<Listener>();
    searcher = searcherFor(listener, tree.root() + "/single.txt", { "txt" });
    NSmartPtr<NMutableArray> paths = NMutableArray::array();
    paths->addObject(NString::stringWithStdString(tree.root() + "/missing"));
    paths->addObject(NString::stringWithStdString(tree.root() + "/single.txt"));
    // Takes the place of the path that searcherFor set, which was the same file; the result must
    // hold it once.
    searcher->setPaths(paths);
    searcher->start();
    ASSERT_TRUE(listener->waitFinished());
    EXPECT_EQ(listener->allPaths(), std::vector<std::string> { tree.root() + "/single.txt" });
}
