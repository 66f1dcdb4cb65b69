// The widgets over the recording back-end: the text label's properties, measuring and painting; the
// control, button, page button, bar and slider behaviour; the notifier's tooltips and corner labels.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <tuple>

#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ImagingTestSupport.h"
#include "WidgetSetTestSupport.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/testing/NGLRecordingBackend.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLGestureRecognizers.h"
#include "ngl/widgets/NGLTextLabel.h"

namespace {

using imaging::pixelAt;
using Log = std::vector<std::string>;

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

NSmartPtr<NBitmap> solid(int64_t width, int64_t height, uint32_t color)
{
    auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    bitmap->lock();
    bitmap->setSize(width, height);
    NBitmapCanvas::create(bitmap)->fillRect(color, { 0, 0, width, height });
    bitmap->unlock();
    return bitmap;
}

// Counts redraws and keeps the last painted pixel rectangle.
class CountingLabel final : public NGLTextLabel {
public:
    void drawContent(const NRect* rect, NBitmapCanvas* canvas) override
    {
        ++paints;
        NGLTextLabel::drawContent(rect, canvas);
    }
    int paints = 0;
};

class Recorder : public NObject {
public:
    explicit Recorder(Log* log)
        : m_log(log)
    {
    }
    void watch(NGLControl* control, const std::string& name)
    {
        m_names[control] = name;
        control->m_pressHandlers.add(this, &Recorder::press);
        control->m_releaseInsideHandlers.add(this, &Recorder::inside);
        control->m_releaseOutsideHandlers.add(this, &Recorder::outside);
        if (auto* button = queryInterfaceAs<NGLButton>(control)) {
            button->m_clickHandlers.add(this, &Recorder::click);
            button->m_doubleTapHandlers.add(this, &Recorder::doubleTap);
        }
        if (auto* slider = queryInterfaceAs<NGLSlider>(control)) {
            slider->m_valueChangingHandlers.add(this, &Recorder::changing);
            slider->m_valueChangedHandlers.add(this, &Recorder::changed);
        }
    }
    void press(NGLControl* c) { m_log->push_back("press " + m_names[c]); }
    void inside(NGLControl* c) { m_log->push_back("inside " + m_names[c]); }
    void outside(NGLControl* c) { m_log->push_back("outside " + m_names[c]); }
    void click(NGLControl* c)
    {
        auto* button = queryInterfaceAs<NGLButton>(c);
        m_log->push_back("click " + m_names[c] + (button != nullptr && button->isSelected() ? " selected" : ""));
    }
    void doubleTap(NGLControl* c) { m_log->push_back("doubletap " + m_names[c]); }
    void changing(NGLControl* c) { m_log->push_back("changing " + m_names[c] + " " + value(c)); }
    void changed(NGLControl* c) { m_log->push_back("changed " + m_names[c] + " " + value(c)); }

private:
    static std::string value(NGLControl* c)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", double(queryInterfaceAs<NGLSlider>(c)->value()));
        return text;
    }
    Log* m_log;
    std::map<NGLControl*, std::string> m_names;
};

class WidgetsTest : public widgetset::SceneTest {
protected:
    void SetUp() override
    {
        widgetset::SceneTest::SetUp();
        recorder = nMake<Recorder>(&log);
    }
    NSmartPtr<CountingLabel> label(const NRect& frame)
    {
        auto made = nMake<CountingLabel>();
        made->initWithRenderManager(manager);
        return add(made, frame);
    }
    NSmartPtr<NGLButton> button(const std::string& name, const NRect& frame)
    {
        NSmartPtr<NGLButton> made;
        NGLButton::create(made, manager);
        made->setNormalImage(solid(4, 4, 0xff0000ff), false);
        recorder->watch(made, name);
        return add(made, frame);
    }
    void mouse(bool pressed, double x, double y)
    {
        apply();
        manager->dispatchEvent(NGLMouseEvent::createButton(1, pressed, x, y));
        apply();
    }
    void move(double x, double y)
    {
        apply();
        manager->dispatchEvent(NGLMouseEvent::createMove(x, y));
        apply();
    }
    void touch(NGLControl* control, uint32_t phase, double x, double y)
    {
        auto t = NGLTouch::create(phase, x, y);
        auto event = NGLMultiTouchEvent::createWithTouch(t, 1);
        control->touchesEvent(event);
        apply();
    }
    // The bounding box of the pixels that are not fully transparent: x0, y0, x1, y1 (exclusive).
    static std::array<int64_t, 4> inked(NBitmap* bitmap)
    {
        std::array<int64_t, 4> box { INT64_MAX, INT64_MAX, -1, -1 };
        NIntSize size = bitmap->size();
        for (int64_t y = 0; y < size.height; ++y) {
            for (int64_t x = 0; x < size.width; ++x) {
                if ((pixelAt(bitmap, x, y) >> 24) == 0)
                    continue;
                box = { std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1) };
            }
        }
        return box;
    }

    NSmartPtr<Recorder> recorder;
};

} // namespace

