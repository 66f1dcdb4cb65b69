// The viewer view's behaviour over a renderer on llvmpipe, with a recording window, viewer and session: the
// reshape's zoom and limits, the toolbar's zoom states, the window aspect, the cursor choice, focus and menus,
// the image sets by backing scale, the scale reports per layer, drawing on and off, and tooltip links.
// The Qt side: the remote cursor as a QCursor, menus seen application-wide, the Metal twin's refusal.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/NAppSettings.h"
#include "CvShared/NNotificationCenter.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLBackgroundPattern.h"
#include "viewer/ZVGLConnectionInfoPanel.h"
#include "viewer/ZVGLDimmer.h"
#include "viewer/ZVGLLayer.h"
// clang-format off
#include "viewer/qt/ZVViewerRendererViewOpenGL.h"

#include <QApplication>
#include <QMenu>
// clang-format on

namespace {

class FakeHost : public ZVViewerViewHost {
public:
    NSize viewSize() override { return size; }
    double backingScale() override { return scale; }
    bool isKeyWindow() override { return key; }
    bool isApplicationActive() override { return active; }
    bool inLiveResize() override { return liveResize; }
    NPoint pointerLocation() override { return pointer; }
    void startFramePacing() override { ++pacingStarts; }
    void stopFramePacing() override { ++pacingStops; }
    void invalidateCursor() override { ++cursorUpdates; }
    void postToMainThread(std::function<void()> call) override { posted.push_back(std::move(call)); }
    void openURL(const std::string& address) override { opened.push_back(address); }
    void runPosted()
    {
        auto calls = std::move(posted);
        posted.clear();
        for (auto& call : calls)
            call();
    }

    NSize size { 1280, 800 };
    double scale = 1;
    bool key = true;
    bool active = true;
    bool liveResize = false;
    NPoint pointer {};
    int pacingStarts = 0;
    int pacingStops = 0;
    int cursorUpdates = 0;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> opened;
};

class FakeViewer : public ZVViewerDelegate {
public:
    void setContentAspectRatio(float value) override { ratios.push_back(value); }
    void resizeWindowWithAspect() override { calls.push_back("resizeWindowWithAspect"); }
    void resizeWindowWithAspectForceFit() override { calls.push_back("resizeWindowWithAspectForceFit"); }
    bool resizeWindowWithContentSize(double width, double height, bool) override
    {
        calls.push_back(
            "resizeWindowWithContentSize " + std::to_string(int(width)) + " " + std::to_string(int(height)));
        return windowTakesSize;
    }
    void setZoomControlStates(bool oneToOne, bool fit) override { states.push_back({ oneToOne, fit }); }
    bool providesResizeHints() override { return false; }
    void copyConnectionInfo() override { calls.push_back("copyConnectionInfo"); }

    std::vector<float> ratios;
    std::vector<std::string> calls;
    std::vector<std::pair<bool, bool>> states;
    bool windowTakesSize = true;
};

class FakeConnection final : public ZVViewerConnectionDelegate {
    N_CLASS_NAME(FakeConnection)
public:
    void sendPointerEvent(uint8_t mask, int64_t x, int64_t y, uint32_t flags) override
    {
        calls.push_back("pointer " + std::to_string(mask) + " " + std::to_string(x) + " " + std::to_string(y) + " "
            + std::to_string(flags));
    }
    void requestFocus(int64_t x, int64_t y) override
    {
        calls.push_back("requestFocus " + std::to_string(x) + " " + std::to_string(y));
    }
    void relinquishFocus() override { calls.push_back("relinquishFocus"); }
    void dragStarted() override { calls.push_back("dragStarted"); }
    void rendererScaleChanged(int64_t windowId, float scale) override { scales.push_back({ windowId, scale }); }
    void viewerActivated() override { calls.push_back("viewerActivated"); }

