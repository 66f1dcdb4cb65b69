// The windowed viewer over a session without a protocol connection, on Qt's offscreen platform: a window per
// display of a renderer holder with one, two and three frame-buffer layers; closing one window closes the others
// and hands back every display's state once; titles and the close code for several displays; the thumbnail
// composite.
#include <gtest/gtest.h>

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "PrintJobFixtures.h"
#include "SessionFakes.h"
#include "app/sessionwindow/window/ZVCocoaViewer.h"
#include "app/sessionwindow/window/ZVViewerWindowController.h"
#include "app/sessionwindow/window/ZVViewerWindowRules.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"
#include "ngl/imaging/NPixelFormat.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLConnectionInfoPanel.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLViewRenderer.h"
#include "viewer/ZVGLViewRendererHolder.h"
// clang-format off
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabletEvent>
#include <QToolBar>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>
#include "app/sessionwindow/ZVViewerActionsModel.h"
#include "app/sessionwindow/window/ZVViewerLockMessageRequester.h"
#include "app/sessionwindow/window/ZVViewerWindowServices.h"
#include "app/shell/ZVApplication.h"
#include <QMenu>
#include "app/sessionwindow/window/ZVViewerPrintSheetController.h"
// clang-format on

using namespace sessiontest;

namespace {

class ViewerWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "ViewerWindowTest";
        static char* argv[] = { name, nullptr };
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
    }

    void SetUp() override
    {
        takeEvents();
        NAppSettings::setBool(NAppSettings::shared().get(), NSTR("shouldConfirmViewerClose"), false);
        delegate = nMake<RecordingDelegate>();
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeVNC"), NSTR("Office"), NSTR("fake"), nullptr);
        session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), settings.get());
        holder = ZVGLViewRendererHolder::create();
        holder->setDesktopRenderer(false);
    }

    void TearDown() override
    {
        if (viewer != nullptr)
            viewer->cleanup();
        viewer = nullptr;
        QCoreApplication::processEvents();
    }

    // Displays side by side, each its own renderer and window.
    void openDisplays(const std::vector<NIntSize>& sizes)
    {
        int64_t x = 0;
        for (const NIntSize& size : sizes) {
            NSmartPtr<RFBFramebuffer> frameBuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
            frameBuffer->setInternalFormat(kNBitmapFormatBGRA32);
            ASSERT_EQ(frameBuffer->setPhysicalSize(size.width, size.height), 0);
            frameBuffer->setValid(true);
            NSmartPtr<ZVGLFrameBufferLayer> layer = ZVGLFrameBufferLayer::create(frameBuffer);
            layer->setSourceRect({ 0, 0, size.width, size.height });
            layer->setFrame({ x, 0, size.width, size.height });
            holder->addLayer(layer);
            x += size.width;
        }
        holder->setDesktopRect(0, 0, x, sizes.empty() ? 0 : sizes[0].height);
        viewer = ZVCocoaViewer::create(session);
        viewer->setRendererHolder(holder);
        viewer->initialize(false);
        QCoreApplication::processEvents();
    }

    uint64_t closedReports()
    {
        uint64_t count = 0;
        for (const std::string& line : takeEvents())
            count += line.rfind("delegate viewerWindowClosed", 0) == 0 ? 1 : 0;
        return count;
    }

    NSmartPtr<RecordingDelegate> delegate;
    NSmartPtr<ZVServerConnection> session;
    NSmartPtr<ZVGLViewRendererHolder> holder;
    NSmartPtr<ZVCocoaViewer> viewer;
};