// ---- Text label

TEST_F(WidgetsTest, ANewLabelHasTheDefaultsAndPaintsTransparent)
{
    auto l = label({ 0, 0, 20, 10 });
    apply();
    EXPECT_EQ(l->currentText(), nullptr);
    ASSERT_NE(l->currentFont(), nullptr);
    EXPECT_EQ(l->currentFont()->size(), 16);
    ASSERT_NE(l->currentTextColor(), nullptr);
    EXPECT_EQ(l->currentTextColor()->value(), 0xff000000u);
    EXPECT_EQ(l->currentAlignment(), 2u);
    EXPECT_EQ(l->currentLineBreakMode(), 0u);
    EXPECT_EQ(l->currentBackgroundColor(), nullptr);
    EXPECT_EQ(l->paints, 1);
    ASSERT_NE(l->storedBitmap(), nullptr);
    EXPECT_EQ(inked(l->storedBitmap())[2], -1) << "fully transparent";
    EXPECT_TRUE(l->queryInterface(NGLLayer::kClassName) != nullptr);
}

TEST_F(WidgetsTest, EqualValuesRedrawOnce)
{
    auto l = label({ 0, 0, 20, 10 });
    apply();
    int base = l->paints;
    l->setText(str("same"));
    apply();
    l->setText(str("same"));
    apply();
    EXPECT_EQ(l->paints, base + 1) << "two distinct, equal strings";
    auto red = NColor::colorWithRGBA(255, 0, 0, 255);
    l->setTextColor(red);
    apply();
    l->setTextColor(red);
    apply();
    EXPECT_EQ(l->paints, base + 2) << "the same colour object";
    l->setTextColor(NColor::colorWithRGBA(255, 0, 0, 255));
    apply();
    EXPECT_EQ(l->paints, base + 3) << "an equal but distinct colour object";
    l->setTextRect({ 1, 2, 3, 4 });
    apply();
    l->setTextRect({ 1, 2, 3, 4 });
    apply();
    l->setAlignment(2);
    apply();
    EXPECT_EQ(l->paints, base + 4);
    // The scaled font is derived: requesting it changes nothing.
    manager->requestPropertyChange(l, NFont::defaultFont(40), NGLTextLabel::kScaledFontKey);
    apply();
    EXPECT_EQ(l->paints, base + 4);
    EXPECT_EQ(l->scaledFont()->size(), 16);
}

TEST_F(WidgetsTest, ScaledFontsAndSizesInWholePoints)
{
    auto l = label({ 0, 0, 200, 40 });
    l->setText(str("Zevolan label"));
    apply();
    EXPECT_EQ(l->scaledFont(), l->font()) << "at scale 1 the font itself";
    manager->setContentScale(2);
    apply();
    ASSERT_NE(l->scaledFont(), nullptr);
    EXPECT_FLOAT_EQ(l->scaledFont()->size(), 32);
    EXPECT_EQ(l->currentScaledFont().get(), l->scaledFont()) << "kept while it matches";
    // Sizes agree with the measurement of the scaled font, each pixel size rounded up to points.
    NSize pixels = manager->measureText(str("Zevolan label"), NFont::fontWithFont(l->font(), 32));
    NSize points = l->currentTextSize();
    EXPECT_EQ(points.width, std::ceil(pixels.width / 2));
    EXPECT_EQ(points.height, std::ceil(pixels.height / 2));
    EXPECT_EQ(l->textSize().width, points.width);
    NSize box = l->currentTextSizeInBox({ 40, 1000 });
    EXPECT_EQ(box.height, points.height) << "mode 0 clips: one line";
    l->setLineBreakMode(2);
    apply();
    EXPECT_GT(l->currentTextSizeInBox({ 40, 1000 }).height, points.height);
    l->sizeToFit();
    apply();
    EXPECT_EQ(l->frame().width, points.width);
    EXPECT_EQ(l->frame().height, points.height);
}

