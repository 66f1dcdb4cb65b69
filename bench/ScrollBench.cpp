// One scroll-tree frame step with inertia on both axes and a rubber band past an edge, and one queue
// layout of 20 children, each beside a plain loop of the same arithmetic over a std::vector. The ratios
// ScrollTreeStep / PlainScrollStep and QueueLayout20 / PlainQueueLayout20 are the figures to read.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

#include "ngl/NGLRenderManager.h"
#include "ngl/NGLSprite.h"
#include "ngl/widgets/NGLLayouters.h"
#include "ngl/widgets/NGLScrollRenderTree.h"

namespace {

// Each NGL run has a plain twin fed with the same numbers, so sizes, margins, starting offset and
// velocity are written out twice and must be changed in pairs. Setup stays outside the timed
// loops, and the scroll runs put their starting state back at the top of each iteration. Results
// go to DoNotOptimize so that the compiler cannot drop the work. In the NGL runs a render manager
// is created first and shut down last, after the local handle to the tree or box has been cleared.
constexpr float kFrame = 1.0f / 60;

void ScrollTreeStep(benchmark::State& state)
{
    auto manager = NGLRenderManager::create();
    // Requests apply at once: nothing queues up across iterations.
    manager->setRunning(false);
    auto tree = nMake<NGLScrollRenderTree>();
    tree->initWithRenderManager(manager);
    NRect frame { 0, 0, 400, 300 };
    tree->applyFrame(&frame);
    tree->applyContentRect({ 0, 0, 1000, 1000 });
    for (auto _ : state) {
        // Both fields are put back before the step so that iterations start alike. By the plain
        // version's arithmetic x starts past its limit of 800 (1000 - 400 / 2), while y starts
        // well inside.
        tree->m_contentOffset = { 1100, 500 };
        tree->m_velocity = { 2000, 1500 };
        benchmark::DoNotOptimize(tree->stepScroll({ 400, 300 }, kFrame));
    }
    tree = nullptr;
    manager->shutdown();
}
BENCHMARK(ScrollTreeStep);

// The same decay, step and spring-back per axis on plain doubles.
void PlainScrollStep(benchmark::State& state)
{
    std::vector<double> position(2), velocity(2);
    const double origin[2] = { 0, 0 }, size[2] = { 1000, 1000 }, view[2] = { 400, 300 };
    // Traced for x: velocity 2000 decays to 1800, the step is 30 and the position 1130. The limit
    // is 800, so the spring speed is 330 * 6.666 = 2199.8 and the position falls back by 36.7 to
    // about 1093.3. For y the step is 22.5, and 522.5 lies within 150 to 850, so no spring runs
    // and the velocity stays near 1350.
    for (auto _ : state) {
        position = { 1100, 500 };
        velocity = { 2000, 1500 };
        // The inputs are opaque to the optimiser, as the tree's fields are.
        benchmark::DoNotOptimize(position.data());
        benchmark::DoNotOptimize(velocity.data());
        // The two buffers have escaped through DoNotOptimize, and the clobber makes the compiler
        // assume they changed. Without it the constants stored above could be folded into the
        // arithmetic.
        benchmark::ClobberMemory();
        bool moving = false;
        for (size_t axis = 0; axis < 2; ++axis) {
            // The float constant is widened, so the factor is about 0.89999998 rather than the
            // double 0.9.
            velocity[axis] *= double(0.9f);
            double step = velocity[axis] * double(kFrame);
            position[axis] += step;
            // The step has already been applied when the velocity is cleared. At 60 frames a
            // second the cut-off is a decayed velocity of 60 units per second.
            if (std::abs(step) <= 1)
                velocity[axis] = 0;
            // The position is the centre of the view, so half the view's size is kept between it
            // and either edge of the content.
            double half = view[axis] / 2;
            double target = position[axis];
            if (position[axis] - half < origin[axis])
                target = origin[axis] + half;
            else if (position[axis] + half > origin[axis] + size[axis])
                target = origin[axis] + size[axis] - half;
            if (target != position[axis]) {
                // The speed is proportional to the distance, with a floor of about 13 units per
                // second that takes over within roughly 2 units of the target. Without a floor the
                // approach would get ever slower.
                double speed = std::max(std::abs(target - position[axis]) * double(6.666f), 1000 * 0.0130208);
                double moved = speed * double(kFrame);
                // The clamp against the target stops the spring from overshooting and swinging
                // back.
                position[axis] = position[axis] < target ? std::min(target, position[axis] + moved)
                                                         : std::max(target, position[axis] - moved);
                velocity[axis] = 0;
                moving = true;
            }
        }
        benchmark::DoNotOptimize(moving);
        benchmark::DoNotOptimize(position.data());
    }
}
BENCHMARK(PlainScrollStep);

constexpr int kChildren = 20;

void QueueLayout20(benchmark::State& state)
{
    auto manager = NGLRenderManager::create();
    manager->setRunning(false);
    NSmartPtr<NGLSprite> box;
    NGLSprite::create(box, manager);
    NRect frame { 0, 0, 600, 40 };
    box->applyFrame(&frame);
    auto queue = nMake<NGLLayouterQueue>();
    queue->spacing = 4;
    queue->leftMargin = queue->rightMargin = 8;
    box->setLayouter(queue);
    for (int i = 0; i < kChildren; ++i) {
        NSmartPtr<NGLSprite> child;
        NGLSprite::create(child, manager);
        // Widths cycle through 30, 35 and 40. Children 0, 4, 8, 12 and 16 have a minimum width of
        // 20, and child 7 expands.
        NRect f { 0, 0, 30 + double(i % 3) * 5, 24 };
        child->applyFrame(&f);
        child->m_minWidth = i % 4 == 0 ? 20 : 0;
        child->m_expandWidth = i == 7;
        box->addChildNow(child);
    }
    for (auto _ : state) {
        queue->layout(box);
        benchmark::DoNotOptimize(queue->overflowed);
    }
    box = nullptr;
    manager->shutdown();
}
BENCHMARK(QueueLayout20);

// The same two passes over a vector of child records, writing frames into a second vector.
void PlainQueueLayout20(benchmark::State& state)
{
    struct Child {
        double width, height, minWidth;
        bool expands;
    };
    std::vector<Child> children;
    for (int i = 0; i < kChildren; ++i)
        children.push_back({ 30 + double(i % 3) * 5, 24, i % 4 == 0 ? 20.0 : 0.0, i == 7 });
    // Both result vectors get their size once, outside the timed loop, so the loop allocates
    // nothing.
    std::vector<NRect> frames(children.size());
    std::vector<bool> shown(children.size());
    const double width = 600, height = 40, left = 8, right = 8, gap = 4;
    for (auto _ : state) {
        benchmark::DoNotOptimize(children.data());
        benchmark::ClobberMemory();
        double preferred = 0, minimum = 0;
        int expanding = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            // An expanding child adds no width of its own to either sum, but the gap beside it
            // still counts.
            if (children[i].expands) {
                ++expanding;
            } else {
                preferred += std::max(children[i].width, children[i].minWidth);
                minimum += children[i].minWidth > 0 ? children[i].minWidth : children[i].width;
            }
            if (i > 0) {
                preferred += gap;
                minimum += gap;
            }
        }
        double available = width - left - right;
        // With these children the preferred width is 660 plus 19 gaps of 4, or 736, against 600 -
        // 16 = 584 available. The shrinking path is therefore the one measured, and the expanding
        // child's share is clamped to 0.
        bool shrinking = preferred > available;
        double share = expanding > 0 ? std::max(0.0, (available - preferred) / expanding) : 0;
        double x = left;
        for (size_t i = 0; i < children.size(); ++i) {
            const Child& c = children[i];
            double start = i == 0 ? x : x + gap;
            double w = c.width;
            if (shrinking && c.minWidth > 0) {
                // The running total swaps this child's minimum for its full width to see whether
                // that still fits. With a total of 584, a child 35 wide gives 584 - 20 + 35 = 599,
                // so it is held to its minimum of 20.
                if (minimum - c.minWidth + c.width >= available)
                    w = available - minimum + c.minWidth;
                minimum = minimum - c.minWidth + w;
            } else if (c.expands) {
                w = share;
            }
            double y = (height - c.height) / 2;
            x = start + w;
            shown[i] = x <= available + left;
            // Rounding happens on the stored frame and not on x, so truncation does not add up
            // from child to child.
            if (shown[i])
                frames[i] = { std::trunc(start), std::trunc(y), std::trunc(w), std::trunc(c.height) };
        }
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PlainQueueLayout20);

} // namespace