TEST_F(ViewerWindowTest, ClosingOneDisplayWindowClosesAllAndReportsEveryStateOnce)
{
    for (size_t displays = 1; displays <= 3; ++displays) {
        SetUp();
        openDisplays(std::vector<NIntSize>(displays, NIntSize { 800, 600 }));
        ASSERT_EQ(viewer->windowControllers().size(), displays);
        for (const auto& controller : viewer->windowControllers()) {
            EXPECT_TRUE(controller->isPresented());
            EXPECT_TRUE(controller->window()->isVisible());
            EXPECT_EQ(controller->window()->objectName().toStdString(), "ZVViewerWindow");
        }
        // The last window is the one the user closes.
        viewer->windowControllers().back()->window()->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(closedReports(), 1U) << displays;
        for (const auto& controller : viewer->windowControllers())
            EXPECT_FALSE(controller->window()->isVisible()) << displays;
        auto* states = queryInterfaceAs<NDictionary>(viewer->closedWindowStates().get());
        ASSERT_NE(states, nullptr);
        EXPECT_EQ(states->count(), displays);
        for (size_t index = 0; index < displays; ++index) {
            NSmartPtr<NDictionary> state = states->dictionaryForKey(NNumber::numberWithInt(int32_t(index)));
            ASSERT_NE(state, nullptr) << index;
            EXPECT_GE(state->numberObjectForKey(NSTR("windowWidth"))->doubleValue(), 420) << index;
            EXPECT_NE(state->numberObjectForKey(NSTR("contentHeight")), nullptr) << index;
        }
        // Closing again reports nothing more.
        viewer->close();
        EXPECT_EQ(closedReports(), 1U) << "close with every window closed reports at once";
        TearDown();
    }
}

TEST_F(ViewerWindowTest, TitlesAndTheCloseCodeFollowTheNumberOfDisplays)
{
    openDisplays({ { 800, 600 } });
    EXPECT_EQ(viewer->windowControllers()[0]->window()->windowTitle().toStdString(), "Office (VNC)");
    EXPECT_EQ(viewer->shouldConfirmClose(), 0);
    TearDown();
    SetUp();
    openDisplays({ { 800, 600 }, { 800, 600 } });
    EXPECT_EQ(viewer->windowControllers()[0]->window()->windowTitle().toStdString(), "Office [1] (VNC)");
    EXPECT_EQ(viewer->windowControllers()[1]->window()->windowTitle().toStdString(), "Office [2] (VNC)");
    EXPECT_EQ(viewer->shouldConfirmClose(), 3);
}

TEST_F(ViewerWindowTest, ThumbnailOfTwoDisplaysIsOneComposite)
{
    openDisplays({ { 1920, 1080 }, { 1920, 1080 } });
    NSmartPtr<NData> png = viewer->captureThumbnail(290, 290);
    ASSERT_NE(png, nullptr);
    NSmartPtr<NBitmapGeneric> bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    ASSERT_EQ(NImageDecoder::decodeImage(png, bitmap), 0);
    EXPECT_EQ(bitmap->size().width, 290);
    EXPECT_EQ(bitmap->size().height, 82);
}

TEST_F(ViewerWindowTest, TheKeyboardModeJoinsTheTitleOnlyWithTheIndicatorAndTheFocus)
{
    openDisplays({ { 800, 600 } });
    const struct {
        bool indicator;
        bool focused;
        const char* title;
    } cases[]
        = { { true, true, "Office (VNC) - Smart" }, { false, true, "Office (VNC)" }, { true, false, "Office (VNC)" } };
    for (const auto& test : cases) {
        NAppSettings::setBool(NAppSettings::shared().get(), NSTR("isInputLockIndicatorEnabled"), test.indicator);
        viewer->appSettingsChanged();
        session->setFocused(test.focused);
        viewer->setFocused(test.focused);
        EXPECT_EQ(viewer->windowControllers()[0]->window()->windowTitle().toStdString(), test.title)
            << test.indicator << test.focused;
    }
    NAppSettings::setBool(NAppSettings::shared().get(), NSTR("isInputLockIndicatorEnabled"), false);
}

TEST_F(ViewerWindowTest, ARendererViewErrorAlertsOnceAndClosesEveryWindow)
{
    openDisplays({ { 800, 600 }, { 800, 600 } });
    std::vector<std::string> alerts;
    ZVCocoaViewer::errorAlertHook()
        = [&alerts](const std::string& title, const std::string& text) { alerts.push_back(title + "|" + text); };
    viewer->rendererViewError(NSTR("no GL context"));
    ZVCocoaViewer::errorAlertHook() = nullptr;
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts, std::vector<std::string> { "Orbelia Vantoria Viewer Error|no GL context" });
    EXPECT_EQ(closedReports(), 1U);
    for (const auto& controller : viewer->windowControllers())
        EXPECT_FALSE(controller->window()->isVisible());
}