TEST_F(WidgetsTest, SizeToFitWithoutTextAndTheDrawingModes)
{
    auto l = label({ 7, 9, 50, 20 });
    apply();
    l->sizeToFit();
    NRect frame = l->currentFrame();
    EXPECT_EQ(frame.x, 7);
    EXPECT_EQ(frame.y, 9);
    EXPECT_EQ(frame.width, 0);
    EXPECT_EQ(frame.height, 0);
    struct Case {
        uint32_t value;
        int32_t alignment;
        int32_t lineBreak;
    };
    for (Case c : { Case { 0, 0, 0 }, Case { 1, 1, 1 }, Case { 3, 3, 3 }, Case { 5, 0, 5 }, Case { 6, 0, 4 },
             Case { 7, 0, 4 }, Case { 8, 0, 2 }, Case { 9, 0, 2 } }) {
        EXPECT_EQ(NGLTextLabel::drawnAlignment(c.value), c.alignment) << c.value;
        EXPECT_EQ(NGLTextLabel::drawnLineBreakMode(c.value), c.lineBreak) << c.value;
    }
    EXPECT_EQ(NGLTextLabel::drawnAlignment(2), 2);
}

TEST_F(WidgetsTest, TextIsLaidOutInTheTextRectangleInPixels)
{
    manager->setContentScale(2);
    auto whole = label({ 0, 0, 60, 40 });
    auto boxed = label({ 0, 0, 60, 40 });
    whole->setText(str("ii"));
    boxed->setText(str("ii"));
    boxed->setTextRect({ 5, 3, 40, 20 });
    apply();
    auto a = inked(whole->storedBitmap());
    auto b = inked(boxed->storedBitmap());
    ASSERT_GE(a[2], 0);
    ASSERT_GE(b[2], 0);
    // Centred over the whole 120-pixel width, and over (10, 6, 80, 40) pixels.
    EXPECT_NEAR((a[0] + a[2]) / 2.0, 60, 2);
    EXPECT_NEAR((b[0] + b[2]) / 2.0, 50, 2);
    EXPECT_GE(b[1], 6);
    EXPECT_LT(b[1], a[1] + 7);
    EXPECT_LE(b[3], 46);
}

TEST_F(WidgetsTest, BackgroundsAndADroppedTextColour)
{
    auto l = label({ 0, 0, 8, 8 });
    l->setBackgroundColor(NColor::colorWithRGBA(0, 0, 255, 255));
    apply();
    EXPECT_EQ(pixelAt(l->storedBitmap(), 3, 3), 0xff0000ffu) << "the colour fills (blue in the low byte)";
    l->setBackgroundBitmap(solid(8, 8, 0xff00ff00));
    apply();
    EXPECT_EQ(pixelAt(l->storedBitmap(), 3, 3), 0xff00ff00u) << "the bitmap wins over the colour";
    // A label whose colour request was null draws black glyphs rather than failing.
    auto t = label({ 0, 20, 40, 30 });
    t->setText(str("W"));
    t->setBackgroundColor(NColor::colorWithRGBA(255, 255, 255, 255));
    t->setTextColor(nullptr);
    apply();
    EXPECT_EQ(t->currentTextColor(), nullptr);
    NBitmap* bitmap = t->storedBitmap();
    uint32_t darkest = 0xffffffff;
    for (int64_t y = 0; y < bitmap->size().height; ++y)
        for (int64_t x = 0; x < bitmap->size().width; ++x)
            darkest = std::min(darkest, pixelAt(bitmap, x, y) & 0xffffff);
    EXPECT_EQ(darkest, 0u);
}

// ---- Buttons and bars

TEST_F(WidgetsTest, AToggleFlipsBeforeTheClickCallbacks)
{
    auto b = button("b", { 10, 10, 40, 20 });
    b->setToggleMode(true);
    mouse(true, 20, 20);
    EXPECT_TRUE(b->isPushed());
    EXPECT_EQ(manager->mouseCapture().get(), b.get());
    mouse(false, 20, 20);
    EXPECT_FALSE(b->isPushed());
    EXPECT_EQ(manager->mouseCapture(), nullptr);
    EXPECT_EQ(take(), (Log { "press b", "inside b", "click b selected" }));
    mouse(true, 20, 20);
    mouse(false, 200, 200);
    EXPECT_EQ(take(), (Log { "press b", "outside b" }));
    EXPECT_TRUE(b->isSelected()) << "a release outside does not toggle";
}

