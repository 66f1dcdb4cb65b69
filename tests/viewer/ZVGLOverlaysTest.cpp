// The viewer's in-scene notices on llvmpipe: the notifier's layout and fades, the blinking notifier and
// the spinner, the alert's answers, the dock's slide, the dimmer's colour and the reconnect screen.
#include <cmath>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/GLSceneTestSupport.h"
#include "ngl/NGLEvent.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "tests/viewer/SolidBitmap.h"
#include "viewer/ZVGLAlert.h"
#include "viewer/ZVGLConnectionInfoPanel.h"
#include "viewer/ZVGLDimmer.h"
#include "viewer/ZVGLNotifier.h"
#include "viewer/ZVGLToolbar.h"

namespace {

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

using viewertest::solid;

// Shared base of the fixtures here: an 800 by 600 scene whose clock `now` is moved by hand, so a
// fade or blink is checked at a chosen moment instead of after a real wait.
class OverlaysTest : public ngltest::GLSceneTest {
protected:
    int32_t targetWidth() const override { return 800; }
    int32_t targetHeight() const override { return 600; }

    // Frames at 60 per second for the time given.
    void run(double seconds)
    {
        // Rounding keeps a product that lands just under a whole number from losing a frame: 0.35
        // seconds gives 21 frames. A time below half a frame draws none.
        for (int i = 0, n = int(std::lround(seconds * 60)); i < n; ++i) {
            // The clock moves before the drawing, so the frame is drawn at the new time.
            now += 1.0 / 60;
            frame();
        }
    }
    // Turns the main run loop briefly. run() only moves `now` and draws frames, so work queued on
    // the main loop needs this call as well.
    void runMainLoop()
    {
        NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        loop->runForInterval(0.001);
    }
    // create() hands the object back through its first argument. The object is put under the root
    // and one frame is drawn, so a test starts with something already in the scene.
    template <class T> NSmartPtr<T> made()
    {
        NSmartPtr<T> object;
        T::create(object, manager);
        root->addChild(object);
        frame();
        return object;
    }
    // Draws a frame first, so that changes made since the last one have been through a frame when
    // the layout measures the content. The second argument stays 0 in these tests.
    void layout(ZVGLNotifier* notifier)
    {
        frame();
        notifier->layoutInRect({ 0, 0, 800, 600 }, 0);
    }

public:
    // Public because AlertTest names it as &OverlaysTest::answered; for a protected member a
    // derived class could not form that pointer through the base's name.
    void answered(ZVGLAlert*, int32_t code) { answers.push_back(code); }

protected:
    std::vector<int32_t> answers;
};

} // namespace

// ---- Notifier

TEST_F(OverlaysTest, NotifierTakesItsPositionFromTheStyleAndFallsBackToBottomRight)
{
    auto notifier = made<ZVGLNotifier>();
    notifier->m_icon->setBitmap(solid(40, 30));
    // The notifier is 60 by 50: the 40 by 30 icon plus 10 of padding on each side. Centred, that
    // gives (800 - 60) / 2 = 370 and (600 - 50) / 2 = 275; at the right edge 800 - 60 - 10 = 730.
    // y grows upwards, so 10 is the bottom and 600 - 50 - 10 = 540 the top.
    struct Case {
        int position;
        double x, y;
    } cases[] = {
        { 0, 370, 275 },
        { 1, 730, 10 },
        { 2, 730, 540 },
        { 3, 10, 10 },
        { 4, 10, 540 },
        { 5, 370, 10 },
        { 6, 370, 540 },
        { -1, 730, 10 },
    };
    for (const Case& c : cases) {
        auto style = NMutableDictionary::dictionary();
        // The last case, -1, leaves the key out. It follows position 6, so landing at 730, 10
        // shows that a missing key selects the default and does not keep the previous position.
        if (c.position >= 0)
            style->setObject(NNumber::numberWithInt(c.position), NSTR("position"));
        notifier->setStyle(style);
        layout(notifier);
        NRect frame = notifier->frame();
        EXPECT_EQ(frame.x, c.x) << c.position;
        EXPECT_EQ(frame.y, c.y) << c.position;
        EXPECT_EQ(frame.width, 60) << c.position;
        EXPECT_EQ(frame.height, 50) << c.position;
    }
    // An unknown position leaves the frame where it was.
    notifier->setPosition(9);
    // New margins make an unwanted move visible: 730 came from a right margin of 10, and none of
    // these four is 10.
    notifier->setMargin(1, 2, 3, 4);
    layout(notifier);
    EXPECT_EQ(notifier->frame().x, 730);
}

