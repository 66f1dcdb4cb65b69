/*
 * Places the child sprites of a scene object inside its frame and works out the size hint that the
 * object reports for itself. Measuring combines the children's cached metrics, and layout reads
 * the same cached metrics again with the frame that the object really has, so they must be up to
 * date before either runs. One layouter fills a row from left to right and can shrink or hide
 * children, one stacks them from the top down, one gives them the parent's full size and one
 * leaves them alone. Y grows upwards, so the bottom edge is at 0.
 */
#include "ngl/widgets/NGLLayouters.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ngl/NGLSprite.h"

namespace {

// A snapshot of one child for a single pass. The sprite pointer is raw and relies on the array
// that the caller holds.
struct Child {
    NGLSprite* sprite;
    NGLLayoutMetrics hint;
    bool included;
};

// The object's current children that are sprites, with their size hints and inclusion flags.
std::vector<Child> childrenOf(NGLSceneObject* object, NSmartPtr<NArray>& keep)
{
    std::vector<Child> out;
    // The array is handed to the caller so that it outlives this function and the raw sprite
    // pointers in the result stay usable.
    keep = object->currentChildren();
    for (uint64_t i = 0; keep != nullptr && i < keep->count(); ++i) {
        auto* sprite = queryInterfaceAs<NGLSprite>(keep->rawObjectAtIndex(i));
        if (sprite == nullptr)
            continue;
        out.push_back({ sprite, sprite->cachedMetrics(), sprite->visible() });
    }
    return out;
}

// An object that is not a sprite has no frame and yields a zero size.
NSize frameSizeOf(NGLSceneObject* object)
{
    auto* sprite = queryInterfaceAs<NGLSprite>(object);
    if (sprite == nullptr)
        return {};
    NRect frame = sprite->currentFrame();
    return { frame.width, frame.height };
}

// A hint starts from the object's own flags. The measuring code then adds the children's with a
// logical or, so one expanding child makes the container expand too.
NGLLayoutMetrics flagsOf(NGLSceneObject* object)
{
    NGLLayoutMetrics hint;
    hint.expandWidth = object->m_expandWidth;
    hint.expandHeight = object->m_expandHeight;
    hint.layoutFlag = object->m_layoutFlag;
    return hint;
}

// Only the preferred size goes through the object's limits, and the minimum sizes stay as they
// were summed.
void clampPreferred(NGLSceneObject* object, NGLLayoutMetrics& hint)
{
    std::array<double, 3> size { hint.width, hint.height, hint.depth };
    object->clampSize(size);
    hint.width = size[0];
    hint.height = size[1];
    hint.depth = size[2];
}

void requestFrame(NGLSprite* sprite, double x, double y, double w, double h)
{
    NRect frame { x, y, w, h };
    sprite->setFrame(&frame);
}

} // namespace

// ---- Box

void NGLLayouterBox::layout(NGLSceneObject*)
{
}

NGLLayoutMetrics NGLLayouterBox::measure(NGLSceneObject*)
{
    return {};
}

// ---- Queue

void NGLLayouterQueue::layout(NGLSceneObject* object)
{
    NSize size = frameSizeOf(object);
    NSmartPtr<NArray> keep;
    std::vector<Child> children = childrenOf(object, keep);
    overflowed = false;
    const double gap = double(spacing);
    double preferredSum = 0, minimumSum = 0;
    int64_t expanding = 0;
    // Both lists are indexed like children. Hidden and expanding children keep 0 in them, as they
    // add no fixed width.
    std::vector<double> preferred(children.size()), minimum(children.size());
    bool first = true;
    for (size_t i = 0; i < children.size(); ++i) {
        const Child& c = children[i];
        if (!c.included)
            continue;
        if (c.hint.expandWidth) {
            ++expanding;
        } else {
            preferred[i] = std::max(c.hint.width, c.hint.minWidth);
            // A child without a minimum width cannot shrink, so its preferred width also serves as
            // its minimum.
            minimum[i] = c.hint.minWidth > 0 ? c.hint.minWidth : preferred[i];
            preferredSum += preferred[i];
            minimumSum += minimum[i];
        }
        if (!first) {
            preferredSum += gap;
            minimumSum += gap;
        }
        first = false;
    }
    double available = size.width - leftMargin - rightMargin;
    bool shrinking = false;
    // There are three cases: everything fits, the children fit once shrunk, or even their minimum
    // widths are too wide. In the last case room is set aside for the owner's overflow item and
    // children are taken out of the sums from the end of the row.
    if (preferredSum > available) {
        shrinking = true;
        if (minimumSum > available) {
            NGLOverflowItemOwner* owner = dynamic_cast<NGLOverflowItemOwner*>(object);
            available -= owner != nullptr ? owner->overflowItemSize().width : 0;
            overflowed = true;
            for (size_t k = children.size(); k-- > 0 && minimumSum > available;) {
                const Child& c = children[k];
                if (!c.included)
                    continue;
                if (c.hint.expandWidth) {
                    --expanding;
                } else {
                    preferredSum -= preferred[k];
                    minimumSum -= minimum[k];
                }
                if (k + 1 < children.size()) {
                    preferredSum -= gap;
                    minimumSum -= gap;
                }
            }
            // With some children out of the sums, the rest may fit at their preferred widths, and
            // then no shrinking is needed.
            shrinking = preferredSum > available;
        }
    }
    // Expanding children split what is left equally, and never get less than 0. With 300 available
    // and 180 used, two of them get 60 each.
    double share = expanding > 0 ? std::max(0.0, (available - preferredSum) / double(expanding)) : 0;
    double availableHeight = size.height - bottomMargin - topMargin;
    double x = leftMargin;
    first = true;
    for (const Child& c : children) {
        if (!c.included)
            continue;
        double left = first ? x : x + gap;
        first = false;
        double w = c.hint.width;
        if (shrinking && c.hint.minWidth > 0) {
            // minimumSum now holds the widths already given plus the minimums still to come, so
            // earlier children keep their preferred width first. Take three children of width 40
            // and minimum 20, gap 5 and 100 available: the sum starts at 70 and the widths become
            // 40, 30 and 20, which with two gaps makes 100.
            if (minimumSum - c.hint.minWidth + c.hint.width >= available)
                w = available - minimumSum + c.hint.minWidth;
            minimumSum = minimumSum - c.hint.minWidth + w;
        } else if (c.hint.expandWidth) {
            w = share;
        }
        double h = c.hint.expandHeight ? availableHeight : c.hint.height;
        // Alignment 4 is the top, 0 the middle and other values the bottom. For height 50, margins
        // of 5 and a child of height 20, y is 25, 15 or 5.
        double y = alignment == 4 ? bottomMargin + availableHeight - h
            : alignment == 0      ? bottomMargin + (availableHeight - h) / 2
                                  : bottomMargin;
        x = left + w;
        // Here x is the child's right edge. It moves on even for a hidden child, so the ones after
        // it do not slide into the free space.
        if (x > available + leftMargin && hidesOverflow) {
            c.sprite->setLayoutVisible(false);
            continue;
        }
        // Only the requested frame is cut to whole units. The running x keeps its fraction, so
        // rounding does not add up along the row.
        requestFrame(c.sprite, std::trunc(left), std::trunc(y), std::trunc(w), std::trunc(h));
        // Shows a child again that an earlier, narrower pass had hidden.
        c.sprite->setLayoutVisible(true);
    }
}

