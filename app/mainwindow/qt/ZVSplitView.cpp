/*
 * Lays out a left pane, a right pane and a grab strip over their border, and turns mouse drags on
 * the strip into a new left width. The strip passes window x positions to the split view, which
 * hands them to the model and then asks it for the width in relayout(), where the panes' geometry
 * is set. Hiding the left pane goes through the model too, whose delegate shows or hides the
 * widget, lays out again and tells the outside delegate.
 */
#include "app/mainwindow/qt/ZVSplitView.h"

#include <QMouseEvent>
#include <algorithm>

// No drawing of its own: it covers the divider and the 2 points either side, and hands the mouse on.
class ZVSplitViewDivider final : public QWidget {
public:
    explicit ZVSplitViewDivider(ZVSplitView* split)
        : QWidget(split)
        , m_split(split)
    {
        setCursor(Qt::SplitHCursor);
        setObjectName(QStringLiteral("ZVSplitViewDivider"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_split->dividerMousePressed(windowX(event));
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (event->buttons() & Qt::LeftButton)
            m_split->dividerMouseMoved(windowX(event));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_split->dividerMouseReleased();
    }

private:
    // Window coordinates are needed because the strip itself moves during a drag: a position
    // relative to the strip would shift with each relayout and the drag would jitter.
    double windowX(QMouseEvent* event) const { return mapTo(window(), event->position().toPoint()).x(); }

    ZVSplitView* m_split;
};

ZVSplitView::ZVSplitView(QWidget* leftView, QWidget* rightView, QWidget* parent)
    : QWidget(parent)
    , m_model(leftView != nullptr ? std::max<double>(leftView->width(), ZVSplitViewModel::kLeftMinWidth)
                                  : ZVSplitViewModel::kLeftMinWidth)
    , m_divider(nullptr)
{
    setObjectName(QStringLiteral("ZVSplitView"));
    // Visibility changes arrive here from the model, so the widget, the size hint and the layout
    // are already updated when the outside delegate runs. updateGeometry() is needed because
    // minimumSizeHint() depends on whether the left pane is hidden.
    m_model.setDelegate([this](bool) {
        if (m_leftView != nullptr)
            m_leftView->setVisible(!m_model.isLeftViewHidden());
        updateGeometry();
        relayout();
        if (m_delegate)
            m_delegate(this);
    });
    setLeftView(leftView);
    setRightView(rightView);
    // Created after the panes, so the setters above run relayout() without a divider; that is why
    // setRightView() and relayout() test it for null.
    m_divider = new ZVSplitViewDivider(this);
    m_divider->raise();
    relayout();
}

void ZVSplitView::setLeftView(QWidget* view)
{
    if (m_leftView != nullptr && m_leftView != view)
        m_leftView->hide();
    m_leftView = view;
    if (view != nullptr) {
        view->setParent(this);
        view->setVisible(!m_model.isLeftViewHidden());
    }
    relayout();
}

void ZVSplitView::setRightView(QWidget* view)
{
    if (m_rightView == view)
        return;
    // The old pane stays with its owner; only one right pane is shown.
    if (m_rightView != nullptr)
        m_rightView->hide();
    m_rightView = view;
    if (view != nullptr) {
        view->setParent(this);
        view->show();
    }
    if (m_divider != nullptr)
        m_divider->raise();
    relayout();
}

void ZVSplitView::setDividerPosition(double position)
{
    m_model.setDividerPosition(position);
    relayout();
}

void ZVSplitView::setLeftViewHidden(bool hidden)
{
    // No relayout here: the model's delegate does it when the visibility changes.
    m_model.setLeftViewHidden(hidden);
}

int ZVSplitView::leftWidth() const
{
    return int(m_model.leftWidth(width()));
}

void ZVSplitView::dividerMousePressed(double windowX)
{
    // The drag starts from the width on screen, which leftWidth() derives from the current widget
    // width, not from the last position asked for.
    m_model.mouseDown(windowX, leftWidth());
}

void ZVSplitView::dividerMouseMoved(double windowX)
{
    m_model.mouseDragged(windowX);
    relayout();
}

void ZVSplitView::dividerMouseReleased()
{
    m_model.mouseUp(leftWidth());
    relayout();
}

QSize ZVSplitView::minimumSizeHint() const
{
    int rightMinimum = m_rightView != nullptr ? m_rightView->minimumSizeHint().width() : 0;
    rightMinimum = std::max(rightMinimum, m_rightView != nullptr ? m_rightView->minimumWidth() : 0);
    const int left = m_model.isLeftViewHidden() ? 0 : int(ZVSplitViewModel::kLeftMinWidth);
    // The right pane needs the largest of its size hint, its explicit minimum and the model's own
    // minimum. A height of 0 sets no vertical limit.
    return QSize(left + std::max(rightMinimum, int(ZVSplitViewModel::kRightMinWidth)), 0);
}

void ZVSplitView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ZVSplitView::relayout()
{
    const int left = leftWidth();
    if (m_leftView != nullptr && !m_model.isLeftViewHidden())
        m_leftView->setGeometry(0, 0, left, height());
    // The right pane reaches 1 point above the top edge.
    if (m_rightView != nullptr)
        m_rightView->setGeometry(left, -1, std::max(0, width() - left), height() + 1);
    if (m_divider != nullptr) {
        const int margin = int(ZVSplitViewModel::kGrabMargin);
        // The strip is centred on the border: with a margin of 2 and a left width of 200 it covers
        // x 198 to 202, five points.
        m_divider->setGeometry(left - margin, 0, 2 * margin + 1, height());
        m_divider->raise();
    }
}