TEST_F(ViewerWindowTest, TheLocalCursorFollowsTheSettingsAndTheRemoteState)
{
    const struct {
        bool playback, hide, always, remote, shown;
    } cases[] = { { false, true, true, true, false }, { false, false, true, false, true },
        { false, false, false, true, true }, { false, false, false, false, false },
        { true, true, false, false, true } };
    for (const auto& test : cases)
        EXPECT_EQ(ZVCocoaViewer::showsLocalCursor(test.playback, test.hide, test.always, test.remote), test.shown)
            << test.playback << test.hide << test.always << test.remote;
}

TEST_F(ViewerWindowTest, RemoteFilePathsAreEscapedWithColonAndSlash)
{
    const struct {
        const char* path;
        const char* escaped;
    } cases[] = { { "/Users/a b", "%2FUsers%2Fa%20b" }, { "/tmp/10:30.txt", "%2Ftmp%2F10%3A30.txt" },
        { "caf\xC3\xA9", "caf%C3%A9" }, { "a-b_c.d~", "a-b_c.d~" } };
    for (const auto& test : cases)
        EXPECT_EQ(ZVCocoaViewer::escapedRemotePath(test.path), test.escaped);
}

TEST_F(ViewerWindowTest, TheLockMessagePromptOffersTheDefaultAndTrimsTheAnswer)
{
    EXPECT_EQ(ZVViewerLockMessageRequester::fullNameFromGecos("Ada Lovelace,Room 1,555", "ada"), "Ada Lovelace");
    EXPECT_EQ(ZVViewerLockMessageRequester::fullNameFromGecos("", "ada"), "ada");
    EXPECT_EQ(ZVViewerLockMessageRequester::fullNameFromGecos(" ,x", "ada"), "ada");
    struct Step {
        const char* typed;
        int key;
        int result;
        const char* message;
    } steps[] = { { nullptr, Qt::Key_Return, QDialog::Accepted, "Screen locked by Ada Lovelace" },
        { "  \n ", Qt::Key_Return, QDialog::Accepted, "" }, { "  hi  ", Qt::Key_Return, QDialog::Accepted, "hi" },
        { "hi", Qt::Key_Escape, QDialog::Rejected, "hi" } };
    for (const Step& step : steps) {
        ZVViewerLockMessageRequester requester(nullptr, "Ada Lovelace");
        EXPECT_EQ(requester.defaultText(), "Screen locked by Ada Lovelace");
        requester.show();
        if (step.typed != nullptr)
            requester.textField()->setText(QString::fromUtf8(step.typed));
        requester.textField()->setFocus();
        QKeyEvent press(QEvent::KeyPress, step.key, Qt::NoModifier);
        QCoreApplication::sendEvent(requester.textField(), &press);
        EXPECT_EQ(requester.result(), step.result) << step.key;
        EXPECT_EQ(requester.message(), step.message);
    }
}

TEST_F(ViewerWindowTest, TheKeyboardLockGrabsTheFocusedSessionWindowUntilItGoes)
{
    openDisplays({ { 800, 600 } });
    NSmartPtr<ZVApplication> application = ZVApplication::shared();
    application->install();
    QWidget* window = viewer->windowControllers()[0]->window();
    window->raise();
    window->activateWindow();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QApplication::activeWindow() != window && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(QApplication::activeWindow(), window);
    const struct {
        bool lock;
        bool grabbed;
    } steps[] = { { true, true }, { false, false }, { true, true } };
    for (const auto& step : steps) {
        application->setKeyboardLockActive(step.lock);
        EXPECT_EQ(application->holdsKeyboardGrab(), step.grabbed) << step.lock;
    }
    // The window goes: so does the grab, while the lock stays on.
    window->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(application->holdsKeyboardGrab());
    EXPECT_TRUE(application->isKeyboardLockActive());
    application->setKeyboardLockActive(false);
    application->uninstall();
}

