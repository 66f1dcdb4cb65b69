// The viewer renderer's scene on llvmpipe: where the notices, the recording indicator, the toolbar, the status
// button and the hover marks go and what they draw, the control-focus callbacks, the panel's fade with its controls,
// the full upload after lost GPU objects, and an idle frame that makes no OpenGL call at all.
#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLSpriteVariants.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/opengl/NGLGLFunctions.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "ngl/widgets/NGLControl.h"
#include "session/RFBFramebuffer.h"
#include "tests/viewer/ViewerRendererTestSupport.h"
#include "viewer/ZVGLAlert.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLNotifier.h"
#include "viewer/ZVGLPanel.h"
#include "viewer/ZVGLTiledSprite.h"
#include "viewer/ZVGLToolbar.h"
#include "viewer/ZVGLViewRenderer.h"

namespace {

constexpr uint32_t kGrey = 0xff808080u;
// RGBA words as read back: red in the low byte.
constexpr uint32_t kRed = 0xff0000ffu, kGreen = 0xff00ff00u, kBlue = 0xffff0000u;

using viewertest::solid;

class FocusRecorder : public NObject {
    N_CLASS_NAME(FocusRecorder)
public:
    N_QUERY_INTERFACE(NObject)
    void focus(int32_t inControl) { seen.push_back(inControl); }
    std::vector<int32_t> seen;
};

class RendererSceneTest : public viewertest::AttachedRendererTest {
protected:
    static constexpr int64_t kWidth = 400, kHeight = 300;

    void SetUp() override
    {
        AttachedRendererTest::SetUp();
        if (HasFatalFailure())
            return;
        // A clock that stands still: no blinking, no fading unless a test moves it.
        renderer->renderManager()->setClock([this] { return now; });
        fb = viewertest::greyFrameBuffer(kWidth, kHeight);
        layer = viewertest::frameBufferLayer(fb, kWidth, kHeight);
        renderer->addLayer(layer);
        show(1);
    }
    void TearDown() override
    {
        if (context != nullptr)
            context->setFunctions(context->loadedFunctions());
        if (renderer != nullptr)
            renderer->controlFocusListeners.removeAll();
        AttachedRendererTest::TearDown();
        layer = nullptr;
        fb = nullptr;
    }
    void show(float contentScale)
    {
        renderer->setViewFrame(0, 0, double(kWidth), double(kHeight), contentScale);
        renderer->setDesktopRect(0, 0, kWidth, kHeight);
        frames(2);
    }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            now += 1.0 / 60;
            drawFrame();
        }
    }
    // The view's pixel at (x, y) in view points, y up from the bottom, at content scale 1.
    uint32_t pixel(int32_t x, int32_t y)
    {
        uint32_t value = 0;
        renderer->renderManager()->stateManager()->readPixels(x, y, 1, 1, &value, 0);
        return value;
    }
    NGLSceneObject* parentOf(NGLSceneObject* object) { return object->currentParent().get(); }
    static void expectFrame(const NRect& got, const NRect& want)
    {
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
    }
    NSmartPtr<ZVGLToolbar> toolbarOf(int64_t width, int64_t height, uint32_t bgra)
    {
        NSmartPtr<ZVGLToolbar> toolbar;
        ZVGLToolbar::create(toolbar, renderer->renderManager());
        toolbar->setBitmap(solid(width, height, bgra));
        toolbar->handle()->setBitmap(solid(40, 12, 0xffffffffu));
        return toolbar;
    }

    double now = 1000;
    NSmartPtr<RFBFramebuffer> fb;
    NSmartPtr<ZVGLFrameBufferLayer> layer;
};

TEST_F(RendererSceneTest, IconAndComposedNoticesDrawAboveTheOverlay)
{
    NGLSceneObject* top = renderer->renderManager()->notifierRenderer();
    EXPECT_EQ(parentOf(renderer->imageNotifier()), top);
    EXPECT_EQ(parentOf(renderer->combiningNotifier()), top);
    EXPECT_NE(parentOf(renderer->messageNotifier()), top);
    EXPECT_EQ(parentOf(renderer->messageNotifier()), parentOf(renderer->recordingIndicator()));
    // A toolbar as large as the view covers the remote screen and the overlay; the icon notice stays on top.
    renderer->setToolbar(toolbarOf(kWidth, kHeight, 0xffff0000u));
    frames(2);
    EXPECT_EQ(pixel(200, 150), kRed);
    renderer->showNotifier(solid(20, 20, 0xff00ff00u), nullptr, nullptr, 0, 10, 0);
    frames(2);
    EXPECT_EQ(pixel(200, 150), kGreen);
    EXPECT_EQ(pixel(150, 150), kRed);
    renderer->setToolbar(nullptr);
    frames(2);
    EXPECT_EQ(pixel(150, 150), kGrey);
}

