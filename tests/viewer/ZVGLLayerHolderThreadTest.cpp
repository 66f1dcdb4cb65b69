// Connections add layers from their own threads: every layer lands in the holder's list.
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "viewer/ZVGLLayerHolder.h"

namespace {

TEST(ZVGLLayerHolderThreads, LayersAddedFromEightThreadsAtOnceAreAllKept)
{
    auto manager = NGLRenderManager::create();
    auto holder = ZVGLLayerHolder::create(manager);
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&holder, t] {
            for (int i = 0; i < kEach; ++i) {
                auto layer = ZVGLFrameBufferLayer::create(nullptr);
                layer->setStackingKey(uint64_t(t * kEach + i + 1));
                holder->addLayer(layer);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(holder->layers()->count(), uint64_t(kThreads * kEach));
    EXPECT_EQ(holder->frontZOrder(), 1);

    // Half removed from four threads, while the render side applies the list.
    NSmartPtr<NArray> all = holder->layers();
    threads.clear();
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&holder, &all, t] {
            for (uint64_t i = uint64_t(t); i < all->count(); i += 8)
                holder->removeLayer(queryInterfaceAs<ZVGLLayer>(all->rawObjectAtIndex(i)));
        });
    }
    for (int step = 0; step < 20; ++step) {
        manager->flushMainThreadTransactions();
        manager->stepTransactions();
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(holder->layers()->count(), uint64_t(kThreads * kEach / 2));
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    holder = nullptr;
    manager->shutdown();
}

} // namespace
