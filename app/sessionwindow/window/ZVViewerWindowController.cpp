#include "app/sessionwindow/window/ZVViewerWindowController.h"

#include "CvShared/core/NLogger.h"
#include "app/sessionwindow/window/ZVCocoaViewer.h"
#include "app/sessionwindow/window/ZVViewerLockMessageRequester.h"
#include "viewer/ZVGLViewRenderer.h"
// clang-format off
#include "ui-platform/CvQtBridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
// clang-format on

namespace {

constexpr const char kTag[] = "ViewerWindow";

NRect rulesRect(const QRect& rect)
{
    const double height = ZVViewerWindowController::primaryScreenHeight();
    QScreen* primary = QGuiApplication::primaryScreen();
    const double top = primary != nullptr ? primary->geometry().top() : 0;
    return { double(rect.x()), height - (double(rect.y()) - top) - double(rect.height()), double(rect.width()),
        double(rect.height()) };
}

QRect qtRect(const NRect& rect)
{
    const double height = ZVViewerWindowController::primaryScreenHeight();
    QScreen* primary = QGuiApplication::primaryScreen();
    const double top = primary != nullptr ? primary->geometry().top() : 0;
    return QRect(int(std::lround(rect.x)), int(std::lround(top + height - rect.y - rect.height)),
        int(std::lround(rect.width)), int(std::lround(rect.height)));
}

} // namespace

// ---- the window

ZVViewerWindow::ZVViewerWindow(ZVViewerWindowController* controller)
    : m_controller(controller)
{
    setObjectName(QStringLiteral("ZVViewerWindow"));
    setAttribute(Qt::WA_DeleteOnClose, false);
}

ZVViewerWindow* ZVViewerWindow::keyWindow()
{
    return dynamic_cast<ZVViewerWindow*>(QApplication::activeWindow());
}

std::vector<ZVViewerWindow*> ZVViewerWindow::shownWindows()
{
    std::vector<ZVViewerWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<ZVViewerWindow*>(widget); window != nullptr && window->isVisible())
            windows.push_back(window);
    return windows;
}

QMenu* ZVViewerWindow::sessionMenu(QPointer<QMenu>& menu, const char* property)
{
    if (menu == nullptr) {
        menu = new QMenu(this);
        setProperty(property, QVariant::fromValue(menu.data()));
    }
    return menu;
}

QMenu* ZVViewerWindow::viewMenu()
{
    return sessionMenu(m_viewMenu, "zvViewMenu");
}

QMenu* ZVViewerWindow::actionsMenu()
{
    return sessionMenu(m_actionsMenu, "zvActionsMenu");
}

void ZVViewerWindow::toggleFullScreen()
{
    if (m_controller != nullptr)
        m_controller->setFullscreen(!m_controller->isFullscreen());
}

void ZVViewerWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_controller != nullptr)
        m_controller->windowResized();
}

void ZVViewerWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_controller != nullptr)
        m_controller->windowMoved();
}

void ZVViewerWindow::closeEvent(QCloseEvent* event)
{
    // The window manager's close button asks; closing the session's other windows does not.
    if (m_controller != nullptr && event->spontaneous() && !m_controller->shouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (ZVViewerWindowController* controller = m_controller) {
        m_controller = nullptr;
        controller->windowWillClose();
    }
}

void ZVViewerWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (m_controller == nullptr)
        return;
    if (event->type() == QEvent::WindowStateChange)
        m_controller->windowStateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState(), windowState());
    else if (event->type() == QEvent::ActivationChange)
        m_controller->windowActivationChanged(isActiveWindow());
}

bool ZVViewerWindow::event(QEvent* event)
{
    if (event->type() == QEvent::InputMethod && m_controller != nullptr)
        m_controller->composingText(static_cast<QInputMethodEvent*>(event)->preeditString());
    // Qt makes the native window again when the GL view comes in: the new one gets the proportions once Qt has
    // given it its own hints.
    if (event->type() == QEvent::WinIdChange && m_controller != nullptr)
        QTimer::singleShot(0, this, [this] {
            if (m_controller != nullptr)
                m_controller->windowIdChanged();
        });
    const bool handled = QMainWindow::event(event);
    // The menu bar fills in after the window is shown: the view keeps its size.
    if (event->type() == QEvent::LayoutRequest && m_controller != nullptr)
        m_controller->applyKeptContentSize();
    return handled;
}