TEST_F(RendererSceneTest, RecordingIndicatorInTheUpperRightUntilRecordingStops)
{
    renderer->setRecordingImage(solid(16, 16, 0xff0000ffu));
    renderer->setRecordingActive(true);
    frames(2);
    ZVGLBlinkNotifier* indicator = renderer->recordingIndicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->isVisibleNow());
    // 16 points of icon inside 10 points of padding, 10 points off the top and right edges.
    expectFrame(indicator->frame(), { 354, 254, 36, 36 });
    EXPECT_EQ(pixel(372, 272), kBlue);
    EXPECT_EQ(pixel(350, 272), kGrey);
    // Blinking asks for every frame while it shows; once recording stops the scene goes idle again.
    EXPECT_EQ(renderer->renderFrame(), 1);
    renderer->setRecordingActive(false);
    frames(1);
    EXPECT_EQ(pixel(372, 272), kGrey);
    renderer->renderManager()->flushMainThreadTransactions();
    EXPECT_EQ(renderer->renderFrame(), 0);
    EXPECT_FALSE(renderer->isRecordingActive());
}

TEST_F(RendererSceneTest, ToolbarSpansTheTopAndTheIconNoticeKeepsClear)
{
    auto toolbar = toolbarOf(100, 30, 0xffff0000u);
    renderer->setToolbar(toolbar);
    frames(2);
    expectFrame(toolbar->frame(), { 0, 270, 400, 30 });
    EXPECT_NE(parentOf(toolbar->handle()), nullptr);
    EXPECT_EQ(parentOf(toolbar->handle()), parentOf(toolbar));
    EXPECT_EQ(renderer->imageNotifier()->margin()[ZVGLNotifier::kTop], 40);
    EXPECT_EQ(pixel(300, 285), kRed);
    // A new view frame lays the toolbar out again.
    renderer->setViewFrame(0, 0, 500, 200, 1);
    frames(2);
    expectFrame(toolbar->frame(), { 0, 170, 500, 30 });
    // The alert the renderer shows is the toolbar's, so that it makes room.
    renderer->showAlert(NSTR("Hello"), NSTR("OK"), nullptr, 0);
    frames(1);
    EXPECT_NE(toolbar->attachedAlert(), nullptr);
    EXPECT_NE(queryInterfaceAs<ZVGLAlert>(toolbar->attachedAlert()), nullptr);
    renderer->setToolbar(nullptr);
    frames(2);
    EXPECT_EQ(parentOf(toolbar), nullptr);
    EXPECT_EQ(parentOf(toolbar->handle()), nullptr);
    EXPECT_EQ(renderer->imageNotifier()->margin()[ZVGLNotifier::kTop], 10);
    // Its visibility changes no longer reach the renderer.
    toolbar->hide(0, 0);
    EXPECT_EQ(toolbar->m_visibilityChangedHandlers.count(), 0u);
}

TEST_F(RendererSceneTest, StatusButtonInTheLowerRightSizedInPoints)
{
    NGLButton* button = renderer->statusButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(renderer->statusButton(), button);
    EXPECT_FALSE(button->isVisible());
    button->setNormalImage(solid(40, 20, 0xff00ff00u), false);
    button->setVisible(true);
    // At content scale 2 a 40 x 20 pixel image is 20 x 10 points, 10 points from the right and bottom edges.
    show(2);
    expectFrame(button->frame(), { 370, 10, 20, 10 });
    show(1);
    expectFrame(button->frame(), { 350, 10, 40, 20 });
    EXPECT_EQ(pixel(360, 15), kGreen);
}

