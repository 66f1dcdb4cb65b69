// The scroll bar's mesh, the scroll render tree's rubber band, spring-back, inertia and zoom limits
// stepped frame by frame, the page tree's snapping and wrap-around, and the rotate tree's angles.
#include "ngl/widgets/NGLScrollRenderTree.h"

#include <cmath>

#include "CvShared/core/NNumber.h"
#include "WidgetSetTestSupport.h"
#include "ngl/NGLEvent.h"
#include "ngl/widgets/NGLPageRenderTree.h"
#include "ngl/widgets/NGLRotateRenderTree.h"

using widgetset::SceneTest;
using widgetset::solid;

namespace {

class ScrollTest : public SceneTest {
protected:
    // A tree outside the scene: only the test's steps move it.
    template <class T = NGLScrollRenderTree> NSmartPtr<T> tree(const NRect& content)
    {
        auto made = nMake<T>();
        made->initWithRenderManager(manager);
        NRect frame { 0, 0, 400, 300 };
        made->setFrame(&frame);
        made->setContentRect(content);
        made->setContentOffset({ content.x + content.width / 2, content.y + content.height / 2 });
        apply();
        return made;
    }
    static void frames(NGLScrollRenderTree* t, int count, float dt = 0.01f)
    {
        for (int i = 0; i < count; ++i)
            t->stepScroll({ 400, 300 }, dt);
    }
};

} // namespace

TEST_F(ScrollTest, TheScrollBarMeshHasCapsOfHalfTheBitmap)
{
    NSmartPtr<NGLScrollBar> bar;
    NGLScrollBar::create(bar, manager);
    bar->setKnobLength(100);
    apply();
    float v[12 * 5];
    bar->buildMesh(v, 12, 8);
    auto x = [&](int k) { return v[k * 5]; };
    auto y = [&](int k) { return v[k * 5 + 1]; };
    // Start cap 4, 6, 8, 9; middle 1, 7, 5, 3; end cap 0, 2, 10, 11.
    EXPECT_EQ((std::vector<float> { x(4), x(6), x(8), x(9) }), (std::vector<float> { 0, 6, 6, 0 }));
    EXPECT_EQ((std::vector<float> { x(1), x(7) }), (std::vector<float> { 6, 94 }));
    EXPECT_EQ((std::vector<float> { x(0), x(2), x(10), x(11) }), (std::vector<float> { 94, 100, 100, 94 }));
    EXPECT_EQ((std::vector<float> { y(4), y(8), y(5), y(10) }), (std::vector<float> { 0, 8, 8, 8 }));
    bar->m_vertical = true;
    bar->buildMesh(v, 10, 12);
    EXPECT_EQ((std::vector<float> { y(4), y(6), y(0), y(2) }), (std::vector<float> { 0, 6, 94, 100 }));
    EXPECT_EQ(x(8), 10) << "a vertical bar is the bitmap's width across";
}

TEST_F(ScrollTest, BarsAreDrawnAtTheirKnobInPoints)
{
    auto placed = [&](NGLScrollBar* bar) {
        NRect viewport { 0, 0, 400, 300 };
        auto identity = NGLMatrix4::identity();
        bar->updateWorldTransform(
            NGLPrepareInfo::create(identity, identity, identity, viewport, viewport, false, false, {}, 0, 1));
        return bar->placement();
    };
    NSmartPtr<NGLScrollBar> bar;
    NGLScrollBar::create(bar, manager);
    bar->applyContentScale(2);
    bar->setBitmap(solid(12, 8));
    NRect frame { 10, 20, 300, 200 };
    bar->setFrame(&frame);
    bar->applyKnob(30, 100);
    apply();
    NGLMatrix4 m = placed(bar);
    // 100 x 8 pixels at scale 2: 50 x 4 points from the knob offset.
    EXPECT_FLOAT_EQ(m.m[0], 0.5f);
    EXPECT_FLOAT_EQ(m.m[5], 0.5f);
    EXPECT_FLOAT_EQ(m.m[12], 10 + 30);
    EXPECT_FLOAT_EQ(m.m[13], 20);
    NSmartPtr<NGLScrollBar> vertical;
    NGLScrollBar::create(vertical, manager);
    vertical->m_vertical = true;
    vertical->applyContentScale(2);
    vertical->setBitmap(solid(10, 12));
    NRect tall { 0, 0, 300, 200 };
    vertical->setFrame(&tall);
    vertical->applyKnob(7, 40);
    apply();
    m = placed(vertical);
    EXPECT_FLOAT_EQ(m.m[12], 295) << "hugs the right edge: 300 - 10 / 2";
    EXPECT_FLOAT_EQ(m.m[13], 7);
}