TEST_F(ViewerWindowTest, ViewerMenuEntriesBecomeTaggedItemsOfTheMainMenu)
{
    using Model = ZVViewerActionsModel;
    auto tagged = [](const char* title, int32_t tag, bool active, bool disabled, const char* action) {
        NSmartPtr<NMutableDictionary> entry
            = Model::menuItem(NString::stringWithUTF8String(title), active, disabled, false, action);
        entry->setObject(NNumber::numberWithInt(tag), NSTR("tag"));
        return entry;
    };
    NSmartPtr<NMutableArray> entries = NMutableArray::array();
    entries->addObject(tagged("Actual size", 512, false, false, "zoomActual"));
    entries->addObject(tagged("Zoom to fit", 511, false, true, "zoomFit"));
    Model::addSeparator(entries);
    // Information only: no tag, no command.
    entries->addObject(Model::menuItem(NSTR("Observe mode"), false, true, false));
    NSmartPtr<NMutableArray> displays = NMutableArray::array();
    displays->addObject(tagged("Combined", 550, false, false, "displaySelect"));
    displays->addObject(tagged("Display 1", 551, true, false, "displaySelect"));
    Model::addSubmenu(entries, NSTR("Displays"), displays);
    QMenu menu;
    ZVFillViewerMenu(&menu, entries);
    const std::vector<ZVMenuItem> items = ZVMainMenu::itemsOf(&menu);
    EXPECT_EQ(ZVMainMenuModel::tableOf(items),
        "Actual size\t512\tenabled\n"
        "Zoom to fit\t511\tdisabled\n"
        "\t0\tseparator\n"
        "Observe mode\t0\tdisabled\n"
        "Displays\t0\tenabled\n"
        "Displays/Combined\t550\tenabled\n"
        "Displays/Display 1\t551\tenabled\tchecked\n");
    // A display's tag selects the display; 551 is otherwise the clipboard's command.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].action, ZVMenuItem::Action::Command);
    EXPECT_EQ(items[4].items[1].action, ZVMenuItem::Action::DisplaySelector);
}

TEST_F(ViewerWindowTest, TheKeyWindowNamesItsViewerAndTogglesFullScreen)
{
    openDisplays({ { 800, 600 } });
    ZVViewerWindow* window = viewer->windowControllers()[0]->window();
    ZVViewerWindowActionsPlatform platform;
    window->raise();
    window->activateWindow();
    auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    };
    ASSERT_TRUE(waitFor([window] { return QApplication::activeWindow() == window; }));
    EXPECT_EQ(ZVViewerWindow::keyWindow(), window);
    EXPECT_EQ(platform.keyWindowViewer().get(), static_cast<ZVViewer*>(viewer.get()));
    const NSmartPtr<NMutableDictionary> windowed = viewer->windowControllers()[0]->windowState();
    // The full-screen item's command, as the main menu gives it to the active window.
    ZVMainMenu::toggleFullScreen(QApplication::activeWindow());
    EXPECT_TRUE(viewer->windowControllers()[0]->isFullscreen());
    EXPECT_TRUE(waitFor([window] { return window->isFullScreen(); }));
    EXPECT_TRUE(viewer->windowControllers()[0]->windowState()->isEqual(windowed)) << "full screen keeps the frame";
    ZVMainMenu::toggleFullScreen(window);
    EXPECT_TRUE(waitFor([window] { return !window->isFullScreen(); }));
    EXPECT_FALSE(viewer->windowControllers()[0]->isFullscreen());
}

