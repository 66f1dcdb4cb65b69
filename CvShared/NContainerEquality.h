// Equality of nested containers over shared items: a parsed property list may hold one container in
// many places (a DAG), which makes plain recursive comparison exponential in its depth.
#pragma once

class NObject;

// Compares `a` and `b` (two containers of one kind, already found to have the same count) with
// compareItems, which compares their items. While an outermost comparison runs on this thread, the
// answer for each pair of containers of which one is held more than once is kept, so each such pair is
// compared once; pairs of containers held once cannot repeat unless a shared pair above them does.
bool NCompareContainers(const NObject* a, const NObject* b, bool (*compareItems)(const NObject* a, const NObject* b));
