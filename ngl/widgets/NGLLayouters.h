// The layouters a scene object may carry: the box holds margins, spacing and alignment and places
// nothing; the queue lays a row out left to right with shrinking, expanding and overflow; the stack a
// column from the top; same-as-parent gives every child the parent's whole frame. They read children's
// size hints through pending changes and place children only by requests.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "ngl/NGLSceneObject.h"

// A container that reserves room for an overflow item once its row does not fit (the toolbar).
class NGLOverflowItemOwner {
public:
    virtual ~NGLOverflowItemOwner() = default;
    virtual NSize overflowItemSize() = 0;
};

class NGLLayouterBox : public NGLLayouter {
    N_CLASS_NAME(NGLLayouterBox)
public:
    N_QUERY_INTERFACE(NGLLayouter)

    void layout(NGLSceneObject* object) override;
    NGLLayoutMetrics measure(NGLSceneObject* object) override;

    // Queue: 0 centred vertically, 4 top, else bottom. Stack: 0 centred horizontally, 2 right, else left.
    uint32_t alignment = 0;
    double leftMargin = 0;
    double rightMargin = 0;
    double bottomMargin = 0;
    double topMargin = 0;
    float spacing = 0;
    bool hidesOverflow = true;
    // Set by a queue layout in which even the minimum widths did not fit.
    bool overflowed = false;
};

class NGLLayouterQueue : public NGLLayouterBox {
    N_CLASS_NAME(NGLLayouterQueue)
public:
    N_QUERY_INTERFACE(NGLLayouterBox)

    void layout(NGLSceneObject* object) override;
    NGLLayoutMetrics measure(NGLSceneObject* object) override;
};

class NGLLayouterStack : public NGLLayouterBox {
    N_CLASS_NAME(NGLLayouterStack)
public:
    N_QUERY_INTERFACE(NGLLayouterBox)

    void layout(NGLSceneObject* object) override;
    NGLLayoutMetrics measure(NGLSceneObject* object) override;
};

class NGLLayouterSameAsParent : public NGLLayouter {
    N_CLASS_NAME(NGLLayouterSameAsParent)
public:
    N_QUERY_INTERFACE(NGLLayouter)

    void layout(NGLSceneObject* object) override;
    NGLLayoutMetrics measure(NGLSceneObject* object) override;
};