TEST_F(ViewerWindowTest, ConnectionEventsReachTheViewerUntilItIsDetached)
{
    FakeConnection::registerOnce();
    session->establish(nullptr, false, false, false);
    FakeConnection* fake = FakeConnection::last;
    ASSERT_NE(fake, nullptr);
    NSmartPtr<FakeConnection> keep(fake);
    openDisplays({ { 800, 600 } });
    viewer->framebufferFetched();

    fake->reconnecting.invokeAll(fake, nullptr, nullptr);
    EXPECT_TRUE(runUntil([&] { return viewer->isReconnecting(); }));
    fake->reconnectFinished.invokeAll(fake);
    EXPECT_TRUE(runUntil([&] { return !viewer->isReconnecting(); }));
    fake->recordingStateChanged.invokeAll(fake, true, 0);
    EXPECT_TRUE(runUntil([&] { return viewer->isRecording(); }));

    // Raised before the viewer is detached, handled after: the guarded event is dropped, the recording one is not.
    fake->reconnecting.invokeAll(fake, nullptr, nullptr);
    fake->recordingStateChanged.invokeAll(fake, false, 0);
    viewer->cleanup();
    drain();
    EXPECT_FALSE(viewer->isReconnecting());
    EXPECT_FALSE(viewer->isRecording());
    // Detached, the viewer has left the connection's lists.
    fake->recordingStateChanged.invokeAll(fake, true, 0);
    drain();
    EXPECT_FALSE(viewer->isRecording());
    session->drop();
    drain();
}

// A pen over the session window's view: a remote that takes pen events gets the point whole, at its place on the
// remote screen, and the view keeps the event; without, the event goes back to Qt, which moves the mouse with it.
TEST_F(ViewerWindowTest, APenOverTheViewReachesARemoteThatTakesPenEventsElseItIsTheMouse)
{
    FakeConnection::registerOnce();
    session->establish(nullptr, false, false, false);
    FakeConnection* fake = FakeConnection::last;
    ASSERT_NE(fake, nullptr);
    NSmartPtr<FakeConnection> keep(fake);
    openDisplays({ { 800, 600 } });
    viewer->framebufferFetched();
    ZVViewerWindowController* controller = viewer->windowControllers()[0].get();
    auto* view = dynamic_cast<ZVViewerRendererViewOpenGL*>(controller->rendererView());
    ASSERT_NE(view, nullptr);
    ZVViewerRendererViewCore* core = view->core();
    ASSERT_TRUE(runUntil([&] { return core->isDrawingEnabled() && view->width() > 0; }, 30));
    QPointingDevice pen(QStringLiteral("test pen"), 9, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1,
        3);
    auto move = [&](QPointF at) {
        QTabletEvent event(QEvent::TabletMove, &pen, at, view->mapToGlobal(at), 0.5, 30.0f, -30.0f, 0, 0, 0,
            Qt::NoModifier, Qt::NoButton, Qt::LeftButton);
        QCoreApplication::sendEvent(view, &event);
        return event.isAccepted();
    };
    const QPointF middle(view->width() / 2.0, view->height() / 2.0);
    FakeConnection::tablets = true;
    takeEvents();
    EXPECT_TRUE(move(middle));
    ASSERT_TRUE(runUntil([] {
        for (const std::string& line : events())
            if (line.rfind("tablet point", 0) == 0)
                return true;
        return false;
    }));
    const NIntPoint remote = core->renderer()->viewToRemote(middle.x(), middle.y());
    char wanted[128];
    std::snprintf(wanted, sizeof wanted, "tablet point %d,%d pressure 0.5 tilt 0.5,-0.5 type 1 buttons 1",
        int(remote.x), int(remote.y));
    std::vector<std::string> points;
    for (const std::string& line : takeEvents())
        if (line.rfind("tablet point", 0) == 0)
            points.push_back(line);
    EXPECT_EQ(points, std::vector<std::string> { wanted });
    FakeConnection::tablets = false;
    EXPECT_FALSE(move(middle));
    QCoreApplication::processEvents();
    for (const std::string& line : takeEvents())
        EXPECT_NE(line.rfind("tablet point", 0), 0u) << line;
    session->drop();
    drain();
}