NGLLayoutMetrics NGLLayouterQueue::measure(NGLSceneObject* object)
{
    NGLLayoutMetrics hint = flagsOf(object);
    NSmartPtr<NArray> keep;
    bool first = true;
    for (const Child& c : childrenOf(object, keep)) {
        if (!c.included)
            continue;
        double width = c.hint.width + (first ? 0.0 : double(spacing));
        first = false;
        hint.minWidth += c.hint.minWidth > 0 ? c.hint.minWidth : width;
        hint.width += width;
        hint.minHeight = std::max(hint.minHeight, c.hint.minHeight);
        // Along the row widths add up, while the tallest child sets the height.
        hint.height = std::max(hint.height, c.hint.height);
        hint.expandWidth = hint.expandWidth || c.hint.expandWidth;
        hint.expandHeight = hint.expandHeight || c.hint.expandHeight;
    }
    // The limits apply to the content alone, because the margins are added afterwards. Widths 40
    // and 60 with spacing 5 give 105, and side margins of 10 each make it 125.
    clampPreferred(object, hint);
    hint.width += leftMargin + rightMargin;
    hint.minWidth += leftMargin + rightMargin;
    hint.height += bottomMargin + topMargin;
    hint.minHeight += bottomMargin + topMargin;
    return hint;
}

// ---- Stack

void NGLLayouterStack::layout(NGLSceneObject* object)
{
    NSize size = frameSizeOf(object);
    NSmartPtr<NArray> keep;
    std::vector<Child> children = childrenOf(object, keep);
    if (children.empty())
        return;
    int64_t expanding = 0;
    double fixed = 0;
    // Hidden children are not skipped here or in measure(), so they keep their place in the stack.
    for (const Child& c : children) {
        if (c.hint.expandHeight)
            ++expanding;
        else
            fixed += c.hint.height;
    }
    // Expanding children share the height that the fixed ones leave: 100 with 40 fixed gives two
    // of them 30 each.
    double share = expanding > 0 ? (size.height - fixed) / double(expanding) : 0;
    double used = 0;
    for (const Child& c : children) {
        double w = c.hint.expandWidth ? size.width : c.hint.width;
        double h = c.hint.expandHeight ? share : c.hint.height;
        // The first child sits at the top. In a height of 100, children of 30 and 20 get y = 70
        // and y = 50.
        double y = size.height - used - h;
        // Alignment 2 is right, 0 is centred and other values are left.
        double x = alignment == 2 ? size.width - w : alignment == 0 ? (size.width - w) / 2 : 0;
        requestFrame(c.sprite, std::trunc(x), std::trunc(y), std::trunc(w), std::trunc(h));
        used += h;
    }
}

NGLLayoutMetrics NGLLayouterStack::measure(NGLSceneObject* object)
{
    NGLLayoutMetrics hint = flagsOf(object);
    NSmartPtr<NArray> keep;
    for (const Child& c : childrenOf(object, keep)) {
        // The widest child sets the width and the heights add up, without spacing or margins,
        // which matches what layout() places.
        hint.width = std::max(hint.width, c.hint.width);
        hint.height += c.hint.height;
        hint.expandWidth = hint.expandWidth || c.hint.expandWidth;
        hint.expandHeight = hint.expandHeight || c.hint.expandHeight;
    }
    clampPreferred(object, hint);
    return hint;
}

// ---- Same as parent

void NGLLayouterSameAsParent::layout(NGLSceneObject* object)
{
    NSize size = frameSizeOf(object);
    NSmartPtr<NArray> keep;
    // The origin is 0, 0 because a child's frame is relative to its parent. Hidden children are
    // resized as well.
    for (const Child& c : childrenOf(object, keep))
        requestFrame(c.sprite, 0, 0, size.width, size.height);
}

NGLLayoutMetrics NGLLayouterSameAsParent::measure(NGLSceneObject*)
{
    // The children take their size from the parent, so they give no hint back to it, and the
    // object's own expand flags are not reported either.
    return {};
}