TEST_F(ScrollTest, PansPastAnEdgeMoveHalfAsFarAndSpringBack)
{
    auto t = tree({ 0, 0, 1000, 1000 });
    t->panBegan();
    apply();
    t->panChanged({ -400, 0 }, { 0, 0 });
    apply();
    // 500 + 400 = 900 lies 100 past the edge at 800 (1000 - 400 / 2): half of it is kept.
    EXPECT_DOUBLE_EQ(t->currentContentOffset().x, 850);
    t->panChanged({ -3000, 0 }, { 0, 0 });
    apply();
    EXPECT_DOUBLE_EQ(t->currentContentOffset().x, 1400) << "never beyond 0.9 x content from the centre";
    t->panEnded();
    apply();
    frames(t, 1);
    // max(600 x 6.666, 1000 x 0.0130208) units a second for 0.01 s.
    EXPECT_NEAR(t->m_contentOffset.x, 1400 - 600 * double(6.666f) * 0.01, 1e-6);
    t->m_contentOffset.x = 800.05;
    frames(t, 1);
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 800) << "the minimum speed 13.02 passes the target, which it snaps to";
    t->m_contentOffset.x = 801;
    frames(t, 1);
    EXPECT_NEAR(t->m_contentOffset.x, 801 - 1000 * 0.0130208 * 0.01, 1e-6);
    // Without bounces the pan stops at the edge and the step puts the offset back at once.
    t->setBounces(false);
    t->panBegan();
    apply();
    t->panChanged({ -400, 0 }, { 0, 0 });
    apply();
    EXPECT_DOUBLE_EQ(t->currentContentOffset().x, 800);
}

TEST_F(ScrollTest, InertiaDecaysByANinthEachStep)
{
    auto t = tree({ 0, 0, 10000, 10000 });
    t->panBegan();
    apply();
    t->panChanged({ -10, 0 }, { -1000, 0 });
    t->panEnded();
    apply();
    EXPECT_DOUBLE_EQ(t->m_velocity.x, 1000);
    double x = t->m_contentOffset.x;
    EXPECT_TRUE(t->stepScroll({ 400, 300 }, 0.02f));
    EXPECT_DOUBLE_EQ(t->m_velocity.x, 1000 * double(0.9f));
    EXPECT_NEAR(t->m_contentOffset.x, x + 900 * 0.02, 1e-3);
    EXPECT_FALSE(t->m_atRest);
    int steps = 1;
    while (t->stepScroll({ 400, 300 }, 0.02f) && steps < 1000)
        ++steps;
    EXPECT_EQ(t->m_velocity.x, 0);
    EXPECT_TRUE(t->m_atRest);
    // The step falls to 1 point when 1000 x 0.9^n x 0.02 <= 1, at the 29th step, which stops the axis.
    EXPECT_EQ(steps, 28);
}