    std::vector<std::string> calls;
    std::vector<std::pair<int64_t, float>> scales;
};

// Images of distinct sizes per set: normal 4x4, double 8x8 ("@2x"), one name with only the "_2x" file.
std::string imageFolder()
{
    static std::string folder;
    if (!folder.empty())
        return folder;
    folder = (std::filesystem::temp_directory_path() / ("zv-viewer-images-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    auto write = [](const std::string& path, int side) {
        // A minimal RGBA PNG with one grey row repeated, made with zlib's stored blocks.
        std::vector<uint8_t> raw;
        for (int y = 0; y < side; ++y) {
            raw.push_back(0);
            for (int x = 0; x < side * 4; ++x)
                raw.push_back(x % 4 == 3 ? 255 : 90);
        }
        auto crc = [](const std::vector<uint8_t>& data) {
            uint32_t c = 0xFFFFFFFFu;
            for (uint8_t b : data) {
                c ^= b;
                for (int k = 0; k < 8; ++k)
                    c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
            return c ^ 0xFFFFFFFFu;
        };
        auto be = [](std::vector<uint8_t>& out, uint32_t v) {
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(uint8_t(v >> s));
        };
        std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
        auto chunk = [&](const char* kind, const std::vector<uint8_t>& data) {
            be(png, uint32_t(data.size()));
            std::vector<uint8_t> body(kind, kind + 4);
            body.insert(body.end(), data.begin(), data.end());
            png.insert(png.end(), body.begin(), body.end());
            be(png, crc(body));
        };
        std::vector<uint8_t> header;
        be(header, uint32_t(side));
        be(header, uint32_t(side));
        header.insert(header.end(), { 8, 6, 0, 0, 0 });
        chunk("IHDR", header);
        std::vector<uint8_t> z = { 0x78, 0x01, 0x01 };
        auto n = uint16_t(raw.size());
        z.insert(z.end(), { uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(uint16_t(~n) >> 8) });
        z.insert(z.end(), raw.begin(), raw.end());
        uint32_t a = 1, b = 0;
        for (uint8_t v : raw)
            a = (a + v) % 65521, b = (b + a) % 65521;
        be(z, (b << 16) | a);
        chunk("IDAT", z);
        chunk("IEND", {});
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    };
    for (size_t i = 0; i < ZVViewerImages::kNameCount; ++i) {
        std::string name = ZVViewerImages::kNames[i];
        write(folder + "/" + name + ".png", 4);
        if (name == "shadow")
            write(folder + "/" + name + "_2x.png", 8);
        else if (name != "spinner")
            write(folder + "/" + name + "@2x.png", 8);
    }
    return folder;
}

class ViewerViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        context = NGLOpenGLContextEGL::create(NGLContextParams(), 1024, 1024, &error);
        ASSERT_NE(context, nullptr) << error;
        images = std::make_unique<ZVViewerImages>(imageFolder());
        renderer = nMake<ZVGLViewRenderer>();
        core = makeCore(renderer, &host);
        connection = nMake<FakeConnection>();
        core->setConnectionDelegate(connection);
    }
    void TearDown() override
    {
        if (core != nullptr)
            core->cleanup();
        core = nullptr;
        renderer = nullptr;
        context = nullptr;
    }

    NSmartPtr<ZVViewerRendererViewCore> makeCore(ZVGLViewRenderer* r, FakeHost* h)
    {
        auto made = nMake<ZVViewerRendererViewCore>(h, &viewer, images.get());
        made->attachRenderer(r, context);
        made->loadBitmaps();
        made->updateBitmapsWithCurrentBSScale();
        made->updateAppSettings(true);
        return made;
    }
    void desktop(int64_t width, int64_t height) { renderer->setDesktopRect(0, 0, width, height); }
    // The requests a reshape committed, applied as the next frame begins.
    void settle()
    {
        renderer->renderManager()->flushMainThreadTransactions();
        renderer->renderManager()->stepTransactions();
    }
    // A whole frame: the requests, then the layout.
    void frame()
    {
        settle();
        core->renderFrameLocked();
    }
    void addLayer(int32_t windowId)
    {
        auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
        fb->setInternalFormat(kNBitmapFormatBGRA32);
        ASSERT_EQ(fb->setPhysicalSize(16, 16), 0);
        fb->setValid(true);
        auto layer = ZVGLFrameBufferLayer::create(fb);
        layer->setSourceRect({ 0, 0, 16, 16 });
        layer->setFrame({ 0, 0, 16, 16 });
        layer->setWindowId(windowId);
        renderer->addLayer(layer);
        frameBuffers.push_back(fb);
    }

    NSmartPtr<NGLOpenGLContextEGL> context;
    std::unique_ptr<ZVViewerImages> images;
    FakeHost host;
    FakeViewer viewer;
    NSmartPtr<ZVGLViewRenderer> renderer;
    NSmartPtr<ZVViewerRendererViewCore> core;
    NSmartPtr<FakeConnection> connection;
    std::vector<NSmartPtr<RFBFramebuffer>> frameBuffers;
};

// ---- Reshape

TEST_F(ViewerViewTest, ReshapeBeforeActivationFitsAndPostsTheResizeCrutchForOtherProportions)
{
    desktop(1920, 1080);
    viewer.calls.clear();
    core->restartDrawing();
    frame();
    EXPECT_NEAR(core->optimalScale(), 0.6667f, 1e-4);
    EXPECT_FALSE(core->m_isSuperZoomEnabled);
    EXPECT_NEAR(renderer->zoom(), 0.6667f, 1e-4);
    EXPECT_FALSE(renderer->scrollRenderer()->zoomLockedToFit());
    // 0.6667 and 0.7407 differ: the crutch runs later, on the main loop, and asks for the aspect.
    ASSERT_FALSE(host.posted.empty());
    EXPECT_TRUE(viewer.calls.empty());
    host.runPosted();
    EXPECT_EQ(viewer.calls, std::vector<std::string> { "resizeWindowWithAspect" });
    EXPECT_NEAR(viewer.ratios.back(), 1920.0f / 1080.0f, 1e-5);
}

TEST_F(ViewerViewTest, ReshapeOfAViewLargerThanTheRemoteScreenIsASuperZoomLockedToFit)
{
    host.size = { 2560, 1440 };
    desktop(1280, 720);
    renderer->setMaximumZoom(3);
    core->restartDrawing();
    settle();
    EXPECT_FLOAT_EQ(core->optimalScale(), 2.0f);
    EXPECT_TRUE(core->m_isSuperZoomEnabled);
    EXPECT_TRUE(renderer->scrollRenderer()->zoomLockedToFit());
    EXPECT_FALSE(renderer->scrollRenderer()->keepMaximumZoom());
    EXPECT_TRUE(host.posted.empty());
}

TEST_F(ViewerViewTest, ReshapeAfterActivationWithoutAspectModeKeepsTheZoomWithinFitAndOne)
{
    struct Case {
        float current;
        float expected;
    };
    for (Case c : { Case { 0.3f, 0.5f }, Case { 0.8f, 0.8f } }) {
        SCOPED_TRACE(c.current);
        host.size = { 960, 540 };
        desktop(1920, 1080);
        core->activate();
        core->m_isAspectResizeMode = false;
        renderer->setMinimumZoom(0.1f);
        renderer->zoomToUnreported(c.current);
        core->updateRendererFrame();
        settle();
        EXPECT_FLOAT_EQ(renderer->maximumZoom(), 1.0f);
        EXPECT_FLOAT_EQ(renderer->minimumZoom(), 0.5f);
        EXPECT_FLOAT_EQ(renderer->zoom(), c.expected);
    }
}

TEST_F(ViewerViewTest, OnlyReshapesBeforeActivationZoomToFit)
{
    host.size = { 960, 540 };
    desktop(1920, 1080);
    core->restartDrawing();
    frame();
    renderer->zoomToUnreported(0.8f);
    core->updateRendererFrame();
    settle();
    EXPECT_FLOAT_EQ(renderer->zoom(), 0.5f);
    core->activate();
    renderer->zoomToUnreported(0.8f);
    core->updateRendererFrame();
    settle();
    EXPECT_FLOAT_EQ(renderer->zoom(), 0.8f);
}

TEST_F(ViewerViewTest, RemoteScreenWithoutASizeNeverDividesByZero)
{
    desktop(0, 0);
    core->restartDrawing();
    EXPECT_EQ(core->optimalScale(), 0.0f);
    float minimum = renderer->minimumZoom();
    core->updateFramebufferParameters();
    EXPECT_EQ(renderer->minimumZoom(), minimum);
    EXPECT_EQ(core->contentSizeWithAspect({ 1000, 1000 }, {}).width, 1000);
    desktop(1920, 0);
    EXPECT_EQ(core->optimalScale(), 0.0f);
    core->updateRendererFrame();
    EXPECT_TRUE(viewer.states.empty());
}

TEST_F(ViewerViewTest, ContentSizeKeepsTheRemoteAspectRoundingUp)
{
    desktop(1920, 1080);
    NSize size = core->contentSizeWithAspect({ 1000, 1000 }, { 100, 100 });
    EXPECT_EQ(size.width, 1000);
    EXPECT_EQ(size.height, 563);
}

TEST_F(ViewerViewTest, AspectRatioIsFreedInFullScreenTabsAndAutofit)
{
    desktop(1600, 1000);
    core->updateWindowAspectRatio();
    EXPECT_FLOAT_EQ(viewer.ratios.back(), 1.6f);
    core->setFullscreenMode(true);
    core->updateWindowAspectRatio();
    EXPECT_EQ(viewer.ratios.back(), 0.0f);
    core->setFullscreenMode(false);
    core->setWindowTabbed(true);
    EXPECT_EQ(viewer.ratios.back(), 0.0f);
    core->setWindowTabbed(false);
    EXPECT_FLOAT_EQ(viewer.ratios.back(), 1.6f);
    core->setViewAutofitted();
    size_t count = viewer.ratios.size();
    core->updateWindowAspectRatio();
    EXPECT_EQ(viewer.ratios.size(), count);
    EXPECT_FALSE(core->isAspectResizingActive());
}

// ---- Zoom commands and the toolbar

TEST_F(ViewerViewTest, ToolbarZoomStates)
{
    host.size = { 960, 540 };
    desktop(1920, 1080);
    core->activate();
    frame();
    core->updateToolbarZoomControlStates();
    // At fit, in a window smaller than the remote screen: one to one possible, fit not.
    EXPECT_EQ(viewer.states.back(), std::make_pair(true, false));
    host.liveResize = true;
    core->updateToolbarZoomControlStates();
    EXPECT_EQ(viewer.states.back(), std::make_pair(false, false));
    host.liveResize = false;
    // A windowed one to one disables its control once, then it is enabled again.
    core->zoomOneToOne();
    EXPECT_EQ(viewer.calls.back(), "resizeWindowWithContentSize 1920 1080");
    frame();
    core->updateToolbarZoomControlStates();
    EXPECT_EQ(viewer.states.back(), std::make_pair(false, true));
    core->updateToolbarZoomControlStates();
    EXPECT_EQ(viewer.states.back(), std::make_pair(true, true));
    // In a window of the remote screen's size one to one is where it is.
    host.size = { 1920, 1080 };
    core->updateToolbarZoomControlStates();
    EXPECT_FALSE(viewer.states.back().first);
    // In full screen the clamped zoom decides.
    core->setFullscreenMode(true);
    host.size = { 960, 540 };
    core->updateToolbarZoomControlStates();
    EXPECT_FALSE(viewer.states.back().first);
    core->zoomFit();
    frame();
    core->updateToolbarZoomControlStates();
    EXPECT_EQ(viewer.states.back(), std::make_pair(true, false));
}

TEST_F(ViewerViewTest, OneToOneTheWindowCannotTakeFreesTheAspectAndFitRestoresIt)
{
    host.size = { 960, 540 };
    desktop(1920, 1080);
    core->activate();
    viewer.windowTakesSize = false;
    frame();
    core->zoomOneToOne();
    EXPECT_FALSE(core->m_isAspectResizeMode);
    EXPECT_EQ(viewer.ratios.back(), 0.0f);
    frame();
    EXPECT_FLOAT_EQ(renderer->zoom(), 1.0f);
    core->zoomFit();
    frame();
    EXPECT_TRUE(core->m_isAspectResizeMode);
    EXPECT_FLOAT_EQ(renderer->zoom(), 0.5f);
    EXPECT_EQ(viewer.calls.back(), "resizeWindowWithAspectForceFit");
    // Neither command acts while drawing is off.
    core->stopDrawing();
    size_t count = viewer.calls.size();
    core->zoomOneToOne();
    core->zoomFit();
    EXPECT_EQ(viewer.calls.size(), count);
}

// ---- Cursor

TEST_F(ViewerViewTest, SystemCursorChoice)
{
    using C = ZVViewerRendererViewCore::Cursor;
    auto remote = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(remote->setSize(32, 32), 0);
    core->restartDrawing();
    core->updateCursorBitmap(remote, { 8, 4 }, 2.0);
    EXPECT_EQ(core->lastRemoteCursor().width, 16);
    EXPECT_EQ(core->lastRemoteCursor().hotspotX, 4);
    EXPECT_EQ(core->lastRemoteCursor().hotspotY, 2);
    struct Case {
        bool mouseIn, overLink, observe, focused, showSystem;
        C expected;
    };
    const Case cases[] = {
        { false, true, false, true, true, C::Arrow },
        { true, true, true, false, true, C::PointingHand },
        { true, false, true, true, true, C::Arrow },
        { true, false, false, false, true, C::Arrow },
        { true, false, false, true, true, C::Remote },
        { true, false, false, true, false, C::Blank },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        core->m_isMouseIn = c.mouseIn;
        core->m_isCursorOverLink = c.overLink;
        core->m_isObserveMode = c.observe;
        core->m_isFocused = c.focused;
        core->m_isShowingSystemCursor = c.showSystem;
        int before = host.cursorUpdates;
        core->updateSystemCursor();
        EXPECT_EQ(core->cursor(), c.expected);
        EXPECT_EQ(host.cursorUpdates, before + 1);
    }
    // A link's moves change nothing; entering and leaving do.
    core->m_isCursorOverLink = false;
    core->rendererTooltipLinkHovered(NSTR("http://x"), 0);
    EXPECT_EQ(core->cursor(), C::PointingHand);
    int before = host.cursorUpdates;
    core->rendererTooltipLinkHovered(NSTR("http://x"), 1);
    EXPECT_EQ(host.cursorUpdates, before);
    core->rendererTooltipLinkHovered(NSTR("http://x"), 2);
    EXPECT_EQ(core->cursor(), C::Blank);
    // An image that scales to nothing is refused: the previous one stays.
    core->updateCursorBitmap(remote, { 0, 0 }, 0);
    EXPECT_EQ(core->lastRemoteCursor().width, 16);
}

// ---- Focus, menus and pointer

TEST_F(ViewerViewTest, AutofocusAsksAtThePointerForTheOriginAndOnlyWhenItApplies)
{
    host.size = { 200, 100 };
    desktop(200, 100);
    core->activate();
    frame();
    core->setAutofocusEnabled(true);
    core->m_isMouseIn = true;
    host.pointer = { 30, 80 };
    core->requestFocus({ 0, 0 });
    EXPECT_EQ(connection->calls, std::vector<std::string> { "requestFocus 30 20" });
    connection->calls.clear();
    core->setFocused(true);
    core->requestFocus({ 5, 5 });
    core->setFocused(false);
    core->m_isMouseIn = false;
    core->requestFocus({ 5, 5 });
    EXPECT_TRUE(connection->calls.empty());
    // Turning autofocus off while the window is key asks once, from wherever the pointer is.
    core->setAutofocusEnabled(false);
    core->setAutofocusEnabled(false);
    EXPECT_EQ(connection->calls, std::vector<std::string> { "requestFocus 30 20" });
    core->m_isMouseIn = true;
    core->requestFocus({ 5, 5 });
    EXPECT_EQ(connection->calls.size(), 1u);
}

TEST_F(ViewerViewTest, MenusTakeThePointerAwayAndGiveItBackToTheKeyWindow)
{
    host.size = { 200, 100 };
    desktop(200, 100);
    core->activate();
    core->setFocused(true);
    core->m_isMouseIn = true;
    core->rendererMouseButton(10, 10, 1, true, true);
    EXPECT_EQ(core->m_currentMouseButtonsState, 1);
    connection->calls.clear();
    auto center = NNotificationCenter::defaultCenter();
    center->postNotification(NString::stringWithUTF8String(kZVMenuDidBeginTrackingNotification), nullptr, nullptr);
    EXPECT_EQ(connection->calls, std::vector<std::string> { "relinquishFocus" });
    EXPECT_EQ(core->m_currentMouseButtonsState, 0);
    EXPECT_FALSE(core->m_isMouseIn);
    EXPECT_EQ(core->cursor(), ZVViewerRendererViewCore::Cursor::Arrow);
    center->postNotification(NString::stringWithUTF8String(kZVMenuDidEndTrackingNotification), nullptr, nullptr);
    EXPECT_EQ(connection->calls.back(), "viewerActivated");
    // Closing a menu while another window is key, or after cleanup, reaches no session.
    connection->calls.clear();
    host.key = false;
    center->postNotification(NString::stringWithUTF8String(kZVMenuDidEndTrackingNotification), nullptr, nullptr);
    host.key = true;
    core->cleanup();
    center->postNotification(NString::stringWithUTF8String(kZVMenuDidBeginTrackingNotification), nullptr, nullptr);
    center->postNotification(NString::stringWithUTF8String(kZVMenuDidEndTrackingNotification), nullptr, nullptr);
    EXPECT_TRUE(connection->calls.empty());
}

TEST_F(ViewerViewTest, ToolbarChangesShowTheCursorAgainInFullScreenOnly)
{
    auto center = NNotificationCenter::defaultCenter();
    auto post = [&] {
        center->postNotification(NString::stringWithUTF8String(kZVToolbarInvalidatedNotification), nullptr, nullptr);
    };
    int before = host.cursorUpdates;
    post();
    EXPECT_EQ(host.cursorUpdates, before);
    core->setFullscreenMode(true);
    post();
    EXPECT_EQ(host.cursorUpdates, before + 1);
}

TEST_F(ViewerViewTest, ButtonsBuildTheMaskAndTheFirstPressIntoAnUnfocusedViewIsForced)
{
    struct Step {
        int32_t button;
        bool pressed;
        const char* sent;
    };
    const Step steps[] = {
        { 1, true, "pointer 1 7 9 1" },
        { 3, true, "pointer 5 7 9 0" },
        { 5, true, "pointer 21 7 9 0" },
        { 1, false, "pointer 20 7 9 0" },
        { 2, true, "pointer 22 7 9 0" },
        { 5, false, "pointer 6 7 9 0" },
    };
    for (const Step& step : steps) {
        connection->calls.clear();
        core->rendererMouseButton(7, 9, step.button, step.pressed, true);
        ASSERT_EQ(connection->calls.size(), 1u);
        EXPECT_EQ(connection->calls[0], step.sent);
    }
    connection->calls.clear();
    core->rendererMouseButton(7, 9, 9, true, true);
    EXPECT_TRUE(connection->calls.empty());
}

// ---- Images and scale

TEST_F(ViewerViewTest, ImageSetByTheViewsOwnBackingScale)
{
    struct Case {
        double scale;
        bool hiDPI;
        int64_t side;
    };
    for (Case c : { Case { 1.0, false, 4 }, Case { 2.0, true, 8 }, Case { 3.0, false, 4 } }) {
        SCOPED_TRACE(c.scale);
        host.scale = c.scale;
        core->viewDidChangeBackingProperties();
        EXPECT_EQ(core->usesHiDPIBitmaps(), c.hiDPI);
        ASSERT_NE(renderer->sceneImages().scroller, nullptr);
        EXPECT_EQ(renderer->sceneImages().scroller->size().width, c.side);
        // "_2x" stands in for a missing "@2x"; a name with neither is empty in the double set.
        ASSERT_NE(renderer->sceneImages().shadow, nullptr);
        EXPECT_EQ(renderer->sceneImages().shadow->size().width, c.side);
        EXPECT_EQ(renderer->sceneImages().reconnect == nullptr, c.hiDPI);
    }
    // A second view on another screen keeps its own set.
    FakeHost other;
    other.scale = 2.0;
    auto otherRenderer = nMake<ZVGLViewRenderer>();
    auto otherCore = makeCore(otherRenderer, &other);
    host.scale = 1.0;
    core->viewDidChangeBackingProperties();
    EXPECT_EQ(otherCore->bitmapNamed("background")->size().width, 8);
    EXPECT_EQ(core->bitmapNamed("background")->size().width, 4);
    otherCore->cleanup();
    EXPECT_EQ(images->loadBitmap(NSTR("no_such_image")), -1);
}

TEST_F(ViewerViewTest, BlackBackgroundSettingSwapsTheTiledImage)
{
    auto settings = NAppSettings::shared();
    NAppSettings::setBool(settings, NSTR("viewer.blackBackground"), false);
    core->updateAppSettings(true);
    ASSERT_NE(renderer->backgroundPattern(), nullptr);
    auto manager = renderer->renderManager();
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    EXPECT_TRUE(renderer->backgroundPattern()->isVisible());
    EXPECT_EQ(renderer->backgroundPattern()->storedPattern(), core->bitmapNamed("background"));
    NAppSettings::setBool(settings, NSTR("viewer.blackBackground"), true);
    size_t ratios = viewer.ratios.size();
    core->updateAppSettings(false);
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    EXPECT_FALSE(renderer->backgroundPattern()->isVisible());
    EXPECT_GT(viewer.ratios.size(), ratios);
    NAppSettings::setBool(settings, NSTR("viewer.blackBackground"), false);
    core->updateAppSettings(false);
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    EXPECT_TRUE(renderer->backgroundPattern()->isVisible());
}

TEST_F(ViewerViewTest, ScaleReportsOnePerLayerOnTheMainLoop)
{
    host.size = { 200, 100 };
    desktop(200, 100);
    core->activate();
    host.runPosted();
    connection->scales.clear();
    size_t states = viewer.states.size();
    renderer->zoomTo(false, false, 0.75f);
    // The renderer's callback is posted, not run inside the zoom change.
    EXPECT_TRUE(connection->scales.empty());
    host.runPosted();
    EXPECT_TRUE(connection->scales.empty());
    EXPECT_GT(viewer.states.size(), states);
    addLayer(3);
    addLayer(5);
    addLayer(-1);
    renderer->zoomTo(false, false, 0.5f);
    host.runPosted();
    std::vector<std::pair<int64_t, float>> expected { { 3, 0.5f }, { 5, 0.5f }, { -1, 0.5f } };
    EXPECT_EQ(connection->scales, expected);
}

// ---- Drawing and cleanup

TEST_F(ViewerViewTest, FramesOnlyWhileDrawingAndNothingAfterCleanup)
{
    host.size = { 64, 64 };
    desktop(64, 64);
    addLayer(-1);
    EXPECT_EQ(core->renderFrameLocked(), 0);
    core->activate();
    EXPECT_EQ(host.pacingStarts, 1);
    EXPECT_NE(core->renderFrameLocked(), 0);
    int32_t idle = 0;
    for (int i = 0; i < 5; ++i)
        idle += core->renderFrameLocked();
    EXPECT_EQ(idle, 0);
    // A resize crutch and a scale report posted before cleanup find a cleaned-up view.
    host.size = { 64, 32 };
    core->updateRendererFrame();
    renderer->zoomTo(false, false, 0.5f);
    ASSERT_FALSE(host.posted.empty());
    core->cleanup();
    EXPECT_FALSE(core->isDrawingEnabled());
    EXPECT_EQ(host.pacingStops, 1);
    size_t calls = viewer.calls.size();
    host.runPosted();
    EXPECT_EQ(viewer.calls.size(), calls);
    EXPECT_TRUE(connection->scales.empty());
    EXPECT_EQ(core->renderFrameLocked(), 0);
}

TEST_F(ViewerViewTest, ReconnectScreenAndDisplaySleepDimmerShareOneScreen)
{
    core->setReconnectString(NSTR("Reconnecting..."));
    ZVGLReconnectScreen* screen = renderer->reconnectScreen();
    ASSERT_NE(screen, nullptr);
    settle();
    EXPECT_TRUE(screen->isVisible());
    EXPECT_TRUE(screen->m_spinner->isVisible());
    EXPECT_FALSE(screen->m_image->isVisible());
    EXPECT_TRUE(screen->m_blocksEvents);
    core->hideDisplaySleepDimmer();
    settle();
    EXPECT_FALSE(screen->isVisible());
    core->showDisplaySleepDimmer();
    settle();
    EXPECT_TRUE(screen->isVisible());
    EXPECT_FALSE(screen->m_spinner->isVisible());
    EXPECT_TRUE(screen->m_image->isVisible());
    EXPECT_EQ(screen->m_image->storedBitmap(), core->bitmapNamed("notifier_display_sleep").get());
    core->setReconnectString(nullptr);
    settle();
    EXPECT_FALSE(screen->isVisible());
}

TEST_F(ViewerViewTest, ConnectionInfoPanelShowsHidesAndItsCopyButtonReachesTheViewer)
{
    core->showConnectionInfoPanel(nullptr, NSTR("Office Mac"), NSTR("192.0.2.7"), NSTR("1920 x 1080"));
    ZVGLConnectionInfoPanel* panel = renderer->connectionInfoPanel();
    ASSERT_NE(panel, nullptr);
    settle();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->backgroundBitmap(), core->bitmapNamed("panel_bg").get());
    panel->m_copyButton->performClick();
    EXPECT_EQ(viewer.calls.back(), "copyConnectionInfo");
    core->setRecordingActive(true);
    EXPECT_TRUE(renderer->isRecordingActive());
}