TEST_F(OverlaysTest, NotifierStacksTheIconAboveTheTextAndWrapsAtTwoThirds)
{
    auto notifier = made<ZVGLNotifier>();
    // The icon alone: at the bottom padding, H = ih + pb + pt.
    notifier->m_icon->setBitmap(solid(40, 30));
    layout(notifier);
    EXPECT_EQ(notifier->m_icon->frame().y, 10);
    EXPECT_EQ(notifier->frame().height, 50);

    // With text, the gap between text and icon is the top padding.
    notifier->m_label->setPlainText(str("Clipboard sent"));
    layout(notifier);
    // The box is two thirds of 800 wide, about 533.3, and so high that the height never limits the
    // text.
    NSize text = notifier->m_label->textSizeInBox({ 800.0 * 2 / 3, 1000000 });
    NRect icon = notifier->m_icon->frame(), label = notifier->m_label->frame(), own = notifier->frame();
    // The first 30 is the icon's height, the second is three paddings of 10: below the text,
    // between text and icon, and above the icon.
    EXPECT_EQ(own.height, text.height + 30 + 30);
    EXPECT_EQ(own.width, std::max(text.width, 40.0) + 20);
    EXPECT_EQ(icon.y, own.height - 10 - 30);
    EXPECT_EQ(label.y + label.height + 10, icon.y);

    // A long text wraps at two thirds of the container's width.
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "word ";
    notifier->m_label->setPlainText(str(longText.c_str()));
    // The 40 words make 200 characters, enough to need more than two lines at this width.
    layout(notifier);
    EXPECT_LE(notifier->m_label->frame().width, 800.0 * 2 / 3);
    EXPECT_GT(notifier->m_label->frame().height, 2 * text.height);
}

TEST_F(OverlaysTest, BackgroundLargerThanTheContentSizesTheNotifierAndCentresIt)
{
    auto notifier = made<ZVGLNotifier>();
    notifier->m_icon->setBitmap(solid(20, 20));
    notifier->setBackground(solid(100, 80, 0xff404040u));
    layout(notifier);
    EXPECT_EQ(notifier->frame().width, 100);
    EXPECT_EQ(notifier->frame().height, 80);
    // The content needs only 20 + 20 = 40 each way, so the 100 by 80 background decides the size.
    // The icon is centred in it at (100 - 20) / 2 = 40 and (80 - 20) / 2 = 30.
    EXPECT_EQ(notifier->m_icon->frame().x, 40);
    EXPECT_EQ(notifier->m_icon->frame().y, 30);
    ASSERT_NE(notifier->ownBitmap(), nullptr);
    EXPECT_EQ(notifier->ownBitmap()->size().width, 100);
}

TEST_F(OverlaysTest, ShowForHoldsThenFadesAndHides)
{
    auto notifier = made<ZVGLNotifier>();
    notifier->m_icon->setBitmap(solid(40, 30));
    layout(notifier);
    // No fade-in, one second of hold, half a second of fade-out. The checks fall at about 0.92
    // seconds (still held), 1.27 (about half faded) and 1.67 (past the end at 1.5).
    notifier->showFor(0, 1, 0.5);
    run(1.0 / 60);
    EXPECT_TRUE(notifier->isVisibleNow());
    EXPECT_NEAR(notifier->storedAlpha(), 1.0, 0.01);
    run(0.9);
    EXPECT_NEAR(notifier->storedAlpha(), 1.0, 0.01);
    run(0.35);
    EXPECT_GT(notifier->storedAlpha(), 0.2);
    EXPECT_LT(notifier->storedAlpha(), 0.8);
    run(0.4);
    EXPECT_EQ(notifier->storedAlpha(), 0);
    EXPECT_FALSE(notifier->isVisibleNow());
}

TEST_F(OverlaysTest, HoverWhileFadingMakesTheNotifierOpaqueUntilThePointerLeaves)
{
    auto notifier = made<ZVGLNotifier>();
    notifier->m_icon->setBitmap(solid(40, 30));
    layout(notifier);
    NRect f = notifier->frame();
    NPoint inside { f.x + 5, f.y + 5 };
    // Fade-in and hold end at 1.25 seconds, so after two seconds the fade of two seconds has run
    // for 0.75 and the alpha is near 0.63.
    notifier->showFor(0.25, 1, 2);
    run(2);
    float fading = notifier->storedAlpha();
    EXPECT_LT(fading, 0.9f);
    // The first argument is the hover phase: 0 when the pointer enters, 2 when it leaves. The
    // event goes straight to the notifier, without the manager's search for what lies under the
    // pointer.
    notifier->handleEvent(NGLHoverEvent::create(0, inside.x, inside.y));
    run(1.0 / 60);
    EXPECT_EQ(notifier->storedAlpha(), 1.0f);
    // Longer than the rest of the fade, so a fade that was merely paused or still running would
    // show.
    run(5);
    EXPECT_EQ(notifier->storedAlpha(), 1.0f) << "stays while hovered";
    // Leaving starts a fade of the remembered two seconds.
    notifier->handleEvent(NGLHoverEvent::create(2, 5, 5));
    // Half of the two seconds gives an alpha of 0.5; the 1.1 seconds that follow pass the end.
    run(1);
    EXPECT_NEAR(notifier->storedAlpha(), 0.5, 0.05);
    run(1.1);
    EXPECT_FALSE(notifier->isVisibleNow());

    // Shown without a limit, it does not fade when the pointer leaves.
    notifier->show(0);
    run(0.1);
    notifier->handleEvent(NGLHoverEvent::create(2, 5, 5));
    run(1);
    EXPECT_EQ(notifier->storedAlpha(), 1.0f);
}

TEST_F(OverlaysTest, ShowForUnderARestingPointerStaysOpaque)
{
    auto notifier = made<ZVGLNotifier>();
    notifier->m_icon->setBitmap(solid(40, 30));
    layout(notifier);
    NRect f = notifier->frame();
    // The pointer is put in place through the manager before the showing, and no hover event is
    // sent to the notifier by hand. The whole showing would last 0.25 + 1 + 0.25 = 1.5 seconds, so
    // being opaque after three means the resting pointer held it.
    manager->dispatchEvent(NGLMouseEvent::createMove(f.x + 5, f.y + 5));
    notifier->showFor(0.25, 1, 0.25);
    run(3);
    EXPECT_EQ(notifier->storedAlpha(), 1.0f);
    EXPECT_TRUE(notifier->isVisibleNow());
}

