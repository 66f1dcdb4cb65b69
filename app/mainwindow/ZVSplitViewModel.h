// The geometry of the main window's two panes without the toolkit: a left pane between 200 and 600 points wide,
// a zero-width divider grabbed 2 points either side, a right pane of at least 600 points. Dragging the divider
// far enough to the left hides the left pane, dragging it back shows it again at the minimum width; the delegate
// hears of every real change of visibility, once.
#pragma once

#include <functional>

class ZVSplitViewModel {
public:
    static constexpr double kLeftMinWidth = 200;
    static constexpr double kLeftMaxWidth = 600;
    static constexpr double kRightMinWidth = 600;
    static constexpr double kGrabMargin = 2;
    // A drag this far left of the left pane's minimum width hides it.
    static constexpr double kCollapseDistance = 100;

    explicit ZVSplitViewModel(double leftWidth = kLeftMinWidth);

    // Called with the new hidden state.
    void setDelegate(std::function<void(bool hidden)> delegate) { m_delegate = std::move(delegate); }

    bool isLeftViewHidden() const { return m_leftHidden; }
    void setLeftViewHidden(bool hidden);
    // Only while the left pane is shown; rounded to a whole number, halves away from zero.
    void setDividerPosition(double position);
    // The wanted width of the left pane; the limits decide where it really lies.
    double widthConstant() const { return m_widthConstant; }
    // The left pane's width in a split view of the given width (0 while hidden).
    double leftWidth(double totalWidth) const;
    // The narrowest split view the limits allow.
    double minimumWidth() const;
    // Whether a window x lies in the divider's grab area.
    bool hitsDivider(double x, double totalWidth) const;

    // The drag, in window x coordinates; the current left width is the laid-out one.
    void mouseDown(double x, double currentLeftWidth);
    void mouseDragged(double x);
    void mouseUp(double currentLeftWidth);
    bool isDragging() const;

    static double roundedPosition(double value);

private:
    double m_widthConstant;
    bool m_leftHidden = false;
    double m_originPosition;
    double m_prevPosition;
    std::function<void(bool)> m_delegate;
};
