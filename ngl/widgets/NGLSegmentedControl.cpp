/*
 * Keeps a list of buttons that are also children of the control, so the same order serves layout,
 * hit results and selection. Each button's click handler leads to segmentClicked, which finds the
 * sender's index, clears the other buttons in toggle mode and passes the button and index to the
 * selection handlers. Until setSegmentCount first runs there is no array, and the loops simply see
 * a count of zero.
 */
#include "ngl/widgets/NGLSegmentedControl.h"

#include <cmath>

#include "CvShared/core/NNumber.h"

void NGLSegmentedControl::create(NSmartPtr<NGLSegmentedControl>& control, NGLRenderManager* renderManager)
{
    control = nMake<NGLSegmentedControl>();
    control->initWithRenderManager(renderManager);
}

NGLSegmentedControl::~NGLSegmentedControl()
{
    // A segment kept elsewhere must not call back into the control.
    for (uint64_t i = 0; i < segmentCount(); ++i)
        segmentAt(int64_t(i))->m_clickHandlers.removeTarget(this);
    m_selectionHandlers.removeAll();
    m_segments = nullptr;
}

void NGLSegmentedControl::initWithRenderManager(NGLRenderManager* renderManager)
{
    attachToRenderManager(renderManager);
}

void NGLSegmentedControl::setSegmentCount(uint64_t count)
{
    if (m_segments == nullptr)
        m_segments = NMutableArray::array();
    // Segments leave from the end, so the remaining ones keep their index and state. Each is taken
    // out of the children before the array lets go of it.
    while (m_segments->count() > count) {
        uint64_t last = m_segments->count() - 1;
        if (auto* segment = queryInterfaceAs<NGLSceneObject>(m_segments->rawObjectAtIndex(last)))
            removeChild(segment);
        m_segments->removeObjectAtIndex(last);
    }
    while (m_segments->count() < count) {
        NSmartPtr<NGLButton> segment;
        NGLButton::create(segment, m_renderManager);
        segment->setProperty(NNumber::numberWithBool(m_toggleMode), NGLButton::kToggleModeKey);
        segment->m_clickHandlers.add(this, &NGLSegmentedControl::segmentClicked);
        m_segments->addObject(segment);
        addChild(segment);
    }
}

NSmartPtr<NGLButton> NGLSegmentedControl::segmentAt(int64_t index)
{
    if (m_segments == nullptr || index < 0 || uint64_t(index) >= m_segments->count())
        return nullptr;
    return NSmartPtr<NGLButton>(queryInterfaceAs<NGLButton>(m_segments->rawObjectAtIndex(uint64_t(index))));
}

void NGLSegmentedControl::setToggleMode(bool toggle)
{
    m_toggleMode = toggle;
    for (uint64_t i = 0; i < segmentCount(); ++i)
        segmentAt(int64_t(i))->setToggleMode(toggle);
}

// Selection from code only sets the buttons' state and does not invoke the selection handlers. An
// index out of range leaves the present selection alone.
void NGLSegmentedControl::selectSegment(int64_t index)
{
    if (!m_toggleMode || index < 0 || uint64_t(index) >= segmentCount())
        return;
    for (uint64_t i = 0; i < segmentCount(); ++i)
        segmentAt(int64_t(i))->setSelected(int64_t(i) == index);
}

void NGLSegmentedControl::segmentClicked(NGLControl* control)
{
    int64_t index = -1;
    for (uint64_t i = 0; i < segmentCount(); ++i) {
        if (m_segments->rawObjectAtIndex(i) == control)
            index = int64_t(i);
    }
    // A sender that is not in the array is ignored.
    if (index < 0)
        return;
    NSmartPtr<NGLButton> segment = segmentAt(index);
    if (m_toggleMode) {
        for (uint64_t i = 0; i < segmentCount(); ++i) {
            // The clicked button's own state is left as it is; only the others are cleared.
            if (int64_t(i) != index)
                segmentAt(int64_t(i))->setSelected(false);
        }
    }
    // A handler may release the last outside reference to the control, so this one holds it until
    // invokeAll returns.
    NSmartPtr<NGLSegmentedControl> keep(this);
    m_selectionHandlers.invokeAll(segment.get(), index);
}

NGLLayoutMetrics NGLSegmentedControl::measure()
{
    NGLLayoutMetrics hint = NGLSceneObject::measure();
    double width = 0, height = 0;
    for (uint64_t i = 0; i < segmentCount(); ++i) {
        NIntSize size = segmentAt(int64_t(i))->currentBitmapSizeInPoints();
        width += double(size.width);
        height += double(size.height);
    }
    // The segments' sum is used only where the base reports no width: 40 and 60 give 100.
    if (hint.width == 0)
        hint.width = width;
    if (hint.height == 0)
        hint.height = height;
    return hint;
}

void NGLSegmentedControl::applyFrame(const NRect* frame)
{
    NGLSprite::applyFrame(frame);
    double x = 0;
    // Widths 40, 60 and 50 place the segments at 0, 40 and 100.
    for (uint64_t i = 0; i < segmentCount(); ++i) {
        NSmartPtr<NGLButton> segment = segmentAt(int64_t(i));
        NIntSize size = segment->bitmapSizeInPoints();
        NRect placed { std::trunc(x), 0, double(size.width), double(size.height) };
        segment->applyFrame(&placed);
        x += double(size.width);
    }
}