TEST_F(OverlaysTest, BlinkNotifierTogglesItsIconEveryTwoSecondsAndDimsItOnHover)
{
    auto notifier = made<ZVGLBlinkNotifier>();
    notifier->m_icon->setBitmap(solid(16, 16));
    notifier->setVisible(true);
    run(1.0 / 60);
    EXPECT_TRUE(notifier->m_icon->isVisibleNow());
    // The checks bracket the toggles: about 1.97 seconds is before the first at 2, 2.07 just after
    // it, and 4.07 just after the second.
    run(1.95);
    EXPECT_TRUE(notifier->m_icon->isVisibleNow());
    run(0.1);
    EXPECT_FALSE(notifier->m_icon->isVisibleNow());
    run(2.0);
    EXPECT_TRUE(notifier->m_icon->isVisibleNow());
    // Hovering starts just after the icon has come back on. The next toggle is nearly two seconds
    // away and cannot disturb the alpha checks, which look at the icon and not at the notifier.
    notifier->handleEvent(NGLHoverEvent::create(0, 1, 1));
    run(1.0 / 60);
    EXPECT_EQ(notifier->m_icon->storedAlpha(), 0.2f);
    notifier->handleEvent(NGLHoverEvent::create(2, 1, 1));
    run(1.0 / 60);
    EXPECT_EQ(notifier->m_icon->storedAlpha(), 1.0f);
}

TEST_F(OverlaysTest, SpinnerTurnsHalfATurnASecondAndRestartsUpright)
{
    auto spinner = made<ZVGLSpinner>();
    spinner->setBitmap(solid(32, 32));
    NRect place { 100, 100, 32, 32 };
    spinner->setFrame(&place);
    frame();
    float start = spinner->angle();
    run(1.5);
    // Half a turn is pi radians, so 1.5 seconds add about 4.712. Measuring from `start` leaves out
    // whatever angle the spinner had before.
    EXPECT_NEAR(double(spinner->angle() - start), 1.5 * M_PI, 1e-3);
    // Hiding, with a frame after it, is what sets the angle back to 0.
    spinner->setVisible(false);
    frame();
    EXPECT_EQ(spinner->angle(), 0);
}

// ---- Rounded-rectangle label off screen

TEST_F(OverlaysTest, RoundedLabelPaintsCaptionsOffScreenAtTheContentScale)
{
    // Made without made(), so it is never put under the root: it paints into its own bitmap when
    // drawNow() is called and has no texture.
    NSmartPtr<ZVGLRoundedRectLabel> label;
    ZVGLRoundedRectLabel::create(label, manager);
    label->applyContentScale(2);
    label->applyText(str("Copy"));
    label->applyBackgroundColor(NColor::colorWithRGBA(0x72, 0x72, 0x72, 255));
    NSize size = label->textSize();
    label->applyFrameOffscreen({ 0, 0, size.width + 10, size.height + 6 });
    NBitmap* bitmap = label->storedBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->size().width, int64_t(2 * (size.width + 10)));
    EXPECT_EQ(bitmap->size().height, int64_t(2 * (size.height + 6)));
    EXPECT_EQ(label->texture(), nullptr);
    EXPECT_TRUE(label->needsRedraw());
    label->drawNow();
    EXPECT_FALSE(label->needsRedraw());
    // The same frame again marks nothing, and a drawing without a change paints nothing.
    label->applyFrameOffscreen({ 0, 0, size.width + 10, size.height + 6 });
    EXPECT_FALSE(label->needsRedraw());
    // The pixels are cleared without the label's knowledge. Nothing is marked for redrawing, so
    // drawNow() must leave them at 0; a repaint would put the background colour back at the pixel
    // read below.
    bitmap->lock();
    NBitmapCanvas::create(bitmap)->fillRect(0, { 0, 0, bitmap->size().width, bitmap->size().height });
    bitmap->unlock();
    label->drawNow();
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(bitmap->rowAddress(bitmap->size().height / 2))[8], 0u);

    // Corners of 10 points are 20 pixels at scale 2: the corner pixel stays clear, the edge's middle is filled.
    label->applyText(nullptr);
    label->applyFrameOffscreen({ 0, 0, 100, 60 });
    label->drawNow();
    // The frame is now 200 by 120 pixels and the earlier pointer may no longer be the label's
    // bitmap, so it is fetched again before `at` reads through it.
    bitmap = label->storedBitmap();
    auto at = [&](int64_t x, int64_t y) { return reinterpret_cast<const uint32_t*>(bitmap->rowAddress(y))[x]; };
    // With a radius of 20 the corner circle is centred at (20, 20). Pixel (2, 2) is about 25.5
    // away and so outside it, while (2, 60) and (100, 2) lie on straight stretches of the edge.
    // The top byte is the alpha.
    EXPECT_EQ(at(2, 2) >> 24, 0u);
    EXPECT_EQ(at(2, 60) >> 24, 0xffu);
    EXPECT_EQ(at(100, 2) >> 24, 0xffu);
    // A frame without area drops the bitmap.
    label->applyFrameOffscreen({ 0, 0, 0, 10 });
    EXPECT_EQ(label->storedBitmap(), nullptr);
}

