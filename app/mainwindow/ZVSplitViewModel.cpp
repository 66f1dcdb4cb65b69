#include "app/mainwindow/ZVSplitViewModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNoDrag = std::numeric_limits<double>::quiet_NaN();

} // namespace

ZVSplitViewModel::ZVSplitViewModel(double leftWidth)
    : m_widthConstant(leftWidth)
    , m_originPosition(kNoDrag)
    , m_prevPosition(kNoDrag)
{
}

double ZVSplitViewModel::roundedPosition(double value)
{
    // Single precision, as the layout engine keeps its constants.
    return double(std::round(float(value)));
}

void ZVSplitViewModel::setLeftViewHidden(bool hidden)
{
    if (hidden == m_leftHidden)
        return;
    m_leftHidden = hidden;
    if (m_delegate)
        m_delegate(hidden);
}

void ZVSplitViewModel::setDividerPosition(double position)
{
    if (m_leftHidden)
        return;
    m_widthConstant = roundedPosition(position);
}

double ZVSplitViewModel::leftWidth(double totalWidth) const
{
    if (m_leftHidden)
        return 0;
    // The required limits win over the wanted width; the right pane's minimum comes first.
    const double most = std::max(kLeftMinWidth, std::min(kLeftMaxWidth, totalWidth - kRightMinWidth));
    return std::clamp(m_widthConstant, kLeftMinWidth, most);
}

double ZVSplitViewModel::minimumWidth() const
{
    return m_leftHidden ? kRightMinWidth : kLeftMinWidth + kRightMinWidth;
}

bool ZVSplitViewModel::hitsDivider(double x, double totalWidth) const
{
    const double divider = leftWidth(totalWidth);
    return x >= divider - kGrabMargin && x <= divider + kGrabMargin;
}

bool ZVSplitViewModel::isDragging() const
{
    return !std::isnan(m_originPosition);
}

void ZVSplitViewModel::mouseDown(double x, double currentLeftWidth)
{
    m_widthConstant = currentLeftWidth;
    m_originPosition = x;
    m_prevPosition = x;
}

void ZVSplitViewModel::mouseDragged(double x)
{
    if (std::isnan(m_prevPosition))
        return;
    m_widthConstant += roundedPosition(x - m_prevPosition);
    m_prevPosition = x;
    const double threshold = kLeftMinWidth - kCollapseDistance;
    if (x < threshold && !m_leftHidden) {
        setLeftViewHidden(true);
    } else if (x > threshold && m_leftHidden) {
        setLeftViewHidden(false);
        m_widthConstant = kLeftMinWidth;
    }
}

void ZVSplitViewModel::mouseUp(double currentLeftWidth)
{
    m_widthConstant = currentLeftWidth > kLeftMinWidth ? currentLeftWidth : kLeftMinWidth;
    m_originPosition = kNoDrag;
    m_prevPosition = kNoDrag;
}