TEST_F(WidgetsTest, APressThatLeavesAndReturns)
{
    auto b = button("b", { 10, 10, 40, 20 });
    apply();
    touch(b, NGLTouch::Began, 20, 20);
    EXPECT_TRUE(b->isPushed());
    touch(b, NGLTouch::Moved, 100, 20);
    EXPECT_FALSE(b->isPushed());
    touch(b, NGLTouch::Moved, 30, 20);
    EXPECT_TRUE(b->isPushed());
    touch(b, NGLTouch::Ended, 100, 100);
    EXPECT_FALSE(b->isPushed());
    EXPECT_EQ(take(), (Log { "press b", "outside b" }));
    touch(b, NGLTouch::Ended, 20, 20);
    EXPECT_TRUE(take().empty()) << "an end without a recorded press";
    auto tap = NGLTapEvent::create(1, 2, 20, 20);
    b->handleEvent(tap);
    EXPECT_EQ(take(), (Log { "doubletap b" }));
}

TEST_F(WidgetsTest, DisabledButtonsAndTheTextureChoice)
{
    auto b = button("b", { 10, 10, 40, 20 });
    b->setPushedImage(solid(4, 4, 0xff00ff00), false);
    b->setHoveredImage(solid(4, 4, 0xff00ffff), false);
    b->setNormalImage(solid(4, 4, 0xffffffff), true);
    apply();
    EXPECT_EQ(b->chosenTexture(), b->stateTexture(NGLButton::kNormal, false));
    b->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Entered, 20, 20));
    apply();
    EXPECT_TRUE(b->isHovered());
    EXPECT_EQ(b->texture(), b->stateTexture(NGLButton::kHovered, false));
    b->setSelected(true);
    apply();
    EXPECT_EQ(b->chosenTexture(), b->stateTexture(NGLButton::kHovered, false))
        << "no selected hovered image: the plain hovered one";
    b->setHoveredImage(nullptr, false);
    apply();
    EXPECT_NE(b->stateTexture(NGLButton::kHovered, false), nullptr) << "textures stay once made";
    b->setEnabled(false);
    apply();
    EXPECT_FALSE(b->isHovered()) << "disabling clears hovered";
    EXPECT_EQ(b->chosenTexture(), nullptr) << "no disabled image";
    mouse(true, 20, 20);
    mouse(false, 20, 20);
    touch(b, NGLTouch::Began, 20, 20);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(b->isPushed());
}

TEST_F(WidgetsTest, PageButtonsHitACircle)
{
    NSmartPtr<NGLPageButton> p = nMake<NGLPageButton>();
    p->initWithRenderManager(manager);
    add(p, { 100, 100, 60, 20 });
    apply();
    EXPECT_FALSE(p->m_cullToView);
    EXPECT_DOUBLE_EQ(p->hitDiameter(), 10);
    for (auto [dx, dy, inside] : { std::tuple { 4.9, 0.0, true }, std::tuple { 5.1, 0.0, false },
             std::tuple { 0.0, 4.9, true }, std::tuple { 0.0, -5.1, false }, std::tuple { 3.4, 3.4, true } }) {
        NPoint at { 130 + dx, 110 + dy };
        EXPECT_EQ(p->containsPoint(&at), inside) << dx << " " << dy;
    }
    p->setHitDiameter(30);
    NPoint far { 144, 110 };
    EXPECT_TRUE(p->containsPoint(&far));
}