// The connection information ends with the input mode and, once a pen has come near and drawn over the view, a
// line naming the pen: its kind, buttons, pressure and tilt.
TEST_F(ViewerWindowTest, TheConnectionInformationNamesThePenInUse)
{
    FakeConnection::registerOnce();
    session->establish(nullptr, false, false, false);
    FakeConnection* fake = FakeConnection::last;
    ASSERT_NE(fake, nullptr);
    NSmartPtr<FakeConnection> keep(fake);
    openDisplays({ { 800, 600 } });
    viewer->framebufferFetched();
    auto* view = dynamic_cast<ZVViewerRendererViewOpenGL*>(viewer->windowControllers()[0]->rendererView());
    ASSERT_NE(view, nullptr);
    ZVViewerRendererViewCore* core = view->core();
    ASSERT_TRUE(runUntil([&] { return core->isDrawingEnabled() && view->width() > 0; }, 30));
    auto details = [&] {
        NSmartPtr<NString> text = core->renderer()->connectionInfoPanel()->m_detailsLabel->currentText();
        return text != nullptr ? text->stdString() : std::string();
    };
    viewer->performAction(NSTR("connectionInfoShow"), nullptr);
    ASSERT_TRUE(runUntil([&] { return details().find("Input mode: ") != std::string::npos; }, 30)) << details();
    EXPECT_EQ(details().find("Tablet: "), std::string::npos) << details();

    QPointingDevice pen(QStringLiteral("test pen"), 9, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1,
        3);
    const QPointF middle(view->width() / 2.0, view->height() / 2.0);
    QTabletEvent near(QEvent::TabletEnterProximity, &pen, middle, view->mapToGlobal(middle), 0, 0, 0, 0, 0, 0,
        Qt::NoModifier, Qt::NoButton, Qt::NoButton);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &near);
    FakeConnection::tablets = true;
    QTabletEvent move(QEvent::TabletMove, &pen, middle, view->mapToGlobal(middle), 0.5, 30.0f, -30.0f, 0, 0, 0,
        Qt::NoModifier, Qt::NoButton, Qt::LeftButton);
    QCoreApplication::sendEvent(view, &move);
    // The panel is refreshed every second while it is shown.
    ASSERT_TRUE(runUntil([&] { return details().find("\nTablet: ") != std::string::npos; }, 30)) << details();
    const std::string shown = details();
    EXPECT_EQ(shown.substr(shown.find("\nTablet: ")), "\nTablet: 1 B 1 P 0.500, T 0.500 -0.500") << shown;
    FakeConnection::tablets = false;
    session->drop();
    drain();
}

TEST_F(ViewerWindowTest, SessionWindowCarriesTheToolbarAndAsksAboutPrintJobs)
{
    openDisplays({ { 800, 600 } });
    ZVViewerWindowController* controller = viewer->windowControllers()[0].get();
    // A session without a live form gives an empty model: the toolbar is there, hidden.
    QToolBar* toolbar = controller->toolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->objectName().toStdString(), "ZVToolbar");
    EXPECT_EQ(toolbar->parentWidget(), controller->window());
    EXPECT_FALSE(toolbar->isVisible());

    const std::string document = zvtest::pdf("Report");
    viewer->printerDataReceived(NData::dataWithBytes(document.data(), document.size()));
    QCoreApplication::processEvents();
    auto* sheet = dynamic_cast<ZVViewerPrintSheetController*>(controller->printSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->titleField()->text().toStdString(), "Report");
    // A second job while the sheet is open is dropped; after Cancel the next one is asked about again.
    viewer->printerDataReceived(NData::dataWithBytes(document.data(), document.size()));
    EXPECT_EQ(controller->printSheet(), sheet);
    sheet->cancelButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer->printJobs().isPending());
    viewer->printerDataReceived(NData::dataWithBytes(document.data(), document.size()));
    QCoreApplication::processEvents();
    ASSERT_NE(controller->printSheet(), nullptr);
    EXPECT_TRUE(viewer->printJobs().isPending());
    controller->printSheet()->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer->printJobs().isPending());
}

// What a window manager reads when it maps the window: the proportions with the bars taken off as the base size.
struct NormalHints {
    bool aspect = false;
    int32_t aspectNumerator = 0;
    int32_t aspectDenominator = 0;
    int32_t baseWidth = 0;
    int32_t baseHeight = 0;
};

