// Requests from other threads while the main thread flushes and steps, and deferral mode. Run under
// ThreadSanitizer too.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "NGLTransactionTestSupport.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/NGLSprite.h"

using ngltest::Log;
using ngltest::TransactionTest;

TEST_F(TransactionTest, RequestsFromManyThreadsLandInRequestOrder)
{
    constexpr int kThreads = 4, kRequests = 300;
    std::vector<NSmartPtr<ngltest::Recorder>> objects;
    for (int i = 0; i < kThreads; ++i)
        objects.push_back(make());
    std::atomic<int> running { kThreads };
    std::atomic<bool> readsSeenOwnValue { true };
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i) {
        workers.emplace_back([&, object = objects[size_t(i)]] {
            for (int value = 1; value <= kRequests; ++value) {
                manager->requestPropertyChange(object, NNumber::numberWithInt(value), 5);
                auto seen = manager->currentNumberValue(object, 5);
                if (seen == nullptr || seen->intValue() < value)
                    readsSeenOwnValue = false;
            }
            --running;
        });
    }
    // The main thread plays run loop and render side at once until every request has been applied.
    auto applied = [&] {
        for (auto& object : objects) {
            if (object->shown(5) != std::to_string(kRequests))
                return false;
        }
        return true;
    };
    double deadline = NMonotonicSeconds() + 30;
    while ((running > 0 || !applied()) && NMonotonicSeconds() < deadline) {
        runMainLoopWhile([] { return false; });
        manager->stepTransactions();
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_TRUE(applied());
    EXPECT_TRUE(readsSeenOwnValue) << "a thread reads back what it requested, or something newer";
    for (auto& object : objects) {
        int last = 0;
        for (const std::string& line : object->log) {
            int value = std::stoi(line.substr(line.rfind(' ') + 1));
            EXPECT_GT(value, last) << "applied in request order";
            last = value;
        }
    }
}

TEST_F(TransactionTest, DeferralHoldsOtherThreadsRequestsUntilItEnds)
{
    auto fromWorker = make(), fromMain = make();
    manager->beginDeferringThreadRequests(true);
    EXPECT_TRUE(manager->isDeferringThreadRequests());
    std::thread worker([&] {
        manager->requestPropertyChange(fromWorker, NNumber::numberWithInt(7), 5);
        manager->requestAnimatedPropertyChange(
            fromWorker, NNumber::numberWithInt(0), NNumber::numberWithInt(1), 6, false, false, 1, 0);
    });
    worker.join();
    manager->requestPropertyChange(fromMain, NNumber::numberWithInt(8), 5);
    EXPECT_EQ(read(fromWorker, 5), "7") << "reads search the held requests too";
    EXPECT_TRUE(fromWorker->hasPendingAnimation(6));
    flush();
    frame(1000);
    EXPECT_EQ(fromMain->shown(5), "8") << "the main thread's own requests go through";
    EXPECT_EQ(fromWorker->shown(5), "-") << "the other thread's wait for the end of deferral";
    manager->endDeferringThreadRequests(true);
    EXPECT_FALSE(manager->isDeferringThreadRequests());
    flush();
    frame(1000);
    EXPECT_EQ(fromWorker->shown(5), "7");
    EXPECT_EQ(fromWorker->shown(6), "0");
}

TEST_F(TransactionTest, HitTestsFromAnotherThreadWhileFramesRun)
{
    auto tree = nMake<NGLRenderTree>();
    tree->initWithRenderManager(manager);
    NRect treeFrame { 0, 0, 500, 500 };
    tree->setFrame(&treeFrame);
    manager->addRenderTree(tree);
    auto sprite = nMake<NGLSprite>();
    sprite->initWithRenderManager(manager);
    tree->addChild(sprite);
    const NRect frames[2] = { { 0, 0, 10, 10 }, { 100, 100, 10, 10 } };
    sprite->setFrame(&frames[0]);
    std::atomic<bool> done { false };
    std::atomic<bool> consistent { true };
    std::thread tester([&] {
        NPoint inside { 5, 5 };
        while (!done) {
            sprite->containsPoint(&inside);
            NRect shown = sprite->windowFrame();
            bool known = false;
            for (const NRect& frame : frames)
                known = known || (shown.x == frame.x && shown.width == frame.width);
            if (!known && shown.width != 0)
                consistent = false;
        }
    });
    for (int i = 0; i < 400; ++i) {
        sprite->setFrame(&frames[i % 2]);
        runMainLoopWhile([this] { return manager->isFlushScheduled(); });
        now += 1.0 / 60;
        manager->setNeedsRender();
        manager->frame();
    }
    done = true;
    tester.join();
    EXPECT_TRUE(consistent) << "a window frame is always one the sprite had";
}