TEST_F(WidgetsTest, BarsMapTheirWidthToThreeSlices)
{
    auto bar = nMake<NGLBar>();
    bar->initWithRenderManager(manager);
    bar->setBitmap(solid(20, 10, 0xffffffff));
    add(bar, { 0, 0, 100, 10 });
    apply();
    const float* v = bar->barModel()->vertices();
    // Caps of 0: the left and right quads have no width; the middle spans u 0.44 to 0.56.
    EXPECT_FLOAT_EQ(v[5 * 4 + 0], 0);
    EXPECT_FLOAT_EQ(v[5 * 4 + 3], 0.44f);
    EXPECT_FLOAT_EQ(v[5 * 5 + 0], 100);
    EXPECT_FLOAT_EQ(v[5 * 5 + 3], 0.56f);
    EXPECT_FLOAT_EQ(v[5 * 1 + 0], 0);
    bar->setLeftCapWidth(6);
    bar->setRightCapWidth(4);
    bar->setTextureSplit(0.3f, 0.4f, 0.6f, 0.7f);
    NRect frame { 0, 0, 80, 12 };
    bar->setFrame(&frame);
    apply();
    v = bar->barModel()->vertices();
    const float expected[12][5] = { { 0, 0, 0, 0, 1 }, { 6, 0, 0, 0.3f, 1 }, { 6, 12, 0, 0.3f, 0 }, { 0, 12, 0, 0, 0 },
        { 6, 0, 0, 0.4f, 1 }, { 76, 0, 0, 0.6f, 1 }, { 76, 12, 0, 0.6f, 0 }, { 6, 12, 0, 0.4f, 0 },
        { 76, 0, 0, 0.7f, 1 }, { 80, 0, 0, 1, 1 }, { 80, 12, 0, 1, 0 }, { 76, 12, 0, 0.7f, 0 } };
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 5; ++k)
            EXPECT_FLOAT_EQ(v[i * 5 + k], expected[i][k]) << i << " " << k;
    EXPECT_EQ(bar->barModel()->indexCount(), 18u);
}

// ---- Sliders

class SliderTest : public WidgetsTest {
protected:
    NSmartPtr<NGLSlider> slider(const NRect& frame)
    {
        NSmartPtr<NGLSlider> made;
        NGLSlider::create(made, manager);
        made->setBitmap(solid(50, 6, 0xffffffff));
        made->knob()->setNormalImage(solid(20, 20, 0xff0000ff), false);
        recorder->watch(made, "s");
        add(made, frame);
        apply();
        apply();
        return made;
    }
};

TEST_F(SliderTest, ValuesClampAndAnimateUnclamped)
{
    auto s = slider({ 0, 0, 220, 20 });
    s->setValue(1.7f);
    EXPECT_FLOAT_EQ(s->value(), 1.0f);
    s->setValue(-0.2f);
    EXPECT_FLOAT_EQ(s->value(), 0.0f);
    s->animateValue(1.5f, 1, 0);
    apply();
    now += 2;
    apply();
    EXPECT_FLOAT_EQ(s->valueNow(), 1.5f);
}

TEST_F(SliderTest, TheGrabMarginAndTheKnob)
{
    // Knob 20 wide on a 220-point slider: 200 points of travel; at 0.5 the knob spans 100 to 120.
    auto s = slider({ 0, 0, 220, 20 });
    s->setValue(0.5f);
    apply();
    apply();
    NRect knob = s->knob()->frame();
    EXPECT_DOUBLE_EQ(knob.x, 100);
    EXPECT_DOUBLE_EQ(knob.width, 20);
    touch(s, NGLTouch::Began, 87.5, 50);
    EXPECT_FALSE(s->dragging()) << "12.5 points left of the knob";
    touch(s, NGLTouch::Ended, 87.5, 50);
    EXPECT_FLOAT_EQ(s->value(), 0.5f);
    touch(s, NGLTouch::Began, 88, 50);
    EXPECT_TRUE(s->dragging()) << "12 points left of the knob";
    EXPECT_TRUE(s->knob()->isPushed());
    touch(s, NGLTouch::Moved, 160, 50);
    touch(s, NGLTouch::Ended, 210, 50);
    EXPECT_FALSE(s->knob()->isPushed());
    EXPECT_FLOAT_EQ(s->value(), 1.0f);
    Log got = take();
    EXPECT_EQ(std::count(got.begin(), got.end(), "changing s 0.750"), 1);
    EXPECT_EQ(got.back(), "changed s 1.000");
}

TEST_F(SliderTest, ATrackPressJumpsAndDrags)
{
    auto s = slider({ 0, 0, 220, 20 });
    mouse(true, 160, 10);
    EXPECT_FLOAT_EQ(s->value(), 0.75f);
    EXPECT_TRUE(s->dragging()) << "the knob now lies under the pointer";
    EXPECT_EQ(manager->mouseCapture().get(), s.get());
    move(60, 10);
    EXPECT_FLOAT_EQ(s->value(), 0.25f);
    mouse(false, 60, 10);
    EXPECT_FALSE(s->dragging());
    EXPECT_EQ(manager->mouseCapture(), nullptr);
    EXPECT_EQ(take(), (Log { "press s", "changed s 0.750", "changing s 0.250", "inside s", "changed s 0.250" }));
}