// ---- Alert

class AlertTest : public OverlaysTest {
protected:
    // Held by the fixture and released in TearDown before the base takes the scene down.
    NSmartPtr<ZVGLAlert> alert;

    void SetUp() override
    {
        OverlaysTest::SetUp();
        // A skip or fatal failure in the base's SetUp returns only from that function, so without
        // this check made() would go on with no manager.
        if (manager == nullptr)
            return;
        alert = made<ZVGLAlert>();
        // The cast makes the object's type agree with the class named in the member pointer.
        alert->m_answerHandlers.add(static_cast<OverlaysTest*>(this), &OverlaysTest::answered);
        // The pointer rests away from the alert: one resting on it would hold it open.
        manager->dispatchEvent(NGLMouseEvent::createMove(100, 500));
        frame();
    }
    void TearDown() override
    {
        alert = nullptr;
        OverlaysTest::TearDown();
    }
    // A positive time-out counts down, a negative one waits for an answer and 0 withdraws the
    // alert. The frame after the layout lets the new place take effect before click() asks for a
    // button's window frame.
    void ask(double timeout, NDictionary* style = nullptr)
    {
        alert->show(str("Copy 3 files?"), str("Copy"), style, timeout);
        frame();
        alert->layoutInRect({ 0, 0, 800, 600 }, 0);
        frame();
    }
    // Alternates single frames with turns of the main loop, so work that one frame queues there
    // has its turn before the next frame is drawn.
    void runWithMainLoop(double seconds)
    {
        for (int i = 0, n = int(std::lround(seconds * 60)); i < n; ++i) {
            run(1.0 / 60);
            runMainLoop();
        }
    }
    // Presses and releases at the button's centre through the manager, so the event must find its
    // own way to the button. This is why it can also show that a hidden or disabled button does
    // not answer.
    void click(NGLButton* button)
    {
        NRect f = button->windowFrame();
        double x = f.x + f.width / 2, y = f.y + f.height / 2;
        manager->dispatchEvent(NGLMouseEvent::createButton(1, true, x, y));
        manager->dispatchEvent(NGLMouseEvent::createButton(1, false, x, y));
        frame();
    }
};

TEST_F(AlertTest, TimesOutOnceWithMinusTwo)
{
    ask(20);
    EXPECT_TRUE(alert->active());
    runWithMainLoop(0.3);
    EXPECT_NEAR(alert->storedAlpha(), 1.0, 0.01);
    // About 20.3 seconds after the showing there is still no answer; it comes within the next half
    // second, when the fade has ended. The extra second at the end would reveal a second one.
    runWithMainLoop(20);
    EXPECT_TRUE(answers.empty());
    runWithMainLoop(0.5);
    EXPECT_EQ(answers, std::vector<int32_t> { -2 });
    EXPECT_FALSE(alert->active());
    EXPECT_FALSE(alert->isVisibleNow());
    runWithMainLoop(1);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(AlertTest, AClickAnswersOnceAndNothingFollows)
{
    ask(20);
    runWithMainLoop(0.5);
    click(alert->m_yesButton);
    // The answer has arrived without a turn of the main loop since the click.
    EXPECT_EQ(answers, std::vector<int32_t> { 0 });
    runWithMainLoop(1);
    EXPECT_FALSE(alert->isVisibleNow());
    // A faded, answered alert lets clicks through and answers nothing more.
    click(alert->m_yesButton);
    // Longer than the 20 seconds of the time-out, so a countdown that survived the click would add
    // a -2 here.
    runWithMainLoop(21);
    EXPECT_EQ(answers, std::vector<int32_t> { 0 });
}

TEST_F(AlertTest, HoverFadesTheCloseButtonInAndLeavingStartsTheDelayedFade)
{
    ask(20);
    runWithMainLoop(0.5);
    NRect f = alert->windowFrame();
    alert->handleEvent(NGLHoverEvent::create(0, f.x + 5, f.y + 5));
    runWithMainLoop(0.3);
    EXPECT_TRUE(alert->m_closeButton->isVisibleNow());
    EXPECT_EQ(alert->m_closeButton->storedAlpha(), 1.0f);
    alert->handleEvent(NGLHoverEvent::create(2, 1, 1));
    runWithMainLoop(0.3);
    EXPECT_EQ(alert->m_closeButton->storedAlpha(), 0.0f);
    // About 19.8 seconds after the pointer left, but 20.6 after the showing. Still being opaque
    // shows that the countdown starts again on leaving; one second later it has run out and
    // answered.
    runWithMainLoop(19.5);
    EXPECT_EQ(alert->storedAlpha(), 1.0f);
    EXPECT_TRUE(answers.empty());
    runWithMainLoop(1);
    EXPECT_EQ(answers, std::vector<int32_t> { -2 });
}

TEST_F(AlertTest, WithoutTimeOutItWaitsAndTheCloseButtonAnswersMinusThree)
{
    ask(-1);
    runWithMainLoop(0.5);
    NRect f = alert->windowFrame();
    alert->handleEvent(NGLHoverEvent::create(0, f.x + 5, f.y + 5));
    alert->handleEvent(NGLHoverEvent::create(2, 1, 1));
    runWithMainLoop(30);
    EXPECT_EQ(alert->storedAlpha(), 1.0f) << "leaving starts no fade";
    EXPECT_TRUE(answers.empty());
    // Called directly because the pointer has left and the button has faded out, so the click does
    // not depend on finding it under the pointer.
    alert->m_closeButton->performClick();
    // Two frames are too few for a fade, which separates this exit from the gradual one.
    runWithMainLoop(2.0 / 60);
    EXPECT_EQ(answers, std::vector<int32_t> { -3 });
    EXPECT_FALSE(alert->isVisibleNow()) << "gone at once";
}

TEST_F(AlertTest, ZeroTimeOutWithdrawsWithoutAnAnswer)
{
    ask(-1);
    runWithMainLoop(0.5);
    // Asking again with 0 ends the open question: the alert is inactive at once and has
    // disappeared half a second later, with no answer code reported.
    ask(0);
    EXPECT_FALSE(alert->active());
    runWithMainLoop(0.5);
    EXPECT_FALSE(alert->isVisibleNow());
    EXPECT_TRUE(answers.empty());
}

// Text from elsewhere (a file name a peer sent, text the user typed) is shown as it is, never as markup.
TEST_F(AlertTest, TextThatIsNotTheSystemsOwnIsShownPlain)
{
    // The last argument, false, turns the reading of markup off. The text ends in an unfinished
    // tag, which must survive too. The result is a single part without a link.
    alert->show(str("Copy \"<a href='x'>evil</a>\"? <a"), str("Copy"), nullptr, -1, false);
    frame();
    EXPECT_EQ(alert->m_label->currentText()->stdString(), "Copy \"<a href='x'>evil</a>\"? <a");
    NSmartPtr<NArray> parts = alert->m_label->currentParts();
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts->count(), 1u);
    EXPECT_EQ(queryInterfaceAs<NGLLinkLabelPart>(parts->objectAtIndex(0).get())->link, nullptr);
    // The system's own text keeps its links.
    alert->show(str("Copy <a href='files'>3 files</a>?"), str("Copy"), nullptr, -1);
    frame();
    EXPECT_EQ(alert->m_label->currentText()->stdString(), "Copy 3 files?");
}

