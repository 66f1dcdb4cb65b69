// The remote proportions given to an X11 window manager as the min/max aspect of the window's WM_NORMAL_HINTS, so
// that the user's resizes keep them. Qt rewrites that property whenever it changes a size constraint, so the
// aspect is written again each time the property changes without it. Nothing happens on other platforms.
#pragma once

#include "app/sessionwindow/window/ZVViewerWindowRules.h"
// clang-format off
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <optional>
// clang-format on

class ZVViewerWindowAspectHints {
public:
    explicit ZVViewerWindowAspectHints(QWidget* window);
    ~ZVViewerWindowAspectHints();
    ZVViewerWindowAspectHints(const ZVViewerWindowAspectHints&) = delete;
    ZVViewerWindowAspectHints& operator=(const ZVViewerWindowAspectHints&) = delete;

    // The content's fraction, none to clear it; extra is what the window holds besides the content (a toolbar),
    // given to the manager as the base size it takes off before comparing the proportions.
    void set(std::optional<ZVViewerWindowRules::AspectFraction> fraction, const QSize& extra);
    // Writes the hints again when the window's property lost them.
    void apply();
    QWidget* window() const { return m_window; }

private:
    QPointer<QWidget> m_window;
    std::optional<ZVViewerWindowRules::AspectFraction> m_fraction;
    QSize m_extra;
};