TEST_F(SliderTest, InvertedAndDisabledSliders)
{
    auto s = slider({ 0, 0, 220, 20 });
    s->setInverted(true);
    s->setValue(0.25f);
    apply();
    apply();
    EXPECT_DOUBLE_EQ(s->knob()->frame().x, 150) << "shown at 0.75";
    float track[16 * 5];
    NRect knob {};
    s->buildTrack(track, knob);
    EXPECT_FLOAT_EQ(track[3 * 5], 150) << "the fill ends under the knob's centre";
    touch(s, NGLTouch::Began, 160, 10);
    touch(s, NGLTouch::Moved, 180, 10);
    EXPECT_FLOAT_EQ(s->value(), 0.15f) << "dragging right decreases the value";
    touch(s, NGLTouch::Ended, 180, 10);
    take();
    s->setEnabled(false);
    apply();
    EXPECT_FALSE(s->knob()->enabledNow());
    touch(s, NGLTouch::Began, 20, 10);
    touch(s, NGLTouch::Ended, 20, 10);
    EXPECT_EQ(take(), (Log { "press s", "inside s" }));
    EXPECT_FLOAT_EQ(s->value(), 0.15f);
}

// ---- The notifier's tooltips and corner labels

TEST_F(WidgetsTest, TooltipsWaitAndThenFollowAtOnce)
{
    NGLNotifierRenderer* notifier = manager->notifierRenderer();
    auto a = button("a", { 10, 10, 40, 20 });
    auto b = button("b", { 100, 10, 40, 20 });
    a->setTooltip(str("first"));
    b->setTooltip(str("second"));
    apply();
    move(20, 20);
    a->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Entered, 20, 20));
    advance(0.85);
    EXPECT_EQ(notifier->tooltipControl(), nullptr) << "1.0 s delay";
    EXPECT_EQ(notifier->currentTooltipControl().get(), a.get()) << "seen through the pending request";
    advance(0.4);
    EXPECT_EQ(notifier->tooltipControl(), a.get());
    ASSERT_NE(notifier->tooltipLabel(), nullptr);
    EXPECT_NEAR(notifier->tooltipLabel()->storedAlpha(), 1, 0.01);
    a->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Exited, 60, 20));
    apply();
    EXPECT_EQ(notifier->tooltipControl(), nullptr);
    advance(0.3);
    b->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Entered, 110, 20));
    apply();
    EXPECT_EQ(notifier->tooltipControl(), b.get()) << "within 0.5 s of a hide: no delay";
    b->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Exited, 160, 20));
    apply();
    advance(0.8);
    a->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Entered, 20, 20));
    apply();
    EXPECT_EQ(notifier->tooltipControl(), nullptr) << "after 0.5 s the delay applies again";
}

TEST_F(WidgetsTest, TooltipsStayInsideAndFadeAfterTenSeconds)
{
    NGLNotifierRenderer* notifier = manager->notifierRenderer();
    auto edge = button("e", { 360, 280, 40, 20 });
    edge->setTooltip(str("a long tooltip text"));
    apply();
    move(398, 299);
    edge->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Entered, 398, 299));
    advance(1.3);
    NGLTextLabel* tip = notifier->tooltipLabel();
    ASSERT_NE(tip, nullptr);
    NRect frame = tip->frame();
    EXPECT_LE(frame.x + frame.width, 400);
    EXPECT_LE(frame.y + frame.height, 300);
    EXPECT_GT(frame.width, 5);
    advance(8.4);
    EXPECT_NEAR(tip->storedAlpha(), 1, 0.01) << "held for ten seconds";
    advance(1.9);
    EXPECT_GT(tip->storedAlpha(), 0);
    EXPECT_LT(tip->storedAlpha(), 1) << "fading over the last second";
    NRect resized { 0, 0, 300, 200 };
    notifier->setFrame(&resized);
    apply();
    EXPECT_EQ(tip->storedAlpha(), 0) << "a resize removes the tooltip at once";
}