// ---- the controller

ZVViewerWindowController::ZVViewerWindowController(ZVCocoaViewer* viewer, const NRect& initialContentRect)
    : m_viewer(viewer)
    , m_initialContentRect(initialContentRect)
{
    NLog(kTag, nullptr, kNLogDebug, "init.");
    m_window = new ZVViewerWindow(this);
    m_toolbarController = std::make_unique<ZVViewerToolbarController>([this](const NString* action, NObject* param) {
        if (m_viewer != nullptr)
            m_viewer->performAction(action, param);
    });
    // Filled by the toolbar's model; hidden while it holds nothing, so that the view keeps the whole content.
    m_toolbar = m_toolbarController->toolbar();
    m_toolbar->hide();
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_window->setMinimumSize(
        int(ZVViewerWindowRules::kMinimumContentWidth), int(ZVViewerWindowRules::kMinimumContentHeight));
    m_window->setGeometry(qtRect(initialContentRect));
    m_aspectHints = std::make_unique<ZVViewerWindowAspectHints>(m_window);
    storeCurrentWindowState();
}

ZVViewerWindowController::~ZVViewerWindowController()
{
    cleanup();
}

void ZVViewerWindowController::createRendererView(ZVGLViewRenderer* renderer, bool isPlayer)
{
    (void)isPlayer;
    std::string error;
    std::unique_ptr<ZVViewerRendererViewOpenGL> view
        = ZVViewerRendererViewOpenGL::create(m_window, this, renderer, &error);
    if (view == nullptr || !error.empty()) {
        NLog(kTag, nullptr, kNLogWarn, "OpenGL renderer init failed, stopping.");
        if (m_viewer != nullptr)
            m_viewer->rendererViewError(NString::stringWithStdString(error.empty() ? "no view" : error));
        return;
    }
    m_view = view.release();
    m_window->setCentralWidget(m_view);
}

void ZVViewerWindowController::cleanup()
{
    if (m_window == nullptr)
        return;
    m_window->detach();
    if (m_playerPanel != nullptr && m_view != nullptr && m_view->renderer() != nullptr)
        m_view->renderer()->setPanel(nullptr);
    m_playerPanel = nullptr;
    if (m_view != nullptr)
        m_view->cleanup();
    m_aspectHints.reset();
    ZVViewerWindow* window = m_window;
    m_window = nullptr;
    window->hide();
    window->deleteLater();
}

bool ZVViewerWindowController::isFullscreen() const
{
    return m_window != nullptr && (m_fullscreen || m_window->isFullScreen());
}

bool ZVViewerWindowController::isMinimised() const
{
    return m_window != nullptr && m_window->isMinimized();
}

// ---- frames

double ZVViewerWindowController::primaryScreenHeight()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? double(primary->geometry().height()) : 768.0;
}

NRect ZVViewerWindowController::primaryVisibleArea()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? rulesRect(primary->availableGeometry()) : NRect { 0, 0, 1024, 768 };
}

std::vector<NRect> ZVViewerWindowController::screenRects()
{
    std::vector<NRect> rects;
    for (QScreen* screen : QGuiApplication::screens())
        rects.push_back(rulesRect(screen->geometry()));
    return rects;
}

NRect ZVViewerWindowController::frameInRules() const
{
    return m_window != nullptr ? rulesRect(m_window->geometry()) : NRect {};
}

NSize ZVViewerWindowController::contentSize() const
{
    if (m_view != nullptr)
        return { double(m_view->width()), double(m_view->height()) };
    return m_window != nullptr ? NSize { double(m_window->width()), double(m_window->height()) } : NSize {};
}

NSize ZVViewerWindowController::barsSize()
{
    if (m_window == nullptr)
        return {};
    layOut();
    const NSize content = contentSize();
    return { std::max(0.0, double(m_window->width()) - content.width),
        std::max(0.0, double(m_window->height()) - content.height) };
}

NSmartPtr<NMutableDictionary> ZVViewerWindowController::windowState() const
{
    return ZVViewerWindowRules::windowStateDictionary(
        m_currentWindowFrame, m_currentContentSize, primaryScreenHeight());
}