TEST_F(AlertTest, LaysTheButtonOutCentredBelowTheMessage)
{
    ask(-1);
    NRect own = alert->frame(), message = alert->m_label->frame(), button = alert->m_yesButton->frame();
    NSize face = alert->m_normalFaceLabel->textSize();
    // The button adds 5 points left and right and 3 above and below its caption. A caption of 31
    // by 15 gives 41 by 21, and in an alert 200 wide the button starts at 79.5, cut to 79.
    EXPECT_EQ(button.width, face.width + 10);
    EXPECT_EQ(button.height, face.height + 6);
    EXPECT_EQ(button.x, std::trunc((own.width - button.width) / 2));
    EXPECT_EQ(button.y, 10);
    // Counted from the bottom: 10 of padding, the button, a gap of 10, then the message.
    EXPECT_EQ(message.y, 10 + button.height + 10);
    EXPECT_EQ(own.width, std::max(message.width, button.width) + 20);
    // Bottom right with the alert's margins (0 right, 0 bottom).
    EXPECT_EQ(own.x, 800 - own.width);
    EXPECT_EQ(own.y, 0);
    NRect close = alert->m_closeButton->frame();
    EXPECT_EQ(close.width, 16);
    EXPECT_EQ(close.x, std::trunc(own.width - 16));
}

TEST_F(AlertTest, DisabledButtonUsesTheDisabledFaceAndIgnoresClicks)
{
    auto style = NMutableDictionary::dictionary();
    style->setObject(NNumber::numberWithBool(false), NSTR("yesButtonEnabled"));
    ask(-1, style);
    runWithMainLoop(0.5);
    EXPECT_FALSE(alert->m_yesButton->enabledNow());
    NBitmap* disabled = alert->m_yesButton->storedImage(NGLButton::kDisabled, false);
    ASSERT_NE(disabled, nullptr);
    // The middle of the face's left edge strip is the disabled background (0x54).
    uint32_t pixel = reinterpret_cast<const uint32_t*>(disabled->rowAddress(disabled->size().height / 2))[2];
    // The low byte is one colour channel, enough to recognise a grey.
    EXPECT_EQ(pixel & 0xff, 0x54u);
    click(alert->m_yesButton);
    EXPECT_TRUE(answers.empty());
}

TEST_F(AlertTest, TheCrossScalesWithTheContentScale)
{
    auto white = NColor::whiteColor();
    auto grey = NColor::colorWithRGBA(0x72, 0x72, 0x72, 255);
    EXPECT_EQ(alert->cross(white, grey)->size().width, 16);
    alert->applyContentScale(2);
    NSmartPtr<NBitmap> cross = alert->cross(white, grey);
    EXPECT_EQ(cross->size().width, 32);
    EXPECT_EQ(cross->size().height, 32);
    // Transparent in the corner, the circle at the edge's middle, the cross's white at the centre.
    auto at = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(cross->rowAddress(y))[x]; };
    EXPECT_EQ(at(0, 0) >> 24, 0u);
    EXPECT_EQ(at(16, 2) & 0xff, 0x72u);
    EXPECT_EQ(at(16, 16) & 0xff, 0xffu);
}

// ---- Dock, dimmer, reconnect screen