TEST_F(ScrollTest, APinchPastTheMaximumRubberBandsAndReturns)
{
    auto t = tree({ 0, 0, 1000, 1000 });
    t->zoomBegan();
    apply();
    t->zoomChanged(20, 0);
    apply();
    EXPECT_FLOAT_EQ(t->m_zoomScale, 15) << "(20 + 10) / 2";
    t->zoomChanged(100, 0);
    apply();
    EXPECT_FLOAT_EQ(t->m_zoomScale, 30) << "at most three times the maximum";
    EXPECT_TRUE(t->stepScroll({ 400, 300 }, 0.01f)) << "tracking keeps frames coming";
    EXPECT_FLOAT_EQ(t->m_zoomScale, 30);
    t->zoomEnded();
    apply();
    float previous = t->m_zoomScale;
    t->stepScroll({ 400, 300 }, 0.01f);
    EXPECT_FLOAT_EQ(t->m_zoomScale, previous - previous * 10 * 0.01f);
    for (int i = 0; i < 200 && t->m_zoomScale > 10; ++i) {
        previous = t->m_zoomScale;
        t->stepScroll({ 400, 300 }, 0.01f);
        EXPECT_GE(t->m_zoomScale, 10);
        EXPECT_LT(t->m_zoomScale, previous);
    }
    EXPECT_FLOAT_EQ(t->m_zoomScale, 10);
    // Without bouncing the next step clamps a request outside the limits at once.
    t->setBouncesZoom(false);
    manager->requestPropertyChange(t, NNumber::numberWithFloat(50), NGLScrollRenderTree::kZoomScaleKey);
    apply();
    EXPECT_FLOAT_EQ(t->m_zoomScale, 50);
    frames(t, 1);
    EXPECT_FLOAT_EQ(t->m_zoomScale, 10);
}

TEST_F(ScrollTest, NarrowContentSettlesOnItsCentre)
{
    auto t = tree({ 0, 0, 200, 1000 });
    t->m_alwaysScrollsHorizontally = false;
    t->panBegan();
    apply();
    t->panChanged({ -150, 0 }, { 0, 0 });
    apply();
    EXPECT_DOUBLE_EQ(t->currentContentOffset().x, 100) << "an axis narrower than the view does not pan";
    t->panEnded();
    apply();
    t->m_contentOffset.x = 160;
    EXPECT_TRUE(t->stepScroll({ 400, 300 }, 0.01f));
    EXPECT_LT(t->m_contentOffset.x, 160);
    frames(t, 100);
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 100);
    t->setBounces(false);
    apply();
    t->m_contentOffset.x = 160;
    EXPECT_FALSE(t->stepScroll({ 400, 300 }, 0.01f));
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 100);
}

TEST_F(ScrollTest, ZoomsAtOrBelowZeroAreRefused)
{
    auto t = tree({ 0, 0, 1000, 1000 });
    t->setZoomScale(0);
    t->setMinimumZoomScale(-1);
    t->setMaximumZoomScale(0);
    manager->requestPropertyChange(t, NNumber::numberWithFloat(0), NGLScrollRenderTree::kZoomScaleKey);
    manager->requestPropertyChange(t, NNumber::numberWithFloat(-2), NGLScrollRenderTree::kMinimumZoomScaleKey);
    apply();
    EXPECT_FLOAT_EQ(t->m_zoomScale, 1);
    EXPECT_FLOAT_EQ(t->m_minimumZoomScale, 0.1f);
    EXPECT_FLOAT_EQ(t->m_maximumZoomScale, 10);
    // A pinch to scale 0 stays above 0, so inertia and the transform never divide by it.
    t->zoomBegan();
    apply();
    t->zoomChanged(0, 0);
    t->panChanged({ -50, 0 }, { -5000, 0 });
    t->zoomEnded();
    apply();
    EXPECT_GT(t->m_zoomScale, 0);
    frames(t, 50);
    EXPECT_TRUE(std::isfinite(t->m_contentOffset.x));
    EXPECT_TRUE(std::isfinite(t->m_contentOffset.y));
}

TEST_F(ScrollTest, AnchorsOutsideTheContentAreNotSet)
{
    auto t = tree({ 0, 0, 1000, 1000 });
    t->setZoomAnchorAtViewPoint({ 200, 150 });
    EXPECT_EQ(t->currentZoomAnchor().x, 500);
    t->setZoomScale(2);
    apply();
    t->setZoomAnchorAtViewPoint({ 10000, 150 });
    EXPECT_FALSE(t->hasZoomAnchor());
}