void ZVViewerWindowController::storeCurrentWindowState()
{
    if (m_window == nullptr)
        return;
    m_currentWindowFrame = frameInRules();
    // A size the window takes before it shows is laid out here: the content stored is the view's, not the window's.
    layOut();
    m_currentContentSize = contentSize();
}

void ZVViewerWindowController::setFrame(const NRect& frame, bool isDefault)
{
    if (m_window == nullptr)
        return;
    QRect rect = qtRect(frame);
    m_window->setGeometry(rect);
    layOut();
    if (isDefault) {
        // A default frame is the view's own size: the window's bars (the menu bar, a shown toolbar) come on top of
        // it; a stored frame is the window's and already holds them.
        const NSize content = contentSize();
        if (!m_fullscreen)
            rect.setSize(QSize(rect.width() + int(std::lround(frame.width - content.width)),
                rect.height() + int(std::lround(frame.height - content.height))));
        if (QScreen* primary = QGuiApplication::primaryScreen())
            rect.moveCenter(primary->availableGeometry().center());
        m_window->setGeometry(rect);
        layOut();
    }
    storeCurrentWindowState();
}

void ZVViewerWindowController::cascade()
{
    if (m_window == nullptr || isFullscreen())
        return;
    std::vector<NRect> others;
    for (ZVViewerWindow* window : ZVViewerWindow::shownWindows())
        if (window != m_window)
            others.push_back(rulesRect(window->geometry()));
    const NRect frame = frameInRules();
    const NRect placed = ZVViewerWindowRules::cascadedFrame(frame, others, primaryVisibleArea());
    if (placed.x == frame.x && placed.y == frame.y)
        return;
    NLog(kTag, nullptr, kNLogDebug, "cascading the window to %.0f:%.0f.", placed.x, placed.y);
    m_window->setGeometry(qtRect(placed));
    storeCurrentWindowState();
}

void ZVViewerWindowController::layOut()
{
    // Nothing lays out a window before it is shown: the view's size is wanted before that, for the first fit, the
    // proportions and the initial scale.
    if (m_window == nullptr || m_window->isVisible())
        return;
    m_window->ensurePolished();
    if (QLayout* layout = m_window->layout()) {
        layout->invalidate();
        layout->activate();
    }
}

void ZVViewerWindowController::keepContentSize(const NSize& content)
{
    if (m_window == nullptr || isFullscreen())
        return;
    m_keptContentSize = content;
    m_keptWindowSize = m_window->size();
    applyKeptContentSize();
}

void ZVViewerWindowController::applyKeptContentSize()
{
    if (!m_keptContentSize || m_window == nullptr || m_view == nullptr)
        return;
    // A size the user or the window manager gave the window ends it.
    if (isFullscreen() || m_window->size() != m_keptWindowSize) {
        m_keptContentSize.reset();
        return;
    }
    const NSize now = contentSize();
    const NSize wanted = *m_keptContentSize;
    if (std::fabs(now.width - wanted.width) < 1 && std::fabs(now.height - wanted.height) < 1)
        return;
    NLog(kTag, nullptr, kNLogDebug, "keeping the content at %.0f x %.0f beside the window's bars.", wanted.width,
        wanted.height);
    m_keptWindowSize = QSize(m_window->width() + int(std::lround(wanted.width - now.width)),
        m_window->height() + int(std::lround(wanted.height - now.height)));
    (void)resizeWindowWithContentSize(wanted.width, wanted.height, true);
    m_keptWindowSize = m_window->size();
}

// ---- title

void ZVViewerWindowController::setWindowTitle(const std::string& title)
{
    m_title = title;
}

void ZVViewerWindowController::setWindowTitleFor(
    const std::string& name, const std::string& protocol, const std::optional<std::string>& extra, int64_t number)
{
    setWindowTitle(ZVViewerWindowRules::windowTitle(name, protocol, number, extra));
    if (isFullscreen() && m_window != nullptr) {
        // The full-screen transition settles first; the window may be gone by then, the controller with it.
        QPointer<ZVViewerWindow> window = m_window;
        const QString title = QString::fromStdString(m_title);
        QTimer::singleShot(200, m_window, [window, title] {
            if (window != nullptr)
                window->setWindowTitle(title);
        });
        return;
    }
    updateWindowTitle();
}

void ZVViewerWindowController::updateWindowTitle()
{
    if (m_window != nullptr)
        m_window->setWindowTitle(QString::fromStdString(m_title));
}

