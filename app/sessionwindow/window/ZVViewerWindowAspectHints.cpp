#include "app/sessionwindow/window/ZVViewerWindowAspectHints.h"

#include "CvShared/core/NLogger.h"

// clang-format off
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>
// clang-format on

namespace {

xcb_connection_t* x11Connection()
{
    auto* application = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return application != nullptr ? application->connection() : nullptr;
}

// Watches the hints property of every window that keeps proportions.
class HintsWatcher final : public QAbstractNativeEventFilter {
public:
    static HintsWatcher& instance()
    {
        static HintsWatcher* watcher = [] {
            auto* made = new HintsWatcher;
            qGuiApp->installNativeEventFilter(made);
            return made;
        }();
        return *watcher;
    }

    void add(ZVViewerWindowAspectHints* hints)
    {
        if (std::find(m_hints.begin(), m_hints.end(), hints) == m_hints.end())
            m_hints.push_back(hints);
    }
    void remove(ZVViewerWindowAspectHints* hints) { std::erase(m_hints, hints); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        (void)result;
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->atom != XCB_ATOM_WM_NORMAL_HINTS)
            return false;
        // A copy: applying may not change the list, but a window may go while this runs.
        const std::vector<ZVViewerWindowAspectHints*> hints = m_hints;
        for (ZVViewerWindowAspectHints* entry : hints) {
            QWidget* window = entry->window();
            if (window != nullptr && window->testAttribute(Qt::WA_WState_Created)
                && xcb_window_t(window->internalWinId()) == change->window)
                entry->apply();
        }
        return false;
    }

private:
    std::vector<ZVViewerWindowAspectHints*> m_hints;
};

} // namespace

ZVViewerWindowAspectHints::ZVViewerWindowAspectHints(QWidget* window)
    : m_window(window)
{
}

ZVViewerWindowAspectHints::~ZVViewerWindowAspectHints()
{
    if (x11Connection() != nullptr)
        HintsWatcher::instance().remove(this);
}

void ZVViewerWindowAspectHints::set(std::optional<ZVViewerWindowRules::AspectFraction> fraction, const QSize& extra)
{
    if (x11Connection() == nullptr)
        return;
    m_fraction = fraction;
    m_extra = extra.expandedTo(QSize(0, 0));
    HintsWatcher::instance().add(this);
    apply();
}

void ZVViewerWindowAspectHints::apply()
{
    xcb_connection_t* connection = x11Connection();
    // A window not made yet gets its hints when Qt first writes the property.
    if (connection == nullptr || m_window == nullptr || !m_window->testAttribute(Qt::WA_WState_Created)) {
        NLog("ViewerWindow", nullptr, kNLogDebug, "aspect hints wait for the window (%d).", connection != nullptr);
        return;
    }
    const auto window = xcb_window_t(m_window->internalWinId());
    if (window == 0)
        return;
    xcb_size_hints_t hints {};
    xcb_generic_error_t* error = nullptr;
    if (xcb_icccm_get_wm_normal_hints_reply(
            connection, xcb_icccm_get_wm_normal_hints(connection, window), &hints, &error)
        == 0)
        hints = {};
    if (error != nullptr) {
        // The window is going; Qt hears of that on its own.
        std::free(error);
        return;
    }
    const bool hasAspect = (hints.flags & XCB_ICCCM_SIZE_HINT_P_ASPECT) != 0;
    if (!m_fraction) {
        if (!hasAspect)
            return;
        hints.flags &= ~uint32_t(XCB_ICCCM_SIZE_HINT_P_ASPECT);
    } else {
        const bool hasBase = (hints.flags & XCB_ICCCM_SIZE_HINT_BASE_SIZE) != 0;
        const bool noExtra = m_extra.isNull();
        const bool baseRight = noExtra
            ? !hasBase || (hints.base_width == 0 && hints.base_height == 0)
            : hasBase && hints.base_width == m_extra.width() && hints.base_height == m_extra.height();
        if (hasAspect && baseRight && hints.min_aspect_num == m_fraction->numerator
            && hints.min_aspect_den == m_fraction->denominator && hints.max_aspect_num == m_fraction->numerator
            && hints.max_aspect_den == m_fraction->denominator)
            return;
        xcb_icccm_size_hints_set_aspect(
            &hints, m_fraction->numerator, m_fraction->denominator, m_fraction->numerator, m_fraction->denominator);
        // Managers compare the proportions after taking the base size off: the content's, without the toolbar.
        if (!noExtra)
            xcb_icccm_size_hints_set_base_size(&hints, m_extra.width(), m_extra.height());
        else if (hasBase && (hints.base_width != 0 || hints.base_height != 0))
            xcb_icccm_size_hints_set_base_size(&hints, 0, 0);
    }
    if (m_fraction)
        NLog("ViewerWindow", nullptr, kNLogDebug, "aspect hints %d:%d on window 0x%x.", int(m_fraction->numerator),
            int(m_fraction->denominator), unsigned(window));
    else
        NLog("ViewerWindow", nullptr, kNLogDebug, "aspect hints cleared on window 0x%x.", unsigned(window));
    xcb_icccm_set_wm_normal_hints(connection, window, &hints);
    xcb_flush(connection);
}