TEST_F(ScrollTest, TheBarsFollowTheOffsetAndFadeInWhileTracking)
{
    auto t = tree({ 0, 0, 1000, 300 });
    t->setHorizontalScrollBarImage(solid(12, 8));
    root->addChild(t);
    apply();
    apply();
    NGLScrollBar* bar = t->m_horizontalScrollBar;
    ASSERT_NE(bar, nullptr);
    // Track 390 (insets of 5), view 400 of 1000: knob 156 at (500 - 200) / 600 of 234.
    EXPECT_FLOAT_EQ(bar->knobLengthNow(), 156);
    EXPECT_FLOAT_EQ(bar->knobOffsetNow(), 117);
    EXPECT_FLOAT_EQ(bar->storedAlpha(), 0);
    t->panBegan();
    apply();
    apply();
    EXPECT_FLOAT_EQ(bar->alpha(), 1) << "fading in";
    EXPECT_TRUE(t->m_horizontalScrollBarShown);
    t->panEnded();
    advance(1);
    EXPECT_FLOAT_EQ(bar->storedAlpha(), 0);
    EXPECT_FALSE(t->m_horizontalScrollBarShown);
}

// ---- Page render tree

namespace {

class PageTest : public ScrollTest {
protected:
    NSmartPtr<NGLPageRenderTree> pages(double contentWidth, int64_t imageWidth = 10)
    {
        auto t = nMake<NGLPageRenderTree>();
        t->initWithRenderManager(manager);
        NRect frame { 0, 0, 400, 300 };
        t->setFrame(&frame);
        t->setContentRect({ 0, 0, contentWidth, 300 });
        t->setPageButtonImage(solid(imageWidth, 10), 0, false);
        t->setPageButtonImage(solid(imageWidth, 10, 0xff0000ff), 0, true);
        t->m_pageCountHandlers.add(this, &PageTest::counted);
        t->m_pageChangedHandlers.add(this, &PageTest::changed);
        root->addChild(t);
        apply();
        apply();
        return t;
    }
    void counted(NGLPageRenderTree*, int64_t count) { log.push_back("count " + std::to_string(count)); }
    void changed(NGLPageRenderTree*, int64_t page) { log.push_back("page " + std::to_string(page)); }
    int64_t pan(NGLPageRenderTree* t, double dx)
    {
        t->panBegan();
        apply();
        t->panChanged({ dx, 0 }, { 0, 0 });
        apply();
        t->panEnded();
        apply();
        advance(0.5);
        return t->currentPage();
    }
};

} // namespace

TEST_F(PageTest, PansSnapToWholePages)
{
    auto t = pages(2000);
    EXPECT_EQ(take(), (std::vector<std::string> { "count 5" }));
    EXPECT_EQ(t->pageButtonHolder()->children()->count(), 5u);
    EXPECT_EQ(t->currentPage(), 0);
    // Five 10-point buttons centred in 400 points: from 175, and the strip's hit rectangle around them.
    auto* fourth = queryInterfaceAs<NGLButton>(t->pageButtonHolder()->children()->rawObjectAtIndex(3));
    EXPECT_DOUBLE_EQ(fourth->frame().x, 205);
    NRect hit = t->navRect();
    EXPECT_EQ((std::vector<double> { hit.x, hit.y, hit.width, hit.height }), (std::vector<double> { 175, 0, 50, 10 }));
    EXPECT_EQ(pan(t, -19), 0) << "under 1/20 of the width";
    EXPECT_EQ(pan(t, -100), 1) << "more than 1/20 and under half: one page";
    EXPECT_EQ(pan(t, -640), 3) << "1.6 widths: two pages";
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 3 * 400 + 200);
    EXPECT_EQ(take(), (std::vector<std::string> { "page 1", "page 3" }));
    auto* selected = queryInterfaceAs<NGLButton>(t->pageButtonHolder()->children()->rawObjectAtIndex(3));
    EXPECT_TRUE(selected->selectedNow());
}

