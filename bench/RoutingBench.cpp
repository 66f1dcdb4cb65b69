// Event routing and picking identifiers beside the plainest code that does the same work: a mouse move
// routed through 50 sprites in 3 render trees (none takes it, so every sprite is asked) beside a loop of
// the same rectangle tests, and 1,000 picking identifiers allocated and released one by one (with their
// lookup-table requests committed and applied) beside std::set inserts and erases. Each engine benchmark
// reports overhead_ratio against its reference, timed in the same run.
#include <benchmark/benchmark.h>
#include <chrono>
#include <set>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/NGLSprite.h"
#include "ngl/testing/NGLRecordingBackend.h"

namespace {

template <class Work> double secondsPerRun(Work work, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

NSmartPtr<NGLRenderManager> makeManager()
{
    NGLRecordingStateManager::registerBackend();
    return NGLRenderManager::create(NGLContext::create(NGLContextParams()));
}

void settle(NGLRenderManager* manager)
{
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    NMainThreadLoop::mainRunLoop()->runForInterval(0.00001);
}

// ---- Routing

struct PlainRect {
    double x, y, width, height;
    bool contains(double px, double py) const { return px >= x && py >= y && px <= x + width && py <= y + height; }
};

void BM_MouseMoveRouting(benchmark::State& state)
{
    auto manager = makeManager();
    std::vector<PlainRect> plainTrees;
    std::vector<std::vector<PlainRect>> plainSprites(3);
    std::vector<NSmartPtr<NGLSceneObject>> objects;
    int spriteNumber = 0;
    for (int t = 0; t < 3; ++t) {
        auto tree = nMake<NGLRenderTree>();
        tree->initWithRenderManager(manager);
        NRect treeFrame { 0, 0, 1000, 1000 };
        tree->setFrame(&treeFrame);
        manager->addRenderTree(tree);
        plainTrees.push_back({ 0, 0, 1000, 1000 });
        objects.push_back(tree);
        for (int s = 0; s < (t == 2 ? 16 : 17); ++s, ++spriteNumber) {
            auto sprite = nMake<NGLSprite>();
            sprite->initWithRenderManager(manager);
            NRect frame { double(spriteNumber % 10) * 60, double(spriteNumber / 10) * 60, 50, 50 };
            sprite->setFrame(&frame);
            tree->addChild(sprite);
            plainSprites[size_t(t)].push_back({ frame.x, frame.y, frame.width, frame.height });
            objects.push_back(sprite);
        }
    }
    settle(manager);
    manager->update();
    // Between the sprites: every one is asked and none takes it.
    auto move = NGLMouseEvent::createMove(55, 55);
    auto route = [&] {
        manager->dispatchEvent(move);
        benchmark::DoNotOptimize(move.get());
    };
    for (auto _ : state)
        route();
    int hits = 0;
    auto plain = [&] {
        for (size_t t = plainTrees.size(); t-- > 0;) {
            if (!plainTrees[t].contains(55, 55))
                continue;
            const auto& sprites = plainSprites[t];
            for (size_t s = sprites.size(); s-- > 0;)
                hits += sprites[s].contains(55, 55) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    };
    double reference = secondsPerRun(plain, 200000);
    double engine = secondsPerRun(route, 20000);
    state.counters["overhead_ratio"] = engine / reference;
    manager->shutdown();
    NMainThreadLoop::mainRunLoop()->runForInterval(0.00001);
}
BENCHMARK(BM_MouseMoveRouting);

// ---- Picking identifiers

void BM_PickingIds(benchmark::State& state)
{
    constexpr int kIds = 1000;
    auto manager = makeManager();
    auto object = nMake<NGLSprite>();
    object->initWithRenderManager(manager);
    std::vector<uint32_t> taken(kIds);
    std::vector<uint32_t> one;
    auto cycle = [&] {
        for (int i = 0; i < kIds; ++i) {
            manager->allocatePickingIds(object, 1, one);
            taken[size_t(i)] = one[0];
        }
        for (int i = 0; i < kIds; ++i)
            manager->releasePickingIds({ taken[size_t(i)] });
        settle(manager);
    };
    for (auto _ : state)
        cycle();
    std::set<uint32_t> used;
    auto plain = [&] {
        for (uint32_t i = 0; i < kIds; ++i)
            used.insert(16777214 - i);
        for (uint32_t i = 0; i < kIds; ++i)
            used.erase(16777214 - i);
        benchmark::DoNotOptimize(used.size());
    };
    double reference = secondsPerRun(plain, 2000);
    double engine = secondsPerRun(cycle, 200);
    state.counters["overhead_ratio"] = engine / reference;
    manager->shutdown();
    NMainThreadLoop::mainRunLoop()->runForInterval(0.00001);
}
BENCHMARK(BM_PickingIds)->Unit(benchmark::kMicrosecond);

} // namespace