TEST_F(OverlaysTest, DockClampsItsTargetAndSlidesAtFourSizesASecond)
{
    auto dock = made<ZVGLDock>();
    dock->setBitmap(solid(40, 40));
    frame();
    EXPECT_TRUE(dock->setTargetDisplacement({ -55, 0 }));
    EXPECT_EQ(dock->targetDisplacement().x, -40);
    // The result tells whether the target lies beyond half the dock's size, in either direction:
    // of 40 points, 20 is exactly half and gives false, 21 gives true. Beyond the full size the
    // target is cut, so -55 became -40.
    EXPECT_FALSE(dock->setTargetDisplacement({ 20, 0 }));
    EXPECT_TRUE(dock->setTargetDisplacement({ 0, 21 }));

    EXPECT_TRUE(dock->setTargetDisplacement({ 26, 0 }));
    int frames = 0;
    // Four sizes a second are 160 points, about 2.67 a frame. Nine frames reach 24 and the tenth
    // covers the last 2, which is why the step is checked only while the dock is short of 26. The
    // limit of 100 ends the loop if the dock never arrives.
    while (dock->displacement().x < 26 && frames < 100) {
        double before = dock->displacement().x;
        run(1.0 / 60);
        ++frames;
        if (dock->displacement().x < 26) {
            EXPECT_NEAR(dock->displacement().x - before, 160.0 / 60, 1e-3) << frames;
        }
    }
    EXPECT_EQ(frames, 10);
    EXPECT_EQ(dock->displacement().x, 26);
    // A difference of 0.9 points or less closes at once.
    dock->setTargetDisplacement({ 26.9, 0 });
    run(1.0 / 60);
    EXPECT_EQ(dock->displacement().x, 26.9);
    EXPECT_FALSE(dock->containsPoint(nullptr));
}

TEST_F(OverlaysTest, DimmerDrawsItsPremultipliedColour)
{
    auto dimmer = made<ZVGLDimmer>();
    NRect place { 0, 0, 800, 600 };
    dimmer->setFrame(&place);
    frame();
    // Before a colour is set, the dimmer draws fully transparent.
    auto zero = dimmer->drawnColor();
    EXPECT_EQ(zero, (std::array<float, 4> { 0, 0, 0, 0 }));
    dimmer->setFillColor(NColor::colorWithRGBA(255, 0, 0, 128));
    frame();
    auto color = dimmer->drawnColor();
    // Premultiplied means that red is scaled by the alpha: 1 x 128 / 255, about 0.502, the same
    // value as the alpha itself.
    EXPECT_NEAR(color[0], 128.0 / 255, 1e-6);
    EXPECT_EQ(color[1], 0);
    EXPECT_NEAR(color[3], 128.0 / 255, 1e-6);
    // Over black: the premultiplied red.
    uint32_t pixel = picture()[size_t(300 * 800 + 400)];
    EXPECT_NEAR(double(pixel & 0xff), 128, 1);
}

TEST_F(OverlaysTest, ReconnectScreenDimsWithReducedOpacityAndCentresItsContent)
{
    auto screen = made<ZVGLReconnectScreen>();
    // These are premultiplied values as well: 0.1318 is a grey of about 0.188 times the opacity of
    // 0.7.
    auto color = screen->drawnColor();
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(color[size_t(c)], 0.1318, 1e-4) << c;
    EXPECT_NEAR(color[3], 0.7, 1e-6);
    EXPECT_TRUE(screen->m_blocksEvents);

    // Invisible, it ignores the layout.
    screen->m_spinner->setBitmap(solid(32, 32));
    screen->m_label->setText(str("Reconnecting"));
    screen->setVisible(false);
    frame();
    NRect before = screen->m_label->frame();
    screen->layoutInRect({ 0, 0, 800, 600 });
    EXPECT_EQ(screen->m_label->frame().x, before.x);
    EXPECT_EQ(screen->m_label->frame().width, before.width);

    screen->setVisible(true);
    screen->m_spinner->setVisible(true);
    frame();
    screen->layoutInRect({ 0, 0, 800, 600 });
    NSize text = screen->m_label->textSize();
    NRect spinner = screen->m_spinner->frame(), label = screen->m_label->frame();
    // The spinner is centred by itself across the width: (800 - 32) / 2 = 384.
    EXPECT_EQ(spinner.x, 384);
    // Spinner and text are centred as one block with the text below. With a text 18 high the block
    // is 50, so the label starts at 275 and the spinner at 293.
    EXPECT_EQ(spinner.y, std::trunc(text.height + (600 - 32 - text.height) / 2));
    EXPECT_EQ(label.y, std::trunc((600 - 32 - text.height) / 2));
    EXPECT_EQ(label.y + label.height, spinner.y);
    EXPECT_EQ(screen->frame().width, 800);
    EXPECT_EQ(screen->frame().height, 600);
    // Drawn over black: the premultiplied grey, reduced.
    frame();
    // A pixel near a corner, away from the centred spinner and text, so only the dimming colour is
    // read: 0.1318 x 255 is about 33.6.
    uint32_t pixel = picture()[size_t(20 * 800 + 20)];
    EXPECT_NEAR(double(pixel & 0xff), 0.1318 * 255, 1.5);
}

// ---- Connection information panel