TEST_F(PageTest, PreviousOnTheFirstPageCrossFadesToTheLast)
{
    auto t = pages(2000);
    take();
    t->goToPreviousPage(nullptr);
    EXPECT_EQ(take(), (std::vector<std::string> { "page 4" }));
    apply();
    EXPECT_TRUE(t->crossFade()->isVisibleNow());
    advance(0.3);
    EXPECT_EQ(t->pageIndexNow(), 4) << "switched at full opacity";
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 4 * 400 + 200);
    advance(0.5);
    EXPECT_FALSE(t->crossFade()->isVisibleNow()) << "hidden again once faded out";
    t->goToNextPage(nullptr);
    advance(0.8);
    EXPECT_EQ(t->pageIndexNow(), 0);
    EXPECT_EQ(take(), (std::vector<std::string> { "page 0" }));
}

TEST_F(PageTest, OnePageHidesTheStripAndWidePagesUseTheNavigationButtons)
{
    auto single = pages(400);
    EXPECT_FALSE(single->navHolder()->m_layoutVisible);
    EXPECT_EQ(single->pageButtonHolder()->children()->count(), 0u);
    auto many = pages(2000, 100);
    EXPECT_TRUE(many->navHolder()->m_layoutVisible);
    EXPECT_TRUE(many->navButtonHolder()->isVisibleNow());
    EXPECT_FALSE(many->pageButtonHolder()->isVisibleNow());
    EXPECT_STREQ(many->pageLabel()->text()->UTF8String(), "1 / 5");
    // First, previous, label, next, last side by side, centred.
    for (NGLButton* button : { many->firstButton(), many->previousButton(), many->nextButton(), many->lastButton() })
        button->setNormalImage(solid(20, 30), false);
    many->setButtonsMargins({ 0, 4, 6 });
    apply();
    apply();
    NSize label = many->pageLabel()->textSize();
    double total = 80 + std::ceil(label.width) + 16;
    double x = (400 - total) / 2;
    EXPECT_DOUBLE_EQ(many->firstButton()->frame().x, std::trunc(x));
    EXPECT_DOUBLE_EQ(many->previousButton()->frame().x, std::trunc(x + 24));
    EXPECT_DOUBLE_EQ(many->pageLabel()->frame().x, std::trunc(x + 48));
    EXPECT_DOUBLE_EQ(many->firstButton()->frame().y, 6);
    NRect hit = many->navRect();
    EXPECT_EQ((std::vector<double> { hit.x, hit.y, hit.width, hit.height }),
        (std::vector<double> { std::trunc(x), 6, std::trunc(total), 30 }));
}

// ---- Rotate render tree

TEST_F(ScrollTest, RotationsWrapAndTiltsStayWithinTheirLimits)
{
    auto t = tree<NGLRotateRenderTree>({ 0, 0, 1000, 1000 });
    EXPECT_FLOAT_EQ(t->tiltNow(), 3.1415927f) << "the initial tilt stays until one is applied";
    const float twoPi = 2 * 3.1415927f;
    struct Case {
        float rotation, expected;
    };
    for (Case c : { Case { -0.5f, twoPi - 0.5f }, Case { 7.0f, 7.0f - twoPi }, Case { 1.0f, 1.0f } }) {
        t->setRotation(c.rotation);
        apply();
        EXPECT_FLOAT_EQ(t->rotationNow(), c.expected) << c.rotation;
    }
    t->setTilt(1.0f);
    apply();
    EXPECT_FLOAT_EQ(t->tiltNow(), 0.959915f);
    t->setTilt(-2.0f);
    apply();
    EXPECT_FLOAT_EQ(t->tiltNow(), -1.39624f);
}

