// The viewer view's behaviour over a renderer on llvmpipe, with a recording window, viewer and session: the
// reshape's zoom and limits, the toolbar's zoom states, the window aspect, the cursor choice, focus and menus,
// the image sets by backing scale, the scale reports per layer, drawing on and off, and tooltip links.
// The Qt side: the remote cursor as a QCursor and menus seen application-wide.
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/platform/NAppSettings.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLBackgroundPattern.h"
#include "viewer/ZVGLConnectionInfoPanel.h"
#include "viewer/ZVGLDimmer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLNotifier.h"
#include "viewer/qt/ZVViewerDropFiles.h"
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
    void performAction(const char* action) override { calls.push_back(std::string("action ") + action); }
    void showObservingNotifiers() override { calls.push_back("showObservingNotifiers"); }
    void setLastString(const std::string& text) override { lastString = text; }

    std::string lastString;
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
    void scrollWheel(uint16_t x, uint16_t y, bool precise, float dx, float dy) override
    {
        char text[96];
        std::snprintf(text, sizeof text, "wheel %d %d %d %g %g", x, y, precise ? 1 : 0, double(dx), double(dy));
        calls.push_back(text);
    }
    void gestureBegan(int32_t subtype, uint16_t x, uint16_t y) override
    {
        calls.push_back("began " + std::to_string(subtype) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void gestureEnded(int32_t subtype, uint16_t x, uint16_t y) override
    {
        calls.push_back("ended " + std::to_string(subtype) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void magnifyGesture(uint16_t, uint16_t, float value) override
    {
        calls.push_back("magnify " + std::to_string(value).substr(0, 4));
    }
    void rotateGesture(uint16_t, uint16_t, float value) override
    {
        calls.push_back("rotate " + std::to_string(value).substr(0, 4));
    }
    void tabletPoint(const NTabletPointEvent& record) override
    {
        calls.push_back(
            "point " + std::to_string(int(record.location.x)) + " " + std::to_string(int(record.location.y)));
    }
    void tabletProximity(const NTabletProximityEvent& record) override
    {
        calls.push_back(std::string("proximity ") + (record.enteringProximity ? "in" : "out"));
    }
    bool takesTabletInput() override { return takesPen; }
    bool takesPen = true;
    void sendKeysym(uint32_t keysym, uint32_t, uint32_t, bool pressed) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "key %04x %s", keysym, pressed ? "down" : "up");
        calls.push_back(text);
    }
    void sendUnicodeString(NString* text) override { calls.push_back("text " + text->stdString()); }
    NIntPoint lastPointerPosition() override { return last; }
    ZVViewerAppleFeatures* appleFeatures() override { return features; }
    bool isPlayback() override { return playback; }

    std::vector<std::string> calls;
    std::vector<std::pair<int64_t, float>> scales;
    NIntPoint last {};
    ZVViewerAppleFeatures* features = nullptr;
    bool playback = false;
};

class FakeAppleFeatures final : public ZVViewerAppleFeatures {
public:
    void clearDropClipboard() override { calls.push_back("clear"); }
    void setDropFiles(const std::vector<std::string>& paths) override
    {
        calls.push_back("files " + std::to_string(paths.size()));
    }
    void setDropItems(const std::vector<ZVDropItem>& items) override
    {
        calls.push_back("items " + std::to_string(items.size()));
    }
    int32_t startDrop() override
    {
        calls.push_back("startDrop");
        return startResult;
    }
    void cancelDrop() override { calls.push_back("cancelDrop"); }
    int32_t receiveFiles(const std::vector<std::string>&, const std::string&, std::function<void(bool)>) override
    {
        return -1;
    }

    std::vector<std::string> calls;
    int32_t startResult = 0;
};

class FakeTabletRecords final : public ZVTabletRecords {
public:
    bool lastPointEvent(NTabletPointEvent& record) override
    {
        record = point;
        return true;
    }
    bool lastProximityEvent(NTabletProximityEvent& record) override
    {
        record = proximity;
        return hasProximity;
    }
    NTabletPointEvent point;
    NTabletProximityEvent proximity;
    bool hasProximity = false;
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

TEST_F(ViewerViewTest, ANewViewKeepsTheRemoteAspectWithAutomaticMergingOnAsThereAreNoTabs)
{
    auto settings = NAppSettings::shared();
    NAppSettings::setBool(settings, NSTR("isAutoMergingViewerWindows"), true);
    FakeHost other;
    auto remote = nMake<ZVGLViewRenderer>();
    remote->setDesktopRect(0, 0, 1024, 768);
    NSmartPtr<ZVViewerRendererViewCore> made = makeCore(remote, &other);
    made->updateWindowAspectRatio();
    EXPECT_FLOAT_EQ(viewer.ratios.back(), 1024.0f / 768.0f);
    EXPECT_TRUE(made->isAspectResizingActive());
    made->cleanup();
    NAppSettings::setBool(settings, NSTR("isAutoMergingViewerWindows"), false);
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

// ---- Wheel, gestures, keys and text

TEST_F(ViewerViewTest, WheelStepsAreTenPointsPreciseDeltasPassAndNothingMovesNothing)
{
    host.size = { 200, 100 };
    desktop(200, 100);
    core->restartDrawing();
    frame();
    struct Case {
        NPoint at;
        bool precise;
        double dx, dy;
        const char* sent;
    };
    const Case cases[] = {
        { { 50, 60 }, false, 0, 1, "wheel 50 40 0 0 10" },
        { { 50, 60 }, false, -0.5, 0, "wheel 50 40 0 -5 0" },
        { { 50, 60 }, true, 0, 0.5, "wheel 50 40 1 0 0.5" },
        { { 50, 60 }, true, 0, 0, nullptr },
        { { 250, 60 }, false, 0, 1, nullptr },
    };
    for (const Case& c : cases) {
        connection->calls.clear();
        core->scrollWheel(c.at, c.precise, c.dx, c.dy);
        EXPECT_EQ(connection->calls, c.sent ? std::vector<std::string> { c.sent } : std::vector<std::string> {})
            << c.dx << " " << c.dy;
    }
    core->stopDrawing();
    connection->calls.clear();
    core->scrollWheel({ 50, 60 }, false, 0, 1);
    EXPECT_TRUE(connection->calls.empty());
}

TEST_F(ViewerViewTest, PinchGoesToTheSessionOnlyWithItsSettingAndRotationAlways)
{
    host.size = { 200, 100 };
    desktop(200, 100);
    core->restartDrawing();
    frame();
    using C = ZVViewerRendererViewCore;
    core->m_isMagnifyGestureGoesToServer = false;
    core->magnifyGesture({ 10, 90 }, C::kGesturePhaseBegan, 0);
    core->magnifyGesture({ 10, 90 }, C::kGesturePhaseChanged, 0.5);
    EXPECT_TRUE(connection->calls.empty());
    core->m_isMagnifyGestureGoesToServer = true;
    core->magnifyGesture({ 10, 90 }, C::kGesturePhaseBegan, 0);
    core->magnifyGesture({ 10, 90 }, C::kGesturePhaseChanged, 0.5);
    core->magnifyGesture({ 10, 90 }, C::kGesturePhaseCancelled, 0);
    core->rotateGesture({ 10, 90 }, C::kGesturePhaseBegan, 0);
    core->rotateGesture({ 10, 90 }, C::kGesturePhaseChanged, 12.5);
    core->rotateGesture({ 10, 90 }, C::kGesturePhaseEnded, 0);
    EXPECT_EQ(connection->calls,
        (std::vector<std::string> {
            "began 30 10 10", "magnify 0.50", "ended 30 10 10", "began 18 10 10", "rotate 12.5", "ended 18 10 10" }));
}

TEST_F(ViewerViewTest, HiddenFieldChangesBecomeTextBackSpacesAndSpace)
{
    struct Step {
        const char* field;
        std::vector<std::string> sent;
        const char* kept;
    };
    const Step steps[] = {
        { " a", { "text a" }, " a" },
        { " ab", { "text b" }, " ab" },
        { " a", { "key ff08 down", "key ff08 up" }, " a" },
        // A replaced character: a BackSpace pair, then the new text.
        { " é", { "key ff08 down", "key ff08 up", "text é" }, " é" },
        { " é ", { "key 0020 down" }, " é " },
        // Emptied: every character deleted, and the field holds its space again.
        { "", { "key ff08 down", "key ff08 up", "key ff08 down", "key ff08 up", "key ff08 down", "key ff08 up" }, " " },
        { " 日本", { "text 日本" }, " 日本" },
        // Past its limit the field keeps only its tail; a deletion there is still one BackSpace.
        { " 日本abcdefghijklmnopqrstuvwxyz01234", { "text abcdefghijklmnopqrstuvwxyz01234" }, "xyz01234" },
        { "xyz0123", { "key ff08 down", "key ff08 up" }, "xyz0123" },
        { "xyz0123q", { "text q" }, "xyz0123q" },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.field);
        connection->calls.clear();
        EXPECT_EQ(core->textDidChange(step.field), step.kept);
        EXPECT_EQ(connection->calls, step.sent);
        EXPECT_EQ(viewer.lastString, step.kept);
    }
}

// A session that plays a recording: its keys drive the player.
TEST_F(ViewerViewTest, PlayerModeTurnsSpaceBackSpaceAndArrowsIntoViewerActions)
{
    connection->playback = true;
    viewer.calls.clear();
    core->textDidChange("  ");
    core->textDidChange(" ");
    EXPECT_TRUE(core->doCommandBySelector("moveWordLeft:"));
    EXPECT_TRUE(core->doCommandBySelector("moveRight:"));
    EXPECT_TRUE(core->doCommandBySelector("moveToBeginningOfParagraph:"));
    EXPECT_TRUE(core->doCommandBySelector("moveDownAndModifySelection:"));
    EXPECT_TRUE(core->doCommandBySelector("insertNewline:"));
    EXPECT_EQ(viewer.calls,
        (std::vector<std::string> { "action playPauseToggle", "action restart", "action speedDown", "action speedUp",
            "action volumeUp", "action volumeDown" }));
    EXPECT_EQ(connection->calls, std::vector<std::string> { "key ff0d down" });
}

TEST_F(ViewerViewTest, EditingCommandsPressTheirKeysOthersStayWithTheField)
{
    struct Case {
        const char* command;
        bool taken;
        const char* sent;
    };
    const Case cases[] = {
        { "cancelOperation:", true, "key ff1b down" },
        { "insertNewlineIgnoringFieldEditor:", true, "key ff0d down" },
        { "moveToLeftEndOfLineAndModifySelection:", true, "key ff51 down" },
        { "moveParagraphForwardAndModifySelection:", true, "key ff54 down" },
        { "moveBackward:", true, nullptr },
        { "deleteBackward:", false, nullptr },
        { "selectAll:", false, nullptr },
    };
    for (const Case& c : cases) {
        connection->calls.clear();
        EXPECT_EQ(core->doCommandBySelector(c.command), c.taken) << c.command;
        EXPECT_EQ(connection->calls, c.sent ? std::vector<std::string> { c.sent } : std::vector<std::string> {})
            << c.command;
    }
    core->keyUp(0xFF52);
    EXPECT_EQ(connection->calls.back(), "key ff52 up");
    // Without a session every command is taken and nothing happens.
    core->setConnectionDelegate(nullptr);
    EXPECT_TRUE(core->doCommandBySelector("deleteBackward:"));
}

TEST_F(ViewerViewTest, PenProximityRecordGoesOnceBeforeTheFirstPoint)
{
    host.size = { 200, 100 };
    desktop(200, 100);
    FakeTabletRecords records;
    core->setTabletRecords(&records);
    core->restartDrawing();
    frame();
    EXPECT_TRUE(core->tabletInfoString().empty());
    records.hasProximity = true;
    records.proximity.enteringProximity = true;
    records.proximity.pointerType = 1;
    records.point.buttons = 1;
    records.point.pressure = 0.25;
    auto point = NGLTabletPointEvent::create(records.point);
    point->setLocation({ 30, 40 });
    core->rendererTabletPointProcessed(point);
    core->rendererTabletPointProcessed(point);
    EXPECT_EQ(connection->calls, (std::vector<std::string> { "proximity in", "point 30 40", "point 30 40" }));
    EXPECT_EQ(core->tabletInfoString(), "1 B 1 P 0.250, T 0.000 0.000");
    // Outside the view the pen is not the view's.
    EXPECT_FALSE(core->tabletPointEvent({ 300, 40 }, records.point));
    EXPECT_FALSE(core->tabletProximityEvent({ -1, 40 }, records.proximity));
    connection->calls.clear();
    EXPECT_TRUE(core->tabletProximityEvent({ 20, 90 }, records.proximity));
    EXPECT_EQ(connection->calls, std::vector<std::string> { "proximity in" });
    // Over a session that takes no pen events the point is not the view's: the pen moves the mouse instead.
    connection->takesPen = false;
    EXPECT_FALSE(core->tabletPointEvent({ 30, 40 }, records.point));
    connection->takesPen = true;
    EXPECT_TRUE(core->tabletPointEvent({ 30, 40 }, records.point));
}

// ---- Notices

// A notice's text as the label holds it: its markup, or its one plain run.
std::string noticeText(ZVGLNotifier* notifier)
{
    if (NSmartPtr<NString> markup = notifier->m_label->currentMarkup())
        return markup->stdString();
    std::string text;
    NSmartPtr<NArray> parts = notifier->m_label->currentParts();
    for (uint64_t i = 0; parts != nullptr && i < parts->count(); ++i) {
        auto* part = queryInterfaceAs<NGLLinkLabelPart>(parts->objectAtIndex(i));
        if (part != nullptr && part->text != nullptr)
            text += part->text->stdString();
    }
    return text;
}

TEST_F(ViewerViewTest, ClipboardNoticesFollowTheirSettingExceptTheReceivingError)
{
    core->restartDrawing();
    frame();
    ZVGLNotifier* message = renderer->messageNotifier();
    ASSERT_NE(message, nullptr);
    core->m_isClipboardNotifierEnabled = false;
    core->showClipboardSendingNotifier();
    core->showClipboardSentNotifier();
    core->showClipboardReceivedNotifier();
    frame();
    EXPECT_FALSE(message->isVisibleNow());
    core->showClipboardReceivingErrorNotifier();
    frame();
    EXPECT_TRUE(message->isVisibleNow());
    EXPECT_EQ(noticeText(message), "Error while receiving clipboard");
    EXPECT_EQ(message->position(), 4u);
    EXPECT_EQ(message->fadeOutDuration(), 0.5f);
    // Switched on, a mapped shortcut takes the notice to the top centre and the next clipboard notice back.
    core->m_isClipboardNotifierEnabled = true;
    core->showClipboardSendingNotifier();
    frame();
    EXPECT_EQ(noticeText(message), "Sending clipboard...");
    core->showMappedShortcutNotifier(NSTR("Ctrl+<C>"));
    frame();
    EXPECT_EQ(message->position(), 6u);
    EXPECT_EQ(message->fadeOutDuration(), 0.3f);
    EXPECT_EQ(message->padding()[ZVGLNotifier::kLeft], 20);
    core->showClipboardSentNotifier();
    frame();
    EXPECT_EQ(message->position(), 4u);
    EXPECT_EQ(noticeText(message), "Clipboard sent");
    // Drawing stopped: the guarded notices are dropped.
    core->stopDrawing();
    core->showClipboardReceivingNotifier();
    settle();
    EXPECT_EQ(noticeText(message), "Clipboard sent");
}

TEST_F(ViewerViewTest, ViewOnlyIconWithThePermissionMessageOnlyWithoutInputAndItsLinkOnlyWhenSet)
{
    core->restartDrawing();
    frame();
    ZVGLNotifier* icon = renderer->imageNotifier();
    ZVGLNotifier* message = renderer->messageNotifier();
    NAppSettings::shared()->removeObjectForKey(NSTR("viewer.permissionHelpURL"));
    core->showObservingNotifier(true);
    frame();
    EXPECT_TRUE(icon->isVisibleNow());
    EXPECT_EQ(icon->m_icon->storedBitmap(), core->bitmapNamed("notifier_observe").get());
    EXPECT_EQ(icon->position(), 0u);
    EXPECT_FALSE(message->isVisibleNow());
    core->showObservingNotifier(false);
    frame();
    std::string text = noticeText(message);
    EXPECT_EQ(text,
        "You cannot control this workload, because you must grant Accessibility system permission to the "
        "Vantoria Agent.");
    NAppSettings::shared()->setObjectForKey(NSTR("https://help.example/agent"), NSTR("viewer.permissionHelpURL"));
    core->showObservingNotifier(false);
    frame();
    EXPECT_NE(noticeText(message).find("<a href='https://help.example/agent'>Learn more</a>"), std::string::npos);
    // An address that would break out of the markup shows no link.
    NAppSettings::shared()->setObjectForKey(NSTR("https://x/'><a href='file:///"), NSTR("viewer.permissionHelpURL"));
    core->showObservingNotifier(false);
    frame();
    EXPECT_EQ(noticeText(message), text);
    NAppSettings::shared()->removeObjectForKey(NSTR("viewer.permissionHelpURL"));
    // The lock icon replaces the view-only one.
    core->showLockStateChangedNotifier(true);
    frame();
    EXPECT_EQ(icon->m_icon->storedBitmap(), core->bitmapNamed("notifier_lock").get());
    core->showLockStateChangedNotifier(false);
    frame();
    EXPECT_EQ(icon->m_icon->storedBitmap(), core->bitmapNamed("notifier_unlock").get());
}

TEST_F(ViewerViewTest, ComposedTextStaysAtTheBottomUntilClearedByNoneEmptyOrTheField)
{
    core->restartDrawing();
    frame();
    ZVGLNotifier* combining = renderer->combiningNotifier();
    core->showCombiningStringNotifier(NSTR("´"));
    frame();
    EXPECT_TRUE(combining->isVisibleNow());
    EXPECT_EQ(combining->position(), 5u);
    EXPECT_EQ(combining->margin()[ZVGLNotifier::kBottom], 50);
    EXPECT_EQ(combining->fadeOutDuration(), -1.0f);
    core->showCombiningStringNotifier(NSTR(""));
    frame();
    EXPECT_EQ(combining->fadeOutDuration(), 0.0f);
    core->showCombiningStringNotifier(NSTR("^"));
    frame();
    EXPECT_EQ(combining->fadeOutDuration(), -1.0f);
    core->textDidChange(" e");
    frame();
    EXPECT_EQ(combining->fadeOutDuration(), 0.0f);
}

// ---- Drops

TEST_F(ViewerViewTest, DropsNeedAppleFeaturesOutsideViewOnlyAndAStartedDrop)
{
    host.size = { 200, 100 };
    desktop(200, 100);
    core->restartDrawing();
    frame();
    EXPECT_FALSE(core->draggingEntered({ "/tmp/a" }, {}));
    FakeAppleFeatures features;
    connection->features = &features;
    core->setObserveMode(true);
    EXPECT_FALSE(core->draggingEntered({ "/tmp/a" }, {}));
    core->setObserveMode(false);
    features.startResult = -3;
    EXPECT_FALSE(core->draggingEntered({}, { { "text/plain", "hi" } }));
    EXPECT_FALSE(core->m_isDNDActive);
    EXPECT_FALSE(core->draggingUpdated({ 10, 90 }));
    features.startResult = 0;
    EXPECT_TRUE(core->draggingEntered({ "/tmp/a", "/tmp/b" }, { { "text/plain", "hi" } }));
    EXPECT_EQ(features.calls,
        (std::vector<std::string> { "clear", "items 1", "startDrop", "clear", "files 2", "startDrop" }));
    // While the drop runs, pointer moves are not the view's; the drag holds the left button remotely.
    connection->calls.clear();
    core->mouseMoved({ 50, 50 });
    EXPECT_TRUE(core->draggingUpdated({ 10, 90 }));
    connection->last = { 10, 10 };
    core->draggingExited();
    EXPECT_EQ(connection->calls, (std::vector<std::string> { "pointer 1 10 10 1", "pointer 0 10 10 1" }));
    EXPECT_EQ(features.calls.back(), "cancelDrop");
    EXPECT_FALSE(core->m_isDNDActive);
}

TEST(ViewerDropFiles, RemoteFileURLsBecomeCheckedUniqueLocalNames)
{
    std::string folder
        = (std::filesystem::temp_directory_path() / ("zv-drop-names-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    for (const char* name : { "a.txt", "Makefile", "a (2).txt" })
        std::ofstream(folder + "/" + name) << "x";
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        { "file:///r/a.txt", "a (3).txt" },
        { "file:///s/a.txt", "a (4).txt" },
        { "file:///Makefile", "Makefile (2)" },
        { "file:///home/.profile", ".profile" },
        { "file://host/q%20r.tar.gz", "q r.tar.gz" },
        { "file:///folder/", "folder" },
        { "file:///x/%2E%2E", nullptr },
        { "file:///x/.", nullptr },
        { "file:///a%2Fb", nullptr },
        { "file:///c%0Ad", nullptr },
        { "file:///bad%zz", nullptr },
        { "file:///trunc%2", nullptr },
        { "file:///", nullptr },
        { "file://host", nullptr },
        { "http://host/y", nullptr },
        { "file:///with space", nullptr },
        { "", nullptr },
    };
    std::vector<std::string> urls;
    for (const Case& c : cases)
        urls.push_back(c.url);
    std::vector<std::optional<std::string>> names = ZVViewerDropFiles::plannedNames(folder, urls);
    ASSERT_EQ(names.size(), urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        if (cases[i].name == nullptr)
            EXPECT_FALSE(names[i].has_value()) << cases[i].url << " -> " << names[i].value_or("");
        else
            EXPECT_EQ(names[i].value_or("(skipped)"), cases[i].name) << cases[i].url;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
    std::filesystem::remove_all(folder);
}

TEST(ViewerDropFiles, FetchedFilesMoveInWholeOrNotAtAll)
{
    std::string root
        = (std::filesystem::temp_directory_path() / ("zv-drop-fetch-" + std::to_string(::getpid()))).string();
    {
        ZVViewerDropFiles::Fetch fetch({ "file:///r/a.txt", "file:///%2E%2E", "file:///q/a.txt", "file:///r/b" });
        EXPECT_EQ(fetch.remotePaths(), (std::vector<std::string> { "/r/a.txt", "/q/a.txt", "/r/b" }));
        // Two remote files named alike are fetched one after the other.
        ASSERT_EQ(fetch.batchCount(), 2u);
        EXPECT_EQ(fetch.batchPaths(0), (std::vector<std::string> { "/r/a.txt", "/r/b" }));
        EXPECT_EQ(fetch.batchPaths(1), std::vector<std::string> { "/q/a.txt" });
        ASSERT_TRUE(fetch.prepare(root));
        std::ofstream(fetch.stagingFolder(0) + "/a.txt") << "one";
        std::ofstream(fetch.stagingFolder(1) + "/a.txt") << "other";
        std::ofstream(fetch.stagingFolder(0) + "/b") << "two";
        std::vector<std::string> placed = fetch.finish(true);
        ASSERT_EQ(placed.size(), 3u);
        EXPECT_EQ(placed[0], fetch.destination() + "/a.txt");
        EXPECT_EQ(placed[1], fetch.destination() + "/a (2).txt");
        std::ifstream in(placed[1]);
        std::string text;
        in >> text;
        EXPECT_EQ(text, "other");
    }
    // A missing file, a link planted in place of a file or a failed copy: nothing reaches the target.
    for (int variant = 0; variant < 3; ++variant) {
        ZVViewerDropFiles::Fetch fetch({ "file:///r/a.txt", "file:///r/b" });
        ASSERT_TRUE(fetch.prepare(root));
        std::ofstream(fetch.stagingFolder(0) + "/a.txt") << "one";
        if (variant == 1)
            std::filesystem::create_symlink("/etc/passwd", fetch.stagingFolder(0) + "/b");
        std::string destination = fetch.destination();
        EXPECT_TRUE(fetch.finish(variant == 2 ? false : true).empty()) << variant;
        EXPECT_FALSE(std::filesystem::exists(destination)) << variant;
    }
    // Only the two folders of the first fetch's destination remain: no staging folder is left.
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        left += entry.path().filename().string().rfind(".partial-", 0) == 0 ? 100 : 1;
    EXPECT_EQ(left, 1u);
    std::filesystem::remove_all(root);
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

} // namespace
