// Equality of nested containers over shared items: a parsed property list may hold one container in
// many places (a DAG), which makes plain recursive comparison exponential in its depth.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

namespace NContainerEqualityDetail {

// This thread's comparison state; constant-initialised, so reading it costs no call.
struct State {
    uint32_t depth = 0;
    // The memo holds answers of the comparison running.
    bool remembered = false;
};
extern thread_local constinit State t_state;

bool compareRemembered(const NObject* a, const NObject* b, bool (*compareItems)(const NObject* a, const NObject* b));
void forget();

} // namespace NContainerEqualityDetail

// Compares `a` and `b` (two containers of one kind, already found to have the same count) with
// compareItems, which compares their items. While an outermost comparison runs on this thread, the
// answer for each pair of containers of which one is held more than once is kept, so each such pair is
// compared once; pairs of containers held once cannot repeat unless a shared pair above them does.
template <class CompareItems> bool NCompareContainers(const NObject* a, const NObject* b, CompareItems compareItems)
{
    using namespace NContainerEqualityDetail;
    State& state = t_state;
    // The outermost pair is never met again. Retain counts are read as a hint: a wrong guess costs
    // time, never an answer.
    if (state.depth > 0 && (a->retainCount() > 1 || b->retainCount() > 1))
        return compareRemembered(a, b, +compareItems);
    ++state.depth;
    bool equal = compareItems(a, b);
    if (--state.depth == 0 && state.remembered)
        forget();
    return equal;
}
