// A render manager over the recording back-end with a 400 x 300 root tree and a clock the test moves,
// shared by the widget-set suites.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/testing/NGLRecordingBackend.h"

namespace widgetset {

inline NSmartPtr<NBitmap> solid(int64_t width, int64_t height, uint32_t color = 0xffffffff)
{
    auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    bitmap->lock();
    bitmap->setSize(width, height);
    NBitmapCanvas::create(bitmap)->fillRect(color, { 0, 0, width, height });
    bitmap->unlock();
    return bitmap;
}

class SceneTest : public testing::Test {
protected:
    void SetUp() override
    {
        NGLRecordingStateManager::registerBackend();
        manager = NGLRenderManager::create(NGLContext::create(params));
        manager->setClock([this] { return now; });
        NGLNotifierRenderer::setViewFrame(manager->notifierRenderer(), { 0, 0, 400, 300 });
        NRect frame { 0, 0, 400, 300 };
        manager->notifierRenderer()->setFrame(&frame);
        root = nMake<NGLRenderTree>();
        root->initWithRenderManager(manager);
        root->setFrame(&frame);
        manager->addRenderTree(root);
        apply();
    }
    void TearDown() override
    {
        manager->shutdown();
        runMainLoopWhile([] { return false; });
    }
    template <class Condition> static void runMainLoopWhile(Condition condition)
    {
        static NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        double deadline = NMonotonicSeconds() + 60;
        do
            loop->runForInterval(0.001);
        while (condition() && NMonotonicSeconds() < deadline);
    }
    // Commits the requests (running the layout pass) and lets the scene update once.
    void apply()
    {
        runMainLoopWhile([this] { return manager->isFlushScheduled(); });
        manager->stepTransactions();
        manager->update();
    }
    // The clock moves in frames: a jump would count as an idle pause, which restarts the frame clock.
    void advance(double seconds)
    {
        for (double left = seconds; left > 1e-9; left -= 0.05) {
            now += std::min(0.05, left);
            apply();
        }
    }
    template <class T> NSmartPtr<T> add(NSmartPtr<T> object, const NRect& frame)
    {
        object->setFrame(&frame);
        root->addChild(object);
        return object;
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }

    NGLContextParams params;
    double now = 1000;
    NSmartPtr<NGLRenderManager> manager;
    NSmartPtr<NGLRenderTree> root;
    std::vector<std::string> log;
};

} // namespace widgetset