TEST_F(OverlaysTest, InfoPanelSizesItselfToItsTextsAndSitsBottomRight)
{
    auto panel = made<ZVGLConnectionInfoPanel>();
    panel->setTitle(str("Office Mac"));
    panel->setSubtitle(str("192.0.2.7"));
    panel->setDetails(str("Screen sharing, 1920 x 1080"));
    panel->m_copyButton->setBitmap(solid(20, 20));
    frame();
    // Without a background it is never laid out.
    NRect unlaid = panel->frame();
    panel->layoutInRect({ 0, 0, 800, 600 });
    EXPECT_EQ(panel->frame().width, unlaid.width);

    panel->setIcon(solid(56, 56));
    panel->setBackgroundBitmap(solid(20, 20, 0xff303030u));
    frame();
    panel->layoutInRect({ 0, 0, 800, 600 });
    NSize t = panel->m_titleLabel->textSize(), s = panel->m_subtitleLabel->textSize(),
          d = panel->m_detailsLabel->textSize();
    // The details share their row with the 20-wide copy button and a gap of 10; the title and
    // subtitle stand 5 beside the icon, which takes 28. The wider row decides. Details 180 wide
    // and a title of 70 give 20 + max(210, 103) = 230, and so x = 800 - 230 - 10 = 560.
    double W = 20 + std::max(d.width + 30, 28 + 5 + std::max(t.width, s.width));
    // From the bottom: padding 10, details, gap 10, icon 28, padding 10. Details 14 high give 72,
    // with the icon at y = 34.
    double H = 28 + 20 + d.height + 10;
    NRect own = panel->frame();
    EXPECT_EQ(own.width, W);
    EXPECT_EQ(own.height, H);
    EXPECT_EQ(own.x, 800 - W - 10);
    EXPECT_EQ(own.y, 10);
    EXPECT_EQ(panel->m_icon->frame().x, 10);
    EXPECT_EQ(panel->m_icon->frame().y, 10 + d.height + 10);
    EXPECT_EQ(panel->m_titleLabel->frame().x, 10 + 28 + 5);
    // The title's top edge lines up with the icon's top edge.
    EXPECT_EQ(panel->m_titleLabel->frame().y + t.height, 10 + d.height + 10 + 28);
    EXPECT_EQ(panel->m_copyButton->frame().x, W - 20 - 10);

    // Without an icon, with only a title, the upper block is the title's height and the labels start at p.
    NSmartPtr<ZVGLConnectionInfoPanel> plain;
    ZVGLConnectionInfoPanel::create(plain, manager);
    root->addChild(plain);
    plain->setTitle(str("Office Mac"));
    plain->setBackgroundBitmap(solid(4, 4));
    frame();
    plain->layoutInRect({ 0, 0, 800, 600 });
    EXPECT_EQ(plain->m_titleLabel->frame().x, 10);
    // `t` was measured on the first panel; it holds here because both titles are the same text.
    EXPECT_EQ(plain->frame().height, t.height + 20);
}

TEST_F(OverlaysTest, InfoPanelTimedShowingIsOneAnimationAndHidingEndsInvisible)
{
    // The ends of the fade-in and the hold as fractions of the whole three seconds, scaled to
    // 65535 and cut to whole numbers: 0.5 / 3 gives 10922.5 and 2.5 / 3 gives 54612.5.
    EXPECT_EQ(ZVGLConnectionInfoPanel::timedKnots(0.5f, 2, 0.5f), (std::array<uint16_t, 2> { 10922, 54612 }));
    auto panel = made<ZVGLConnectionInfoPanel>();
    EXPECT_FALSE(panel->isVisibleNow());
    EXPECT_EQ(panel->storedAlpha(), 0);
    panel->showTimed(0.5f, 2, 0.5f);
    run(1);
    EXPECT_TRUE(panel->isVisibleNow());
    EXPECT_EQ(panel->storedAlpha(), 1.0f);
    run(2.1);
    EXPECT_FALSE(panel->isVisibleNow());

    panel->show(0.25f);
    run(0.5);
    EXPECT_EQ(panel->storedAlpha(), 1.0f);
    panel->hide(0.5f);
    // Halfway through the fade the panel must still count as visible; it is hidden only when the
    // half second is over.
    run(0.25);
    EXPECT_TRUE(panel->isVisibleNow());
    run(0.35);
    EXPECT_FALSE(panel->isVisibleNow());
    EXPECT_NE(ZVGLConnectionInfoPanel::copyTitle(), nullptr);
}

// ---- In-viewer toolbar

class ToolbarTest : public OverlaysTest {
public:
    // Reads shown() inside the callback, so the log also proves that the state had already changed
    // when the callback ran.
    void visibility() { log.push_back(std::string("visibility ") + (toolbar->shown() ? "1" : "0")); }
    void clicked() { log.push_back("clicked"); }
    void dragEnded() { log.push_back("drag ended"); }
    void dragBegan() { log.push_back("drag began"); }

protected:
    void SetUp() override
    {
        OverlaysTest::SetUp();
        if (manager == nullptr)
            return;
        toolbar = made<ZVGLToolbar>();
        // The handle is a child of the root, not of the toolbar, so it can stay on screen while
        // the toolbar is hidden.
        root->addChild(toolbar->handle());
        toolbar->handle()->setBitmap(solid(40, 12));
        toolbar->m_visibilityChangedHandlers.add(this, &ToolbarTest::visibility);
        toolbar->m_handleClickedHandlers.add(this, &ToolbarTest::clicked);
        toolbar->m_handleDragEndedHandlers.add(this, &ToolbarTest::dragEnded);
        toolbar->m_handleDragBeganHandlers.add(this, &ToolbarTest::dragBegan);
        frame();
    }
    void TearDown() override
    {
        toolbar = nullptr;
        OverlaysTest::TearDown();
    }
    // Swapping empties the log, so each check sees only what happened since the previous one.
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }

    NSmartPtr<ZVGLToolbar> toolbar;
    std::vector<std::string> log;
};

