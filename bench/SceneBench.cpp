// The scene graph's two costs beside the plainest code that does the same work: a 1,000-child list
// change (request, commit, step and the child diff) beside assigning a vector of 1,000 pointers and
// their parent links, and a preparation pass over 10,000 objects beside a loop of the same matrix
// products over a std::vector. Each engine benchmark reports overhead_ratio against its reference,
// timed in the same run.
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLSceneObject.h"

namespace {

// The callable is taken by value, but the lambdas passed here capture by reference, so the copy
// keeps working on the caller's variables. The result is a mean, which lets the two sides of a
// ratio use different run counts; runs must not be zero.
template <class Work> double secondsPerRun(Work work, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Gives each index a repeatable, cheap matrix: index 36 translates by (1, 1, 0), since 36 % 7 and
// 36 % 5 are both 1. The rotation is the same for all.
NGLMatrix4 someTransform(size_t i)
{
    return NGLMatrix4::multiply(NGLMatrix4::translation(float(i % 7), float(i % 5), 0), NGLMatrix4::rotationZ(0.01f));
}

// ---- Child lists

struct PlainNode {
    PlainNode* parent = nullptr;
};

// The list stores raw pointers into nodes, so nodes must not be resized between calls. Clearing
// the old parent links first mirrors the removal half of a list change.
void plainListChange(std::vector<PlainNode*>& children, std::vector<PlainNode>& nodes, PlainNode& parent, bool reversed)
{
    for (PlainNode* child : children)
        child->parent = nullptr;
    children.clear();
    for (size_t i = 0; i < nodes.size(); ++i) {
        // With 1,000 nodes and reversed set, i = 0 picks node 999 and i = 999 picks node 0.
        PlainNode* child = &nodes[reversed ? nodes.size() - 1 - i : i];
        child->parent = &parent;
        children.push_back(child);
    }
}

void BM_ChildListChange(benchmark::State& state)
{
    constexpr size_t kChildren = 1000;
    auto manager = NGLRenderManager::create();
    auto parent = nMake<NGLSceneObject>();
    parent->initWithRenderManager(manager);
    auto forward = NMutableArray::array(), backward = NMutableArray::array();
    std::vector<NSmartPtr<NGLSceneObject>> children;
    for (size_t i = 0; i < kChildren; ++i) {
        children.push_back(nMake<NGLSceneObject>());
        children.back()->initWithRenderManager(manager);
        forward->addObject(children.back());
    }
    // The test decrements after comparing, so the unsigned index runs from 999 down to 0 and stops
    // without wrapping into the body.
    for (size_t i = kChildren; i-- > 0;)
        backward->addObject(children[i]);
    // Reversing the list each time makes the diff remove and add every child.
    bool reversed = false;
    int64_t iteration = 0;
    // The flag flips before the request, so the first call installs the backward list on a parent
    // that has no children yet; later calls swap one full order for the other.
    auto change = [&] {
        reversed = !reversed;
        manager->requestPropertyChange(parent, reversed ? backward : forward, NGLSceneObject::kChildrenKey);
        manager->flushMainThreadTransactions();
        manager->stepTransactions();
        // The counter carries on from the benchmark loop into the 200 timed runs below, so those
        // runs include at most one of these run loop turns.
        if (++iteration % 256 == 0)
            NMainThreadLoop::mainRunLoop()->runForInterval(0.00001);
    };
    for (auto _ : state)
        change();

    std::vector<PlainNode> nodes(kChildren);
    std::vector<PlainNode*> plainChildren;
    PlainNode plainParent;
    bool plainReversed = false;
    double plain = secondsPerRun(
        [&] {
            plainReversed = !plainReversed;
            plainListChange(plainChildren, nodes, plainParent, plainReversed);
            benchmark::DoNotOptimize(plainChildren.data());
        },
        2000);
    double engine = secondsPerRun(change, 200);
    state.counters["overhead_ratio"] = engine / plain;
    // Shutdown has to follow the last use of change, which still sends requests through the
    // manager.
    manager->shutdown();
    NMainThreadLoop::mainRunLoop()->runForInterval(0.00001);
}
BENCHMARK(BM_ChildListChange);

// ---- Preparation pass

struct PlainObject {
    NGLMatrix4 local;
    NGLMatrix4 world;
    size_t parent; // index of the parent, or npos for the root's children
};

// One forward pass is enough only because a parent sits before its children in the vector, so its
// world matrix is already current when a child reads it.
void plainPrepare(std::vector<PlainObject>& objects)
{
    const NGLMatrix4 identity = NGLMatrix4::identity();
    for (PlainObject& object : objects) {
        // SIZE_MAX marks the root entry itself, which is multiplied by identity; the root's direct
        // children store index 0.
        const NGLMatrix4& parentWorld = object.parent == SIZE_MAX ? identity : objects[object.parent].world;
        object.world = NGLMatrix4::multiply(parentWorld, object.local);
    }
}

void BM_PreparationPass(benchmark::State& state)
{
    // A root with 100 children of 99 children each: 10,000 objects.
    auto root = nMake<NGLSceneObject>();
    // Filled depth first alongside the scene tree, with the same local matrices: the root is entry
    // 0, the first group 1 with leaves 2 to 100, the second group 101. That makes 1 + 100 + 9,900
    // entries.
    std::vector<PlainObject> plain;
    plain.push_back({ someTransform(0), NGLMatrix4::identity(), SIZE_MAX });
    root->m_localMatrix = plain[0].local;
    for (size_t i = 0; i < 100; ++i) {
        auto group = nMake<NGLSceneObject>();
        group->m_localMatrix = someTransform(plain.size());
        // Read before the push, so it is the index the group is about to receive and its leaves
        // can refer to it.
        size_t groupIndex = plain.size();
        plain.push_back({ group->m_localMatrix, NGLMatrix4::identity(), 0 });
        for (size_t j = 0; j < 99; ++j) {
            auto leaf = nMake<NGLSceneObject>();
            leaf->m_localMatrix = someTransform(plain.size());
            plain.push_back({ leaf->m_localMatrix, NGLMatrix4::identity(), groupIndex });
            group->addChildNow(leaf);
        }
        root->addChildNow(group);
    }
    auto info = NGLPrepareInfo::create(
        NGLMatrix4::identity(), NGLMatrix4::identity(), NGLMatrix4::identity(), {}, {}, false, false, {}, 0, 1);
    auto pass = [&] {
        root->prepare(info);
        benchmark::DoNotOptimize(root.get());
    };
    for (auto _ : state)
        pass();
    double reference = secondsPerRun(
        [&] {
            plainPrepare(plain);
            benchmark::DoNotOptimize(plain.data());
        },
        200);
    double engine = secondsPerRun(pass, 50);
    state.counters["overhead_ratio"] = engine / reference;
    state.SetItemsProcessed(state.iterations() * int64_t(plain.size()));
}
BENCHMARK(BM_PreparationPass)->Unit(benchmark::kMicrosecond);

void BM_PlainMatrixLoopReference(benchmark::State& state)
{
    std::vector<PlainObject> plain;
    plain.push_back({ someTransform(0), NGLMatrix4::identity(), SIZE_MAX });
    // This layout is breadth first: entries 1 to 100 are groups under the root, and leaves follow
    // in runs of 99. Entry 199 gives 1 + 98 / 99 = 1, entry 200 gives 1 + 99 / 99 = 2, and the
    // last, 9999, gives 100, so parents still come first.
    for (size_t i = 1; i < 10000; ++i)
        plain.push_back({ someTransform(i), NGLMatrix4::identity(), i < 101 ? 0 : 1 + (i - 101) / 99 });
    for (auto _ : state) {
        plainPrepare(plain);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(plain.size()));
}
BENCHMARK(BM_PlainMatrixLoopReference)->Unit(benchmark::kMicrosecond);

} // namespace