// ---- toolbar

void ZVViewerWindowController::setToolbarModel(NDictionary* model)
{
    if (m_window == nullptr || !m_toolbarController->setModel(model))
        return;
    QToolBar* current = m_toolbarController->toolbar();
    if (current != m_toolbar) {
        if (m_toolbar != nullptr) {
            m_window->removeToolBar(m_toolbar);
            m_toolbar->deleteLater();
        }
        m_toolbar = current;
        m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    }
    const bool shown = !m_toolbarController->items().empty();
    if (m_fullscreen)
        m_toolbarWasVisible = shown;
    else
        m_toolbar->setVisible(shown);
}

// ---- full screen

void ZVViewerWindowController::setFullscreen(bool on)
{
    // Also leaves a full screen the window manager gave the window.
    if (m_window == nullptr || on == isFullscreen())
        return;
    if (on) {
        NLog(kTag, nullptr, kNLogDebug, "willEnterFullscreen: disabling aspect resize.");
        m_fullscreen = true;
        m_frameBeforeFullscreen = m_window->geometry();
        updateAspectHints();
        m_toolbarWasVisible = m_toolbar->isVisible();
        m_toolbar->hide();
        if (m_view != nullptr)
            m_view->setFullscreenMode(true);
        m_window->showFullScreen();
        return;
    }
    NLog(kTag, nullptr, kNLogDebug, "didExitFullscreen.");
    // Only a full screen entered here hid the toolbar; leaving may already clear the flag.
    const bool hidToolbar = m_fullscreen;
    m_window->showNormal();
    m_fullscreen = false;
    if (hidToolbar)
        m_toolbar->setVisible(m_toolbarWasVisible);
    if (m_view != nullptr)
        m_view->setFullscreenMode(false);
    // The proportions go to the manager with the bars the window has again, before it restores the frame: laid
    // out now, not once the event loop comes to it.
    if (QLayout* layout = m_window->layout())
        layout->activate();
    updateAspectHints();
    if (hidToolbar && m_frameBeforeFullscreen.isValid())
        m_window->setGeometry(m_frameBeforeFullscreen);
}

void ZVViewerWindowController::windowStateChanged(Qt::WindowStates old, Qt::WindowStates now)
{
    if ((old & Qt::WindowFullScreen) != 0 && (now & Qt::WindowFullScreen) == 0 && m_fullscreen) {
        m_fullscreen = false;
        storeCurrentWindowState();
    }
    if (((old ^ now) & Qt::WindowFullScreen) != 0)
        updateAspectHints();
    const bool wasMinimised = (old & Qt::WindowMinimized) != 0;
    const bool isMinimised = (now & Qt::WindowMinimized) != 0;
    if (m_viewer == nullptr || wasMinimised == isMinimised)
        return;
    if (isMinimised)
        m_viewer->windowHidden();
    else
        m_viewer->windowShown();
}

void ZVViewerWindowController::windowActivationChanged(bool active)
{
    if (m_viewer == nullptr)
        return;
    if (active)
        m_viewer->windowActivatedBy(this);
    else
        m_viewer->windowDeactivated();
}

// ---- aspect and sizes

void ZVViewerWindowController::applyMinimumSize(const NSize& size)
{
    if (m_window != nullptr)
        m_window->setMinimumSize(int(size.width), int(size.height));
}

void ZVViewerWindowController::updateAspectHints()
{
    if (m_window == nullptr || m_aspectHints == nullptr)
        return;
    const bool on = m_aspectRatio > 0 && !m_viewAutofitted && !isFullscreen();
    // The manager reads the bars with the proportions when it maps the window, and the hints may be written before
    // the window shows (its first resize comes then): the window is laid out first, so that the bars are known
    // whichever of the first frame, the stored frame and the showing comes first.
    QSize extra(0, 0);
    if (m_view != nullptr) {
        layOut();
        extra = m_window->size() - m_view->size();
    }
    m_aspectHints->set(on ? ZVViewerWindowRules::aspectHintFraction(m_aspectRatio) : std::nullopt, extra);
}