TEST_F(RendererSceneTest, HoverMarksPlayAtTheRemotePointUnlessInputIsOff)
{
    auto frames2 = NMutableArray::array();
    frames2->addObject(solid(8, 8, 0xff0000ffu));
    frames2->addObject(solid(8, 8, 0xff00ff00u));
    renderer->setHoverFrames(0, frames2);
    renderer->setHoverFrames(1, frames2);
    renderer->setHoverFrames(2, frames2);
    frames(1);
    NGLAnimatedSprite* big = renderer->hoverSprite(0);
    NGLAnimatedSprite* small = renderer->hoverSprite(1);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(renderer->hoverSprite(2), nullptr);
    EXPECT_EQ(big->frame().width, 150);
    EXPECT_EQ(small->frame().height, 100);
    EXPECT_FALSE(big->isVisibleNow());
    // With input off nothing shows.
    renderer->setObserveMode(true);
    renderer->hoverSpriteShow(0, { 100, 100 });
    frames(1);
    EXPECT_FALSE(big->isVisibleNow());
    renderer->setObserveMode(false);
    // Remote (100, 100) is view (100, 200) at fit zoom 1: the first frame is drawn around it.
    renderer->hoverSpriteShow(0, { 100, 100 });
    frames(1);
    EXPECT_TRUE(big->isVisibleNow());
    EXPECT_TRUE(big->playingNow());
    EXPECT_EQ(big->centre().x, 100);
    EXPECT_EQ(big->centre().y, 200);
    EXPECT_EQ(pixel(100, 200), kBlue);
    EXPECT_EQ(pixel(30, 200), kBlue);
    EXPECT_EQ(pixel(20, 200), kGrey);
    renderer->setObserveMode(true);
    renderer->hoverSpriteHide(0);
    frames(1);
    EXPECT_TRUE(big->isVisibleNow());
    renderer->setObserveMode(false);
    renderer->hoverSpriteHide(0);
    frames(1);
    EXPECT_FALSE(big->isVisibleNow());
    EXPECT_EQ(pixel(100, 200), kGrey);
}

TEST_F(RendererSceneTest, ControlFocusIsToldOnlyWhenThePointerCrossesIntoOrOutOfAControl)
{
    auto recorder = nMake<FocusRecorder>();
    renderer->controlFocusListeners.add(recorder.get(), &FocusRecorder::focus);
    NGLButton* button = renderer->statusButton();
    button->setNormalImage(solid(40, 20, 0xff00ff00u), false);
    button->setVisible(true);
    show(1);
    // Remote screen -> button -> button -> remote screen -> remote screen.
    for (NPoint at :
        { NPoint { 200, 150 }, NPoint { 360, 15 }, NPoint { 365, 20 }, NPoint { 200, 150 }, NPoint { 100, 100 } }) {
        renderer->dispatchEvent(NGLMouseEvent::createMove(at.x, at.y));
        frames(1);
    }
    EXPECT_EQ(recorder->seen, (std::vector<int32_t> { 1, 0 }));
    struct Case {
        bool control;
        NSmartPtr<NGLSceneObject> object;
    };
    auto panel = ZVGLPanel::create(renderer->renderManager(), nullptr);
    auto toolbar = toolbarOf(100, 30, 0xffff0000u);
    for (const Case& c :
        { Case { true, NSmartPtr<NGLSceneObject>(button) }, Case { true, NSmartPtr<NGLSceneObject>(panel.get()) },
            Case { true, NSmartPtr<NGLSceneObject>(toolbar.get()) },
            Case { true, NSmartPtr<NGLSceneObject>(toolbar->handle()) },
            Case { false, NSmartPtr<NGLSceneObject>(renderer->scrollRenderer()) },
            Case { false, NSmartPtr<NGLSceneObject>(renderer->imageNotifier()) } })
        EXPECT_EQ(ZVGLViewRenderer::isInControl(c.object), c.control);
}

TEST_F(RendererSceneTest, EndOfTheCaptureRestartsTheHideTimerOfAnOpaquePanel)
{
    NGLRenderManager* manager = renderer->renderManager();
    auto panel = ZVGLPanel::create(manager, NColor::colorWithRGBA(0, 0, 255, 255));
    renderer->setPanel(panel);
    frames(2);
    struct Case {
        float alpha;
        bool timer;
    };
    for (Case c : { Case { 1.0f, true }, Case { 0.5f, false } }) {
        SCOPED_TRACE(c.alpha);
        manager->cancelTransactions(panel, ZVGLPanel::kHideKey);
        panel->setAlpha(c.alpha);
        frames(1);
        ASSERT_FALSE(manager->hasPendingAnimation(panel, ZVGLPanel::kHideKey));
        manager->setHoveredObject(renderer->scrollRenderer());
        manager->setHoveredObject(nullptr);
        EXPECT_EQ(manager->hasPendingAnimation(panel, ZVGLPanel::kHideKey), c.timer);
    }
    renderer->setPanel(nullptr);
}