TEST(ViewerViewLinks, OnlyWebAddressesOpen)
{
    struct Case {
        const char* link;
        bool opens;
    };
    const Case cases[] = { { "http://example.com/a", true }, { "https://example.com", true },
        { "HTTPS://example.com", true }, { "file:///etc/passwd", false }, { "javascript:alert(1)", false },
        { "ftp://example.com", false }, { "http:/nohost", false }, { "https://", false }, { "smb://host/share", false },
        { "example.com", false }, { "", false } };
    for (const Case& c : cases)
        EXPECT_EQ(ZVViewerRendererViewCore::isOpenableLink(c.link), c.opens) << c.link;
}

// ---- The Qt side

class ViewerViewQtTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "ViewerViewTest";
        static char* argv[] = { name, nullptr };
        if (QApplication::instance() == nullptr)
            application = new QApplication(argc, argv);
    }
    static QApplication* application;
};
QApplication* ViewerViewQtTest::application = nullptr;

TEST_F(ViewerViewQtTest, RemoteCursorKeepsItsPixelsSizeAndHotSpot)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(bitmap->setSize(8, 4), 0);
    auto* pixels = bitmap->data();
    for (int64_t i = 0; i < 8 * 4; ++i) {
        // Premultiplied half-transparent red: B G R A bytes.
        pixels[4 * i] = 0, pixels[4 * i + 1] = 0, pixels[4 * i + 2] = 128, pixels[4 * i + 3] = 128;
    }
    QCursor cursor = ZVViewerRendererViewOpenGL::cursorFromRemote({ bitmap, 4, 2, 1, 1 });
    QPixmap pixmap = cursor.pixmap();
    EXPECT_EQ(pixmap.width(), 8);
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2.0);
    EXPECT_EQ(cursor.hotSpot(), QPoint(1, 1));
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.pixel(3, 2), qRgba(128, 0, 0, 128));
    EXPECT_EQ(ZVViewerRendererViewOpenGL::cursorFromRemote({}).shape(), Qt::ArrowCursor);
}