void ZVViewerWindowController::setContentAspectRatio(float ratio)
{
    if (!ZVViewerWindowRules::takesAspectRatio(m_aspectRatio, ratio, isFullscreen(), false))
        return;
    m_aspectRatio = ratio;
    updateAspectHints();
    if (ratio == 0) {
        NLog(kTag, nullptr, kNLogDebug, "disabling aspect resize.");
        return;
    }
    const NSize minimum = ZVViewerWindowRules::minimumContentSize(ratio);
    NLog(kTag, nullptr, kNLogDebug, "setting contentAspectRatio to %f, contentMinSize to %.0f x %.0f.", double(ratio),
        minimum.width, minimum.height);
    applyMinimumSize(minimum);
}

void ZVViewerWindowController::resizeWindowWithAspect()
{
    resizeWithAspect(false);
}

void ZVViewerWindowController::resizeWindowWithAspectForceFit()
{
    resizeWithAspect(true);
}

void ZVViewerWindowController::resizeWithAspect(bool forceFit)
{
    NLog(kTag, nullptr, kNLogDebug,
        forceFit ? "resizeWindowWithAspectFF, aspect ratio: %f." : "resizeWindowWithAspect, aspect ratio: %f.",
        double(m_aspectRatio));
    if (m_aspectRatio == 0 || isFullscreen() || m_viewAutofitted)
        return;
    const NSize content = contentSize();
    (void)resizeWindowWithContentSize(content.width, std::round(content.width / double(m_aspectRatio)), forceFit);
}

bool ZVViewerWindowController::resizeWindowWithContentSize(double width, double height, bool forceFit)
{
    if (m_window == nullptr || isFullscreen())
        return false;
    const QSize minimum = m_window->minimumSize();
    width = std::max(width, double(minimum.width()));
    height = std::max(height, double(minimum.height()));
    NLog(kTag, nullptr, kNLogDebug, "resizing window content to %f x %f.", width, height);
    // The view's extra around it (a shown toolbar) stays; the top edge stays where it is.
    const NSize content = contentSize();
    const double extraWidth = double(m_window->width()) - content.width;
    const double extraHeight = double(m_window->height()) - content.height;
    NRect frame = frameInRules();
    const double newHeight = height + extraHeight;
    frame.y -= newHeight - frame.height;
    frame.width = width + extraWidth;
    frame.height = newHeight;
    bool kept = true;
    if (!forceFit) {
        const NRect fitted = ZVViewerWindowRules::ensureWindowFrame(frame, primaryVisibleArea());
        kept = fitted.width == frame.width && fitted.height == frame.height;
        if (!kept)
            NLog(kTag, nullptr, kNLogDebug, "window is too large, should disable aspect resize");
        frame = fitted;
    }
    m_correcting = true;
    m_window->setGeometry(qtRect(frame));
    m_correcting = false;
    return kept;
}

void ZVViewerWindowController::setViewAutofitted()
{
    NLog(kTag, nullptr, kNLogDebug, "view become autofitted, disabling aspect resize.");
    m_viewAutofitted = true;
    updateAspectHints();
    if (m_view != nullptr)
        m_view->setViewAutofitted();
}

void ZVViewerWindowController::setViewerSize(double width, double height)
{
    if (std::optional<NIntSize> size = m_sizeReporter.report(width, height)) {
        NLog(kTag, nullptr, kNLogDebug, "setViewerSize: %lld x %lld.", static_cast<long long>(size->width),
            static_cast<long long>(size->height));
        if (m_viewer != nullptr)
            m_viewer->setSize(size->width, size->height);
    }
}

void ZVViewerWindowController::windowResized()
{
    if (m_window == nullptr)
        return;
    const bool fullscreen = isFullscreen() || m_window->isFullScreen();
    // Window managers that ignore the proportions get the size corrected here.
    if (!fullscreen && !m_correcting && !m_viewAutofitted && m_aspectRatio > 0 && m_presented && m_view != nullptr
        && !m_window->isMaximized()) {
        const NSize content = contentSize();
        const QSize minimum = m_window->minimumSize();
        const NSize fitted = ZVViewerWindowRules::contentSizeWithAspect(
            content, m_aspectRatio, { double(minimum.width()), double(minimum.height()) });
        if (std::fabs(fitted.width - content.width) > 1 || std::fabs(fitted.height - content.height) > 1) {
            m_correcting = true;
            m_window->resize(m_window->width() + int(fitted.width - content.width),
                m_window->height() + int(fitted.height - content.height));
            m_correcting = false;
        }
    }
    if (!fullscreen && !m_window->isMinimized())
        storeCurrentWindowState();
    // A toolbar shown or hidden changes what the manager takes off before comparing proportions.
    if (!fullscreen)
        updateAspectHints();
    if (m_viewAutofitted) {
        const NSize content = contentSize();
        setViewerSize(content.width, content.height);
    }
    if (m_view != nullptr)
        m_view->updateRendererFrame();
}