TEST_F(ToolbarTest, ShowHideAndPinInvokeTheVisibilityCallbacks)
{
    toolbar->show(0.25f);
    // No frame has run yet: the callback comes with the call, not at the end of the fade.
    EXPECT_EQ(take(), (std::vector<std::string> { "visibility 1" }));
    toolbar->hide(0.25f, 0);
    EXPECT_EQ(take(), (std::vector<std::string> { "visibility 0" }));
    run(0.5);
    EXPECT_EQ(toolbar->storedAlpha(), 0);
    EXPECT_TRUE(toolbar->handle()->isVisibleNow());
    toolbar->hide(0.25f, 0);
    EXPECT_TRUE(take().empty()) << "a hidden toolbar ignores hide";
    toolbar->pin();
    // Pinning a hidden toolbar calls back twice, both times with the toolbar already shown.
    EXPECT_EQ(take(), (std::vector<std::string> { "visibility 1", "visibility 1" }));
    EXPECT_TRUE(toolbar->pinned());
    run(0.1);
    EXPECT_EQ(toolbar->storedAlpha(), 1.0f);
    EXPECT_FALSE(toolbar->handle()->isVisibleNow());
}

TEST_F(ToolbarTest, TheHandleIsClampedToItsAreaAndKeepsItsPosition)
{
    ZVGLToolbarHandler* handle = toolbar->handle();
    handle->setArea({ 0, 0, 400, 300 });
    handle->dragTo({ 20, 0 });
    EXPECT_EQ(handle->currentFrame().x, 0);
    EXPECT_EQ(handle->position(), 0);
    handle->dragTo({ 400, 0 });
    EXPECT_EQ(handle->currentFrame().x, 360);
    // The position is the share of the free width: 360 / (400 - 40) = 1. It is kept when the area
    // grows, so in 800 the handle moves to 1 x (800 - 40) = 760. Its y is 300 - 12 = 288, at the
    // area's top.
    EXPECT_EQ(handle->position(), 1);
    EXPECT_EQ(handle->currentFrame().y, 288);
    handle->setArea({ 0, 0, 800, 300 });
    EXPECT_EQ(handle->currentFrame().x, 760);
    // Two drags without a release between them count as one beginning.
    EXPECT_EQ(take(), (std::vector<std::string> { "drag began" }));
}

TEST_F(ToolbarTest, PressAndReleaseOnTheHandleClickOrEndADrag)
{
    // The toolbar has to be hidden for its handle to appear. The take() below throws away the
    // visibility entry this causes, so the checks see only the handle's events.
    toolbar->hide(0, 0);
    toolbar->layoutInRect({ 0, 0, 800, 600 });
    run(0.1);
    take();
    NRect f = toolbar->handle()->windowFrame();
    double x = f.x + f.width / 2, y = f.y + f.height / 2;
    auto mouse = [&](bool pressed, double at) {
        manager->dispatchEvent(NGLMouseEvent::createButton(1, pressed, at, y));
        frame();
    };
    mouse(true, x);
    mouse(false, x);
    EXPECT_EQ(take(), (std::vector<std::string> { "clicked" }));
    // Released outside without a move: nothing.
    mouse(true, x);
    mouse(false, x + 200);
    EXPECT_TRUE(take().empty());
    // Dragged: the drag ends, no click.
    mouse(true, x);
    manager->dispatchEvent(NGLMouseEvent::createMove(x + 50, y));
    mouse(false, x + 50);
    EXPECT_EQ(take(), (std::vector<std::string> { "drag began", "drag ended" }));
}

TEST_F(ToolbarTest, ZeroAreaLeavesItAloneAndTheBackgroundReachesBelow)
{
    NRect before = toolbar->currentFrame();
    toolbar->layoutInRect({ 0, 0, 800, 0 });
    EXPECT_EQ(toolbar->currentFrame().width, before.width);

    toolbar->applyContentScale(2);
    // At scale 2 the 120 pixels are 60 points, 16 more than the bar's 44. The excess hangs below
    // the bar, so the background starts at 556 - 16 = 540.
    toolbar->setBackgroundBitmap(solid(262, 120));
    NRect bar { 0, 556, 800, 44 };
    toolbar->setFrame(&bar);
    frame();
    frame();
    ASSERT_NE(toolbar->background(), nullptr);
    NRect background = toolbar->background()->frame();
    EXPECT_EQ(background.height, 60);
    EXPECT_EQ(background.y, 556 - 16);
    EXPECT_EQ(toolbar->background()->leftCapWidth(), 36.0f);
}

TEST_F(ToolbarTest, ShowingAndHidingMovesTheAttachedAlertsTopOffset)
{
    NSmartPtr<ZVGLAlert> alert;
    // The alert is not put into the scene; the toolbar reaches it only through setAttachedAlert(),
    // and only its top margin is checked.
    ZVGLAlert::create(alert, manager);
    toolbar->setAttachedAlert(alert);
    toolbar->hide(0, 0);
    frame();
    EXPECT_EQ(alert->margin()[ZVGLNotifier::kTop], 0);
    toolbar->show(0);
    frame();
    EXPECT_EQ(alert->margin()[ZVGLNotifier::kTop], 10);
}
