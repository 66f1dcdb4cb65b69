// The render manager's property transactions beside the plainest queue that does the same work: a
// mutex-guarded std::vector of (object, key, value) that is handed over and applied in order, and
// searched from the back for reads. Counters give the cost per entry.
#include <benchmark/benchmark.h>
#include <mutex>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/NGLRenderManager.h"

namespace {

class Target final : public NGLObject {
public:
    bool setProperty(NObject* value, uint32_t key) override
    {
        m_value = value;
        m_key = key;
        return true;
    }
    NSmartPtr<NObject> getProperty(uint32_t) override { return m_value; }

private:
    NSmartPtr<NObject> m_value;
    uint32_t m_key = 0;
};

struct Scene {
    explicit Scene(int64_t count)
    {
        manager = NGLRenderManager::create();
        for (int64_t i = 0; i < count; ++i) {
            auto object = nMake<Target>();
            object->initWithRenderManager(manager);
            objects.push_back(object);
            values.push_back(NNumber::numberWithFloat(float(i)));
        }
    }
    ~Scene() { manager->shutdown(); }

    NSmartPtr<NGLRenderManager> manager;
    std::vector<NSmartPtr<Target>> objects;
    std::vector<NSmartPtr<NObject>> values;
};

// Requests post one flush to the main run loop; the benchmark commits directly, and lets the posted
// (then empty) flushes run now and then so that they do not pile up.
void drainMainLoop(int64_t iteration)
{
    if (iteration % 512 == 0)
        NMainThreadLoop::mainRunLoop()->runForInterval(0.00001);
}

void setEntryCounter(benchmark::State& state, int64_t entries)
{
    state.counters["per_entry"] = benchmark::Counter(
        double(entries) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ManagerRequestCommitStep(benchmark::State& state)
{
    Scene scene(state.range(0));
    int64_t iteration = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < scene.objects.size(); ++i)
            scene.manager->requestPropertyChange(scene.objects[i], scene.values[i], uint32_t(1 + i % 199));
        scene.manager->flushMainThreadTransactions();
        scene.manager->stepTransactions();
        drainMainLoop(++iteration);
    }
    setEntryCounter(state, state.range(0));
}
BENCHMARK(BM_ManagerRequestCommitStep)->RangeMultiplier(10)->Range(10, 10000);

// The reference: one locked vector for requests, handed over whole and applied in order.
struct Change {
    NSmartPtr<NGLObject> object;
    NSmartPtr<NObject> value;
    uint32_t key;
};

struct VectorQueue {
    std::mutex mutex;
    std::vector<Change> requested;
    std::vector<Change> working;

    void request(NGLObject* object, NObject* value, uint32_t key)
    {
        std::lock_guard<std::mutex> lock(mutex);
        requested.push_back({ object, value, key });
    }
    void commit()
    {
        std::lock_guard<std::mutex> lock(mutex);
        working.insert(
            working.end(), std::make_move_iterator(requested.begin()), std::make_move_iterator(requested.end()));
        requested.clear();
    }
    void step()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Change& change : working)
            change.object->setProperty(change.value, change.key);
        working.clear();
    }
    NSmartPtr<NObject> read(NGLObject* object, uint32_t key)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = requested.rbegin(); it != requested.rend(); ++it) {
            if (it->object.get() == object && it->key == key)
                return it->value;
        }
        return object->getProperty(key);
    }
};

void BM_VectorQueueRequestCommitStep(benchmark::State& state)
{
    Scene scene(state.range(0));
    VectorQueue queue;
    for (auto _ : state) {
        for (size_t i = 0; i < scene.objects.size(); ++i)
            queue.request(scene.objects[i], scene.values[i], uint32_t(1 + i % 199));
        queue.commit();
        queue.step();
    }
    setEntryCounter(state, state.range(0));
}
BENCHMARK(BM_VectorQueueRequestCommitStep)->RangeMultiplier(10)->Range(10, 10000);

// Reads of the oldest pending change while the others, on other keys, wait: the manager looks in
// one key slot, the vector scans everything queued after it.
void BM_ManagerReadAmidPending(benchmark::State& state)
{
    Scene scene(state.range(0));
    scene.manager->requestPropertyChange(scene.objects[0], scene.values[0], 199);
    for (size_t i = 1; i < scene.objects.size(); ++i)
        scene.manager->requestPropertyChange(scene.objects[i], scene.values[i], uint32_t(1 + i % 198));
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.manager->currentValue(scene.objects[0], 199));
    setEntryCounter(state, 1);
    NMainThreadLoop::mainRunLoop()->runForInterval(0.00001);
}
BENCHMARK(BM_ManagerReadAmidPending)->RangeMultiplier(10)->Range(10, 10000);

void BM_VectorQueueReadAmidPending(benchmark::State& state)
{
    Scene scene(state.range(0));
    VectorQueue queue;
    queue.request(scene.objects[0], scene.values[0], 199);
    for (size_t i = 1; i < scene.objects.size(); ++i)
        queue.request(scene.objects[i], scene.values[i], uint32_t(1 + i % 198));
    for (auto _ : state)
        benchmark::DoNotOptimize(queue.read(scene.objects[0], 199));
    setEntryCounter(state, 1);
}
BENCHMARK(BM_VectorQueueReadAmidPending)->RangeMultiplier(10)->Range(10, 10000);

} // namespace