TEST_F(ScrollTest, OneFingerTurnsTheCarouselAndTwoFingersScroll)
{
    auto t = tree<NGLRotateRenderTree>({ 0, 0, 1000, 1000 });
    t->setRotation(0);
    apply();
    t->handleEvent(NGLPanEvent::create(0, 1, 100, 100, 0, 0, 0, 0));
    apply();
    // The whole shorter side (300) turns the plane by pi / 2, in this class's direction -1.
    t->handleEvent(NGLPanEvent::create(1, 1, 400, 100, 300, 0, 0, 0));
    apply();
    EXPECT_NEAR(t->rotationNow(), 2 * 3.1415927f - 3.1415927f / 2, 1e-5);
    t->handleEvent(NGLPanEvent::create(2, 1, 400, 100, 300, 0, 0, 0));
    apply();
    float rotation = t->rotationNow();
    NPoint before = t->m_contentOffset;
    t->handleEvent(NGLPanEvent::create(0, 2, 100, 100, 0, 0, 0, 0));
    apply();
    t->handleEvent(NGLPanEvent::create(1, 2, 100, 100, -50, 40, 0, 0));
    apply();
    EXPECT_FLOAT_EQ(t->rotationNow(), rotation) << "two fingers never rotate";
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, before.x + 50);
    EXPECT_DOUBLE_EQ(t->m_contentOffset.y, before.y - 40) << "the y translation is negated";
    t->handleEvent(NGLPanEvent::create(2, 2, 100, 100, -50, 40, 0, 0));
    EXPECT_FALSE(t->m_passingThrough);
}

TEST_F(ScrollTest, ADirectZoomKeepsTheViewInsideTheContent)
{
    auto t = tree({ 0, 0, 1000, 1000 });
    t->setContentOffset({ 50, 500 });
    t->setZoomScale(2);
    apply();
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 100) << "half the view is 400 / (2 x 2)";
    EXPECT_FLOAT_EQ(t->m_zoomScale, 2);
    t->setZoomScale(0.2f);
    apply();
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 500) << "content narrower than the view is centred";
    t->setZoomScale(40);
    apply();
    EXPECT_FLOAT_EQ(t->m_zoomScale, 10) << "limited to the maximum";
}

TEST_F(ScrollTest, TrackingSuspendsAnchorFollowingUntilTheNextStep)
{
    auto t = tree({ 0, 0, 1000, 1000 });
    t->setZoomAnchorAtViewPoint({ 300, 150 });
    apply();
    ASSERT_DOUBLE_EQ(t->m_zoomAnchor.x, 600);
    t->zoomBegan();
    apply();
    manager->requestPropertyChange(t, NNumber::numberWithFloat(2), NGLScrollRenderTree::kZoomScaleKey);
    apply();
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 500) << "the anchor does not move the offset while tracking";
    t->zoomEnded();
    apply();
    t->stepScroll({ 400, 300 }, 0);
    double before = t->m_contentOffset.x;
    manager->requestPropertyChange(t, NNumber::numberWithFloat(4), NGLScrollRenderTree::kZoomScaleKey);
    apply();
    // The anchor at 600 stays put on screen: 600 + (offset - 600) x 2 / 4.
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 600 + (before - 600) * 0.5);
}

TEST_F(ScrollTest, TheBarsStayHiddenWhileZooming)
{
    auto t = tree({ 0, 0, 1000, 300 });
    t->setHorizontalScrollBarImage(solid(12, 8));
    root->addChild(t);
    apply();
    t->zoomBegan();
    apply();
    apply();
    EXPECT_FALSE(t->m_horizontalScrollBarShown);
    EXPECT_FLOAT_EQ(t->m_horizontalScrollBar->alpha(), 0);
    t->zoomEnded();
    t->setZoomScale(0.1f);
    apply();
    t->panBegan();
    apply();
    apply();
    EXPECT_FALSE(t->m_horizontalScrollBarShown) << "at the minimum zoom";
}