std::optional<NormalHints> normalHints(QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || window->internalWinId() == 0)
        return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    xcb_size_hints_t hints {};
    if (xcb_icccm_get_wm_normal_hints_reply(connection,
            xcb_icccm_get_wm_normal_hints(connection, xcb_window_t(window->internalWinId())), &hints, nullptr)
        == 0)
        return NormalHints {};
    NormalHints read;
    read.aspect = (hints.flags & XCB_ICCCM_SIZE_HINT_P_ASPECT) != 0;
    read.aspectNumerator = hints.min_aspect_num;
    read.aspectDenominator = hints.min_aspect_den;
    if ((hints.flags & XCB_ICCCM_SIZE_HINT_BASE_SIZE) != 0) {
        read.baseWidth = hints.base_width;
        read.baseHeight = hints.base_height;
    }
    return read;
}

// A window made before it shows (as a GL probe does), with a toolbar, given its stored frame and the remote
// proportions in either order: the hints the manager gets once it maps the window hold the toolbar as the base
// size, so that the manager keeps the stored frame rather than cutting the toolbar's height off the window.
TEST_F(ViewerWindowTest, TheProportionsGivenBeforeTheWindowShowsCountItsBars)
{
    for (const bool ratioFirst : { true, false }) {
        SCOPED_TRACE(ratioFirst ? "proportions, then the stored frame" : "the stored frame, then the proportions");
        NSmartPtr<ZVGLViewRendererHolder> displays = ZVGLViewRendererHolder::create();
        displays->setDesktopRenderer(false);
        NSmartPtr<RFBFramebuffer> frameBuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
        frameBuffer->setInternalFormat(kNBitmapFormatBGRA32);
        ASSERT_EQ(frameBuffer->setPhysicalSize(1024, 768), 0);
        frameBuffer->setValid(true);
        NSmartPtr<ZVGLFrameBufferLayer> layer = ZVGLFrameBufferLayer::create(frameBuffer);
        layer->setSourceRect({ 0, 0, 1024, 768 });
        layer->setFrame({ 0, 0, 1024, 768 });
        displays->addLayer(layer);
        displays->setDesktopRect(0, 0, 1024, 768);
        NSmartPtr<NArray> renderers = displays->renderers();
        ASSERT_TRUE(renderers != nullptr && renderers->count() == 1);

        ZVViewerWindowController controller(nullptr, { 0, 0, 1024, 768 });
        controller.createRendererView(queryInterfaceAs<ZVGLViewRenderer>(renderers->rawObjectAtIndex(0)), false);
        ASSERT_NE(controller.rendererView(), nullptr);
        controller.toolbar()->addAction(QStringLiteral("Keys"));
        controller.toolbar()->setVisible(true);
        // A stored frame of a 4:3 view under the toolbar.
        controller.setFrame({ 100, 100, 800, 700 }, false);
        const int bars = controller.window()->height() - int(controller.contentSize().height);
        ASSERT_GT(bars, 0);
        const QSize stored(800, 600 + bars);
        (void)controller.window()->winId();
        QCoreApplication::processEvents();
        if (ratioFirst)
            controller.setContentAspectRatio(4.0f / 3.0f);
        controller.setFrame({ 100, 100, double(stored.width()), double(stored.height()) }, false);
        if (!ratioFirst)
            controller.setContentAspectRatio(4.0f / 3.0f);
        controller.window()->show();

        std::optional<NormalHints> hints;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            hints = normalHints(controller.window());
            if (hints && hints->aspect && hints->baseHeight > 0)
                break;
        }
        ASSERT_TRUE(hints.has_value());
        EXPECT_TRUE(hints->aspect);
        EXPECT_EQ(hints->aspectNumerator * 3, hints->aspectDenominator * 4);
        EXPECT_EQ(std::make_pair(hints->baseWidth, hints->baseHeight), std::make_pair(0, bars));
        EXPECT_EQ(std::make_pair(controller.window()->width(), controller.window()->height()),
            std::make_pair(stored.width(), stored.height()));
        // What the window closes with is the view's size, not the window's.
        NSmartPtr<NMutableDictionary> state = controller.windowState();
        EXPECT_EQ(ZVViewerWindowRules::windowStateFrom(state.get()).contentHeight, 600.0);
        controller.cleanup();
        QCoreApplication::processEvents();
    }
}

} // namespace