TEST_F(RendererSceneTest, PointerMoveOverThePictureShowsAFadedPanelAgain)
{
    // A faded panel takes no pointer: without this a click on its buttons would reach the remote screen.
    NGLRenderManager* manager = renderer->renderManager();
    auto panel = ZVGLPanel::create(manager, NColor::colorWithRGBA(0, 0, 255, 255));
    renderer->setPanel(panel);
    frames(2);
    manager->cancelTransactions(panel, ZVGLPanel::kHideKey);
    panel->setAlpha(0);
    frames(1);
    ASSERT_EQ(panel->alpha(), 0.0f);
    renderer->dispatchEvent(NGLMouseEvent::createMove(200, 150));
    frames(1);
    EXPECT_EQ(panel->alpha(), 1.0f);
    EXPECT_TRUE(manager->hasPendingAnimation(panel, ZVGLPanel::kHideKey)) << "hidden again after the delay";
    renderer->setPanel(nullptr);
}

class PanelClicks : public NObject {
    N_CLASS_NAME(PanelClicks)
public:
    N_QUERY_INTERFACE(NObject)
    void clicked(NGLControl*) { ++onButton; }
    void remote(int64_t, int64_t, int32_t, bool, bool) { ++onRemote; }
    int onButton = 0, onRemote = 0;
};

TEST_F(RendererSceneTest, PanelFadesWithItsControlsAndStaysWhileThePointerRestsOnOne)
{
    NGLRenderManager* manager = renderer->renderManager();
    auto clicks = nMake<PanelClicks>();
    renderer->mouseButtonListeners.add(clicks.get(), &PanelClicks::remote);
    auto panel = ZVGLPanel::create(manager, NColor::colorWithRGBA(0, 0, 255, 255));
    panel->m_minWidth = panel->m_maxWidth = 200;
    panel->m_minHeight = panel->m_maxHeight = 46;
    NSmartPtr<NGLButton> button;
    NGLButton::create(button, manager);
    button->setNormalImage(solid(40, 20, 0xff00ff00u), false);
    NRect place { 20, 13, 40, 20 };
    button->setFrame(&place);
    button->m_clickHandlers.add(clicks.get(), &PanelClicks::clicked);
    panel->addChild(button);
    renderer->setPanel(panel);
    frames(2);
    const NRect at = panel->frame();
    ASSERT_GT(at.width, 100);
    const NPoint onButton { at.x + 40, at.y + 23 }, onBackground { at.x + 150, at.y + 23 }, onPicture { 200, 200 };
    // The frame that steps an animation to its end draws the value before it.
    auto later = [&](double seconds) {
        now += seconds;
        frames(2);
    };
    auto shown = [&] { return pixel(int32_t(onButton.x), int32_t(onButton.y)) != kGrey; };
    auto move = [&](NPoint to) {
        renderer->dispatchEvent(NGLMouseEvent::createMove(to.x, to.y));
        frames(1);
    };

    // Left alone, the panel fades out, its button with it: a button left drawn would take no click.
    move(onPicture);
    ASSERT_TRUE(shown());
    later(ZVGLPanel::kHideDelay + 0.1);
    later(ZVGLPanel::kFadeDuration + 0.1);
    EXPECT_EQ(pixel(int32_t(onButton.x), int32_t(onButton.y)), kGrey);
    EXPECT_EQ(pixel(int32_t(onBackground.x), int32_t(onBackground.y)), kGrey);
    EXPECT_EQ(button->alpha(), 0.0f);

    // The pointer coming straight onto the button, which takes the move, keeps the panel shown as long as it rests
    // there, whether the hide delay is still running or the fade has begun; a click then reaches the button alone.
    for (double wait : { 1.0, ZVGLPanel::kHideDelay + 0.2 }) {
        SCOPED_TRACE(wait);
        move(onPicture);
        ASSERT_TRUE(shown());
        later(wait);
        move(onButton);
        later(ZVGLPanel::kHideDelay + ZVGLPanel::kFadeDuration + 1);
        EXPECT_TRUE(shown());
        EXPECT_NE(pixel(int32_t(onBackground.x), int32_t(onBackground.y)), kGrey);
        EXPECT_EQ(panel->alpha(), 1.0f);
        const int before = clicks->onButton;
        renderer->dispatchEvent(NGLMouseEvent::createButton(1, true, onButton.x, onButton.y));
        renderer->dispatchEvent(NGLMouseEvent::createButton(1, false, onButton.x, onButton.y));
        frames(1);
        EXPECT_EQ(clicks->onButton, before + 1);
        EXPECT_EQ(clicks->onRemote, 0);
    }
    // Off the panel again, it fades after the delay.
    move(onPicture);
    later(ZVGLPanel::kHideDelay + 0.1);
    later(ZVGLPanel::kFadeDuration + 0.1);
    EXPECT_FALSE(shown());
    renderer->mouseButtonListeners.removeAll();
    renderer->setPanel(nullptr);
}

