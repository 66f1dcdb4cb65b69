// Connections add layers from their own threads: every layer lands in the holder's list. A decoder holds the layer
// and its framebuffer for whole frames: the checks every drawn frame makes do not wait for the frame's end.
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "ngl/imaging/NPixelFormat.h"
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

// The own protocol's decoder writes frame after frame with hardly a gap: a drawing side that waited for each
// frame's end at every check drew a handful of frames a second.
TEST(ZVGLLayerHolderThreads, AFramesChecksDoNotWaitForADecodersFrame)
{
    auto manager = NGLRenderManager::create();
    auto holder = ZVGLLayerHolder::create(manager);
    auto framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    framebuffer->setInternalFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(framebuffer->setPhysicalSize(64, 32), 0);
    framebuffer->setValid(true);
    auto layer = ZVGLFrameBufferLayer::create(framebuffer);
    layer->setSourceRect({ 0, 0, 64, 32 });
    holder->addLayer(layer);
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    ASSERT_EQ(layer->holder(), holder.get());
    // The changed source is owed to the screen: the next frame uploads.
    ASSERT_TRUE(layer->needsUpdate());

    std::promise<void> holding, finish;
    std::thread decoder([&] {
        NRecursiveLock layerLock(layer->mutex());
        RFBFramebufferPixelsLock pixelsLock(*framebuffer);
        holding.set_value();
        finish.get_future().wait();
    });
    holding.get_future().wait();
    std::future<bool> checks = std::async(std::launch::async, [&] {
        return framebuffer->isValid() && layer->holder() == holder.get() && layer->needsUpdate()
            && holder->needsRender();
    });
    const bool answered = checks.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    finish.set_value();
    decoder.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(checks.get());

    holder->removeLayer(layer);
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    holder = nullptr;
    manager->shutdown();
}

} // namespace