class MenuCounter final : public NObject {
    N_CLASS_NAME(MenuCounter)
public:
    void began(NNotification*) { events.push_back("began"); }
    void ended(NNotification*) { events.push_back("ended"); }
    std::vector<std::string> events;
};

TEST_F(ViewerViewQtTest, AnyMenuOfTheApplicationPostsTrackingOnceForNestedMenus)
{
    ZVViewerRendererViewOpenGL::installMenuTracking();
    ZVViewerRendererViewOpenGL::installMenuTracking();
    auto counter = nMake<MenuCounter>();
    auto center = NNotificationCenter::defaultCenter();
    center->addObserver(NSelectorMake(counter.get(), &MenuCounter::began),
        NString::stringWithUTF8String(kZVMenuDidBeginTrackingNotification), nullptr);
    center->addObserver(NSelectorMake(counter.get(), &MenuCounter::ended),
        NString::stringWithUTF8String(kZVMenuDidEndTrackingNotification), nullptr);
    {
        QMenu menu;
        QMenu* sub = menu.addMenu("sub");
        sub->addAction("item");
        menu.show();
        sub->show();
        sub->hide();
        EXPECT_EQ(counter->events, std::vector<std::string> { "began" });
        menu.hide();
        QMenu context;
        context.addAction("other");
        context.show();
        context.hide();
    }
    center->removeObserver(counter.get(), nullptr, nullptr);
    std::vector<std::string> expected { "began", "ended", "began", "ended" };
    EXPECT_EQ(counter->events, expected);
}

TEST_F(ViewerViewQtTest, MetalTwinRefusesSoTheWindowFallsBack)
{
    std::string error;
    FakeViewer viewer;
    EXPECT_EQ(ZVViewerRendererViewMetal::create(nullptr, &viewer, nullptr, &error), nullptr);
    EXPECT_EQ(error, "Metal is not supported");
}

} // namespace
