// The main window's two panes on Qt: the left pane (the sidebar) within its limits, a divider grabbed 2 points
// either side, and a right pane that fills the rest and can be replaced at any time. The geometry and the drag
// rules are the model's; this widget lays the panes out and feeds it the mouse.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/mainwindow/ZVSplitViewModel.h"

class ZVSplitViewDivider;

class ZVSplitView final : public QWidget {
    Q_OBJECT
public:
    ZVSplitView(QWidget* leftView, QWidget* rightView, QWidget* parent = nullptr);

    // Called once per real change of the left pane's visibility.
    void setDelegate(std::function<void(ZVSplitView*)> delegate) { m_delegate = std::move(delegate); }

    void setLeftView(QWidget* view);
    void setRightView(QWidget* view);
    QWidget* leftView() const { return m_leftView; }
    QWidget* rightView() const { return m_rightView; }
    void setDividerPosition(double position);
    void setLeftViewHidden(bool hidden);
    bool isLeftViewHidden() const { return m_model.isLeftViewHidden(); }
    // The laid-out width of the left pane (0 while hidden).
    int leftWidth() const;
    const ZVSplitViewModel& model() const { return m_model; }

    void dividerMousePressed(double windowX);
    void dividerMouseMoved(double windowX);
    void dividerMouseReleased();

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    ZVSplitViewModel m_model;
    QPointer<QWidget> m_leftView;
    QPointer<QWidget> m_rightView;
    ZVSplitViewDivider* m_divider;
    std::function<void(ZVSplitView*)> m_delegate;
};