void ZVViewerWindowController::windowIdChanged()
{
    updateAspectHints();
}

void ZVViewerWindowController::windowMoved()
{
    if (m_window != nullptr && !isFullscreen() && !m_window->isFullScreen() && !m_window->isMinimized())
        storeCurrentWindowState();
}

// ---- closing

bool ZVViewerWindowController::shouldClose()
{
    NLog(kTag, nullptr, kNLogDebug, "windowShouldClose.");
    if (m_viewer == nullptr)
        return true;
    const int32_t reason = m_viewer->shouldConfirmClose();
    NLog(kTag, nullptr, kNLogDebug, "denial reason: %d.", reason);
    std::optional<ZVViewerWindowRules::CloseAlert> alert = ZVViewerWindowRules::closeAlert(reason);
    if (!alert)
        return true;
    QMessageBox box(m_window);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(NLocalizedQString(alert->title, alert->titleComment));
    box.setText(NLocalizedQString(alert->title, alert->titleComment));
    box.setInformativeText(NLocalizedQString(alert->message, alert->messageComment));
    QPushButton* closeButton = box.addButton(NLocalizedQString("Close", alert->buttonComment), QMessageBox::AcceptRole);
    QPushButton* keepButton
        = box.addButton(NLocalizedQString("Do not close", alert->buttonComment), QMessageBox::RejectRole);
    box.setDefaultButton(closeButton);
    box.setEscapeButton(keepButton);
    box.exec();
    return box.clickedButton() == closeButton;
}

void ZVViewerWindowController::closeWindow()
{
    if (m_window != nullptr)
        m_window->close();
}

void ZVViewerWindowController::requestLockMessage()
{
    if (m_window == nullptr)
        return;
    auto* requester = new ZVViewerLockMessageRequester(m_window);
    requester->setAttribute(Qt::WA_DeleteOnClose);
    requester->setWindowModality(Qt::WindowModal);
    QPointer<ZVViewerWindow> window = m_window;
    QObject::connect(requester, &QDialog::finished, requester, [this, window, requester](int result) {
        // The window (and this controller with it) may have gone while the prompt was up.
        if (window == nullptr || m_viewer == nullptr)
            return;
        if (result != QDialog::Accepted) {
            NLog(kTag, nullptr, kNLogDebug, "requester: canceled.");
            m_viewer->cancelLockRequest();
            return;
        }
        NLog(kTag, nullptr, kNLogDebug, "requester: message ready.");
        m_viewer->lockScreen(NString::stringWithStdString(requester->message()));
    });
    requester->open();
}

void ZVViewerWindowController::windowWillClose()
{
    NLog(kTag, nullptr, kNLogDebug, "windowWillClose.");
    if (m_viewer != nullptr)
        m_viewer->windowClosed(this);
}

// ---- the viewer's side of the view

void ZVViewerWindowController::setZoomControlStates(bool oneToOneEnabled, bool fitEnabled)
{
    if (m_viewer != nullptr)
        m_viewer->setZoomControlStates(oneToOneEnabled, fitEnabled);
}

bool ZVViewerWindowController::providesResizeHints()
{
    return m_viewer != nullptr && m_viewer->isViewResizeable();
}

void ZVViewerWindowController::copyConnectionInfo()
{
    if (m_viewer != nullptr)
        m_viewer->copyConnectionInfo();
}

void ZVViewerWindowController::performAction(const char* action)
{
    if (m_viewer != nullptr && action != nullptr)
        m_viewer->performAction(NString::stringWithUTF8String(action), nullptr);
}

void ZVViewerWindowController::showObservingNotifiers()
{
    if (m_viewer != nullptr)
        m_viewer->showObservingNotifier();
}

void ZVViewerWindowController::composingText(const QString& preedit)
{
    if (m_viewer == nullptr)
        return;
    m_viewer->showCombiningString(
        preedit.isEmpty() ? nullptr : NString::stringWithStdString(preedit.toStdString()).get());
}