TEST_F(WidgetsTest, TheCounterLabel)
{
    NGLNotifierRenderer* notifier = manager->notifierRenderer();
    notifier->setShowsFPS(true);
    notifier->showFPS(59.96f);
    EXPECT_EQ(notifier->fpsText(), "FPS: 60.0");
    ASSERT_NE(notifier->fpsLabel(), nullptr);
    NSmartPtr<NString> text(notifier->fpsLabel()->text());
    EXPECT_STREQ(text->UTF8String(), "FPS: 60.0");
    EXPECT_TRUE(notifier->fpsLabel()->isVisibleNow());
    NRect frame = notifier->fpsLabel()->frame();
    EXPECT_EQ(frame.x, 10);
    NSize size = notifier->fpsLabel()->textSize();
    EXPECT_EQ(frame.y, std::trunc(300 - size.height - 15));
    EXPECT_EQ(frame.width, std::trunc(size.width + 10));
    manager->setShowsFPS(false);
    apply();
    EXPECT_FALSE(notifier->fpsLabel()->isVisibleNow()) << "switched off through the label";
}

// ---- Recognizers competing on one object through the render manager's routing

TEST_F(WidgetsTest, ARecognizedPanHoldsTheTapIdle)
{
    class Pad final : public NGLSprite {
    public:
        void touchesEvent(NGLMultiTouchEvent*) override { }
        void handleEvent(NGLHiLevelEvent* event) override
        {
            if (auto* pan = queryInterfaceAs<NGLPanEvent>(event))
                log.push_back("pan " + std::to_string(pan->phase));
            if (queryInterfaceAs<NGLTapEvent>(event) != nullptr)
                log.push_back("tap");
        }
        Log log;
    };
    auto pad = nMake<Pad>();
    pad->initWithRenderManager(manager);
    add(pad, { 0, 0, 200, 200 });
    auto tap = nMake<NGLTapRecognizer>();
    auto pan = nMake<NGLPanRecognizer>();
    pad->addGestureRecognizer(tap);
    pad->addGestureRecognizer(pan);
    apply();
    auto finger = NGLTouch::create(NGLTouch::Began, 50, 50);
    auto send = [&] {
        apply();
        manager->dispatchEvent(NGLMultiTouchEvent::createWithTouches(NArray::arrayWithSingleObject(finger)));
    };
    send();
    EXPECT_EQ(tap->state, NGLGestureRecognizer::Began);
    finger->moveTo(80, 50);
    finger->phase = NGLTouch::Moved;
    send();
    EXPECT_EQ(pan->state, NGLGestureRecognizer::Recognized);
    EXPECT_EQ(tap->state, NGLGestureRecognizer::Possible) << "reset by the pan's priority";
    finger->moveTo(90, 50);
    send();
    EXPECT_EQ(tap->state, NGLGestureRecognizer::Possible);
    finger->phase = NGLTouch::Ended;
    send();
    EXPECT_EQ(pad->log, (Log { "pan 0", "pan 1", "pan 2" }));
}

// ---- Notices

TEST_F(WidgetsTest, NoticesArePlacedFadedAndKeptWhereTold)
{
    NGLNotifierRenderer* notifier = manager->notifierRenderer();
    notifier->setMargins(7, 11, 13, 17);
    apply();
    notifier->showNotice(nullptr, nullptr, str("Connected"), NGLNotifierRenderer::kLowerRight, 0.5f, 1, 0.5f);
    apply();
    NGLTextLabel* notice = notifier->noticeLabel();
    ASSERT_NE(notice, nullptr);
    NRect frame = notice->frame();
    NSize text = notice->textSizeInBox({ 400 - 40 - 18, 10000 });
    EXPECT_EQ(frame.width, std::trunc(text.width + 20));
    EXPECT_EQ(frame.x, std::trunc(400 - frame.width - 11));
    EXPECT_EQ(frame.y, 13);
    advance(0.7);
    EXPECT_NEAR(notice->storedAlpha(), 1, 0.01);
    advance(0.6);
    EXPECT_NEAR(notice->storedAlpha(), 1, 0.01) << "held";
    advance(1.0);
    EXPECT_NEAR(notice->storedAlpha(), 0, 0.01) << "faded out after fade-in, hold and fade-out";
    // Position 3 leaves the notice where it was last placed.
    advance(0.5);
    notifier->showNotice(nullptr, nullptr, str("Again"), NGLNotifierRenderer::kUnmoved, 0.2f, 0.2f, 0.2f);
    apply();
    EXPECT_EQ(notice->frame().x, frame.x);
    EXPECT_NE(notice->frame().width, frame.width) << "sized for the new text";
    EXPECT_EQ(notice->frame().y, 13);
    notifier->hideNotice(0);
    advance(0.1);
    EXPECT_EQ(notice->storedAlpha(), 0);
}