TEST_F(RendererSceneTest, InvalidateAllUploadsEveryTileAgain)
{
    int64_t uploads = 0;
    ASSERT_NE(layer->tiledSprite(), nullptr);
    layer->tiledSprite()->setTileUploadObserver([&uploads](uint32_t, uint32_t, const NIntRect&) { ++uploads; });
    frames(2);
    EXPECT_EQ(uploads, 0);
    renderer->invalidateAll();
    frames(2);
    // 400 x 300 is two by two tiles of 256.
    EXPECT_EQ(uploads, 4);
    EXPECT_EQ(pixel(10, 10), kGrey);
    EXPECT_EQ(pixel(390, 290), kGrey);
}

TEST_F(RendererSceneTest, IdleFrameMakesNoOpenGLCall)
{
    renderer->setCursorBitmap(solid(16, 16, 0xffffffffu), 0, 0);
    renderer->setCursorPosition(100, 100, false);
    renderer->showCombiningString(NSTR("e"), nullptr);
    renderer->setToolbar(toolbarOf(100, 30, 0xffff0000u));
    frames(3);
    renderer->renderManager()->flushMainThreadTransactions();
    renderer->renderFrame();
    context->setFunctions(NGLGLCallLog::start(context->loadedFunctions()));
    NGLGLCallLog::take();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(renderer->renderFrame(), 0);
    EXPECT_EQ(NGLGLCallLog::take(), std::vector<std::string> {});
    // The log does see a frame with a change.
    fb->addDirtyRect({ 0, 0, 64, 64 });
    EXPECT_EQ(renderer->renderFrame(), 1);
    EXPECT_FALSE(NGLGLCallLog::take().empty());
    EXPECT_EQ(renderer->renderFrame(), 0);
    EXPECT_EQ(NGLGLCallLog::take(), std::vector<std::string> {});
}

// The view stops its frames on a still screen: each change of the picture must wake it, whichever thread makes it.
TEST_F(RendererSceneTest, ChangesOfAStillScreenWakeTheHost)
{
    renderer->setCursorBitmap(solid(16, 16, 0xffffffffu), 0, 0);
    std::atomic<int> wakes { 0 };
    renderer->renderManager()->setWakeHandler([&] { ++wakes; });
    auto settle = [this] {
        renderer->renderManager()->flushMainThreadTransactions();
        for (int i = 0; i < 4 && !renderer->frameWouldBeIdle(); ++i)
            frames(1);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "damage from the decoder's thread",
            [&] { std::thread([&] {
                      fb->addDirtyRect({ 0, 0, 64, 64 });
                  }).join(); } },
        { "the layer moved",
            [&] {
                layer->setFrame({ 0, 0, kWidth, kHeight });
            } },
        { "the remote cursor moved",
            [&] {
                renderer->setCursorPosition(120, 80, false);
                renderer->renderManager()->flushMainThreadTransactions();
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        ASSERT_TRUE(renderer->frameWouldBeIdle());
        wakes = 0;
        c.change();
        EXPECT_GE(wakes.load(), 1);
        EXPECT_FALSE(renderer->frameWouldBeIdle());
        EXPECT_EQ(renderer->renderFrame(), 1) << "the first frame after the wake draws the change";
    }
    renderer->renderManager()->setWakeHandler(nullptr);
}

TEST_F(RendererSceneTest, HidingComposedTextDrawsOnlyWhenSomeWasShown)
{
    frames(3);
    auto settle = [this] {
        renderer->renderManager()->flushMainThreadTransactions();
        (void)renderer->renderFrame();
    };
    settle();
    ASSERT_TRUE(renderer->frameWouldBeIdle());
    // Each typed character hides the composed text; with none there, the screen stays still.
    for (int i = 0; i < 3; ++i) {
        renderer->hideCombiningString();
        renderer->renderManager()->flushMainThreadTransactions();
        EXPECT_TRUE(renderer->frameWouldBeIdle());
        EXPECT_EQ(renderer->renderFrame(), 0);
    }
    renderer->showCombiningString(NSTR("e"), nullptr);
    settle();
    EXPECT_TRUE(renderer->combiningNotifier()->isVisibleNow());
    frames(3);
    settle();
    ASSERT_TRUE(renderer->frameWouldBeIdle());
    renderer->hideCombiningString();
    renderer->renderManager()->flushMainThreadTransactions();
    EXPECT_FALSE(renderer->frameWouldBeIdle());
    frames(3);
    EXPECT_FALSE(renderer->combiningNotifier()->isVisibleNow());
}

} // namespace