TEST_F(PageTest, ClickingTheCurrentPageKeepsItSelected)
{
    auto t = pages(2000);
    auto* first = queryInterfaceAs<NGLButton>(t->pageButtonHolder()->children()->rawObjectAtIndex(0));
    // The toggle of the click unselected it; the tree selects it again and changes no page.
    first->setSelected(false);
    take();
    t->pageButtonClicked(first);
    apply();
    EXPECT_TRUE(first->selectedNow());
    EXPECT_TRUE(take().empty());
    auto* third = queryInterfaceAs<NGLButton>(t->pageButtonHolder()->children()->rawObjectAtIndex(2));
    t->pageButtonClicked(third);
    advance(0.5);
    EXPECT_EQ(t->currentPage(), 2);
    EXPECT_EQ(take(), (std::vector<std::string> { "page 2" }));
}

TEST_F(PageTest, ASecondCrossFadeOnlyRetargets)
{
    auto t = pages(2000);
    t->crossFadeToPage(3, 0.25f, 0);
    apply();
    advance(0.1);
    t->crossFade()->startCrossFade(1, 5, 0);
    advance(0.3);
    EXPECT_EQ(t->pageIndexNow(), 1) << "the running fade switches to the new target at its own pace";
}

TEST_F(ScrollTest, TheTurnGlidesOnAndSlowsDown)
{
    auto t = tree<NGLRotateRenderTree>({ 0, 0, 1000, 1000 });
    t->setRotation(1);
    manager->requestPropertyChange(t, NGLNPointValue::create({ 0, 1000 }), NGLRotateRenderTree::kAngularVelocityKey);
    apply();
    EXPECT_TRUE(t->stepScroll({ 0, 0 }, 0.1f));
    EXPECT_NEAR(t->rotationNow(), 1 + 1000 * 0.1 * 0.01, 1e-5);
    EXPECT_NEAR(t->m_angularVelocity.y, 1000 - 600 * 0.1, 1e-4) << "content scale x 600 a second";
    for (int i = 0; i < 30; ++i)
        t->stepScroll({ 0, 0 }, 0.1f);
    EXPECT_EQ(t->m_angularVelocity.y, 0) << "stops instead of turning back";
    EXPECT_FALSE(t->stepScroll({ 0, 0 }, 0.1f));
    EXPECT_FLOAT_EQ(t->tiltNow(), 0.959915f) << "the step sets the tilt at once, within its limits";
}

TEST_F(PageTest, AFadeThatOutlivesTheTreeSwitchesNothing)
{
    NSmartPtr<NGLPageCrossFade> fade;
    {
        auto t = pages(2000);
        t->crossFadeToPage(2, 0.25f, 0);
        fade = t->crossFade();
        root->removeChild(t);
        apply();
    }
    // The fade's animation still runs and reaches full opacity without its tree.
    advance(0.5);
    EXPECT_EQ(fade->targetPageNow(), 2);
}

TEST_F(ScrollTest, MovingTheFrameMovesTheOffsetByHalfTheShift)
{
    auto t = tree({ 0, 0, 1000, 1000 });
    t->setFrame({ 100, 0, 400, 300 }, false);
    advance(0.1);
    EXPECT_DOUBLE_EQ(t->frame().x, 100);
    EXPECT_DOUBLE_EQ(t->m_contentOffset.x, 500 - 100 / 2.0);
    // Content that covers the frame follows it the other way, at once.
    t->setFrame({ 0, 0, 400, 300 }, true);
    EXPECT_DOUBLE_EQ(t->currentContentOffset().x, 450 - 100 / 2.0);
    advance(0.1);
    EXPECT_DOUBLE_EQ(t->frame().x, 0);
    // Without covering content the new offset is clamped into it.
    auto narrow = tree({ 0, 0, 300, 1000 });
    narrow->setFrame({ 200, 0, 400, 300 }, true);
    advance(0.1);
    EXPECT_DOUBLE_EQ(narrow->m_contentOffset.x, 150) << "narrower than the view: its centre";
}
