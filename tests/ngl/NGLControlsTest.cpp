// The discrete and ticked sliders, the progress bar's mesh, the segmented control, the combo box and
// the self-drawing view over the recording back-end.
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ImagingTestSupport.h"
#include "WidgetSetTestSupport.h"
#include "ngl/NGLEvent.h"
#include "ngl/imaging/NFont.h"
#include "ngl/widgets/NGLCombobox.h"
#include "ngl/widgets/NGLSegmentedControl.h"
#include "ngl/widgets/NGLSliders.h"
#include "ngl/widgets/NGLView.h"

using widgetset::SceneTest;
using widgetset::solid;
using Log = std::vector<std::string>;

namespace {

// Adds a slider builder and a log of handler calls to the scene fixture. Tests compare the log
// through take(), which also empties it, so each comparison covers only what fired since the last
// one.
class ControlsTest : public SceneTest {
protected:
    // Builds any slider type with a 20-point wide knob. The knob's travel is therefore the frame
    // width less 20, or 200 points in a frame of 220, which the expected positions below rely on.
    template <class T> NSmartPtr<T> slider(const NRect& frame)
    {
        NSmartPtr<T> made;
        T::create(made, manager);
        made->setBitmap(solid(50, 6));
        made->knob()->setNormalImage(solid(20, 20, 0xff0000ff), false);
        made->m_valueChangingHandlers.add(this, &ControlsTest::changing);
        made->m_valueChangedHandlers.add(this, &ControlsTest::changed);
        add(made, frame);
        apply();
        apply();
        return made;
    }
    void changing(NGLControl*) { log.push_back("changing"); }
    // Handlers receive the base control, so the slider has to be asked for before its value can be
    // read.
    void changed(NGLControl* c) { log.push_back("changed " + std::to_string(queryInterfaceAs<NGLSlider>(c)->value())); }
};

} // namespace

// ---- Discrete and ticked sliders

TEST_F(ControlsTest, DiscreteSlidersLandOnTheirPositions)
{
    auto s = slider<NGLDiscreteSlider>({ 0, 0, 220, 20 });
    EXPECT_EQ(s->numberOfPositions(), 2);
    EXPECT_TRUE(s->isSnapped());
    // Five positions are 0.25 apart. Below, 0.6 x 4 = 2.4 rounds to index 2, value 0.5, and 0.625
    // x 4 = 2.5 rounds up to index 3, value 0.75.
    s->setNumberOfPositions(5);
    apply();
    s->setValueWhileDragging(0.6f);
    EXPECT_FALSE(s->isSnapped()) << "the knob follows the pointer during a drag";
    s->setValueAtEnd(0.6f);
    EXPECT_FLOAT_EQ(s->value(), 0.5f);
    EXPECT_EQ(s->selectedIndex(), 2);
    s->setValueAtEnd(0.625f);
    EXPECT_FLOAT_EQ(s->value(), 0.75f) << "halves round away from zero";
    EXPECT_TRUE(s->isSnapped());
    apply();
    apply();
    // 200 points of travel x 0.75 = 150.
    EXPECT_DOUBLE_EQ(s->knob()->frame().x, 150) << "200 points of travel, step 3 of 4";
    s->setNumberOfPositions(4);
    // Indices are clamped to the positions there are: 9 becomes 3, the last of four, and -3
    // becomes 0.
    s->setSelectedIndex(9);
    EXPECT_FLOAT_EQ(s->value(), 1.0f);
    s->setSelectedIndex(-3);
    EXPECT_FLOAT_EQ(s->value(), 0.0f);
    // Empties the log, so that the check below sees only what happens with a single position.
    take();
    // One position leaves no step to divide the travel by, so the value is held at 0 both during
    // and after the drag.
    s->setNumberOfPositions(1);
    apply();
    s->setValueWhileDragging(0.4f);
    s->setValueAtEnd(0.4f);
    EXPECT_FLOAT_EQ(s->value(), 0.0f);
    EXPECT_TRUE(take().empty()) << "one position: nothing changes and nothing fires";
}

// Results are in pixels. At scale 2 the knob is 40 wide, which leaves 440 - 40 = 400 of travel:
// half a knob, 20, plus one step of 200. At scale 1 it is half a knob, 10, plus two steps of 100,
// plus the half pixel that centres the line.
TEST_F(ControlsTest, TicksSitOnWholeOrHalfPixels)
{
    // Scale 2, line width 1: 2-pixel lines on whole pixels; scale 1: 1-pixel lines centred on a half.
    EXPECT_DOUBLE_EQ(NGLSliderTicks::tickX(1, 3, 440, 2, 20, 2), 20 + 200);
    EXPECT_DOUBLE_EQ(NGLSliderTicks::tickX(2, 3, 220, 1, 20, 1), 0.5 + 10 + 200);
    // One position has no spacing: its tick stays at the knob's centre on the left.
    EXPECT_DOUBLE_EQ(NGLSliderTicks::tickX(0, 1, 220, 1, 20, 1), 10.5);

    auto s = slider<NGLTickedSlider>({ 0, 0, 220, 20 });
    s->setNumberOfPositions(3);
    s->setTickHeight(8);
    apply();
    apply();
    NRect ticks = s->ticks()->frame();
    EXPECT_EQ(
        (std::vector<double> { ticks.x, ticks.y, ticks.width, ticks.height }), (std::vector<double> { 0, 12, 220, 8 }));
    // Draws the ticks into a transparent bitmap of the strip's size and lists the columns with ink
    // in row 4. The bitmap stays locked while the canvas draws on it.
    auto paint = [&] {
        auto bitmap = solid(220, 8, 0);
        bitmap->lock();
        s->ticks()->drawContent(nullptr, NBitmapCanvas::create(bitmap));
        bitmap->unlock();
        std::vector<int64_t> inked;
        for (int64_t x = 0; x < 220; ++x) {
            if ((imaging::pixelAt(bitmap, x, 4) >> 24) != 0)
                inked.push_back(x);
        }
        return inked;
    };
    // A one-pixel line centred on 10.5 fills column 10 and nothing else; a line centred on a whole
    // number would ink two columns for each tick.
    EXPECT_EQ(paint(), (std::vector<int64_t> { 10, 110, 210 }));
    s->setNumberOfPositions(1);
    apply();
    EXPECT_EQ(paint(), (std::vector<int64_t> { 10 }));
}

// ---- Progress bar

TEST_F(ControlsTest, TheProgressBarSplitsItsBitmapInSinglePrecision)
{
    NSmartPtr<NGLProgressBar> bar;
    NGLProgressBar::create(bar, manager);
    bar->applyContentScale(2);
    NRect frame { 0, 0, 200, 10 };
    bar->applyFrame(&frame);
    bar->setProgress(0.5f);
    apply();
    // Sixteen vertices of five floats, in two rows of eight. In each vertex x comes first, y
    // second and the horizontal texture coordinate fourth. Inner x values come twice because each
    // of the four pieces has its own left and right edge: left cap, filled part, unfilled part,
    // right cap.
    float v[16 * 5];
    bar->buildMesh(v, 100);
    std::vector<float> xs;
    for (int i = 0; i < 8; ++i)
        xs.push_back(v[i * 5]);
    // T = 50: L = 20 (50 x 0.42f falls short of 21), R = 21, I = 159, B = trunc(20 + 79.5) = 99.
    EXPECT_EQ(xs, (std::vector<float> { 0, 20, 20, 99, 99, 179, 179, 200 }));
    // Vertex 3 ends the filled part, and its texture coordinate stops one texel short of the
    // middle of the 50-pixel bitmap: 0.5 - 0.02 = 0.48.
    EXPECT_FLOAT_EQ(v[3 * 5 + 3], 0.5f - 1 / 50.0f);
    EXPECT_FLOAT_EQ(v[8 * 5 + 1], 10) << "the top row";
    // Reversed, the boundary is placed at 1 - 0.25 = 0.75 of the inner width: 20 + 119.25,
    // truncated to 139.
    bar->setReversed(true);
    bar->setProgress(0.25f);
    apply();
    bar->buildMesh(v, 100);
    EXPECT_FLOAT_EQ(v[3 * 5], 139) << "20 + 0.75 x 159";
    // Direct setting is limited to 0 to 1, unlike the animation that follows.
    bar->setProgress(1.7f);
    EXPECT_FLOAT_EQ(bar->currentProgress(), 1.0f);
    bar->setProgress(-0.2f);
    EXPECT_FLOAT_EQ(bar->currentProgress(), 0.0f);
    bar->animateProgress(1.7f, 0.5f, 0);
    // One second is past the end of the half-second animation, so its final value is read.
    advance(1);
    EXPECT_FLOAT_EQ(bar->progressNow(), 1.7f) << "animations are not clamped";
}

// ---- Segmented control

namespace {

// Logs the index handed to the selection handler, so that tests can tell a reported click from a
// selection made in code.
class SegmentsTest : public ControlsTest {
public:
    void chosen(NGLButton*, int64_t index) { log.push_back("chosen " + std::to_string(index)); }
};

} // namespace

TEST_F(SegmentsTest, SegmentsSitSideBySideAtTheirImageSizes)
{
    NSmartPtr<NGLSegmentedControl> control;
    NGLSegmentedControl::create(control, manager);
    control->setSegmentCount(3);
    EXPECT_EQ(control->segmentCount(), 3u);
    EXPECT_EQ(control->currentChildren()->count(), 3u);
    // Shrinking must take the surplus child out of the control as well, and an index past the end
    // gives null.
    control->setSegmentCount(2);
    EXPECT_EQ(control->currentChildren()->count(), 2u);
    EXPECT_EQ(control->segmentAt(2), nullptr);
    control->segmentAt(0)->setNormalImage(solid(40, 20), false);
    control->segmentAt(1)->setNormalImage(solid(60, 20), false);
    add(control, { 10, 10, 0, 0 });
    apply();
    NGLLayoutMetrics hint = control->measure();
    // Images of 40 x 20 and 60 x 20 give a width of 40 + 60 = 100 and a height of 20 + 20 = 40.
    EXPECT_DOUBLE_EQ(hint.width, 100);
    EXPECT_DOUBLE_EQ(hint.height, 40) << "heights are summed too";
    // The frame is far smaller than the segments on purpose: they keep their image sizes, and the
    // second starts at 40, where the first one ends.
    NRect frame { 10, 10, 5, 5 };
    control->setFrame(&frame);
    apply();
    EXPECT_DOUBLE_EQ(control->segmentAt(1)->frame().x, 40);
    EXPECT_DOUBLE_EQ(control->segmentAt(1)->frame().height, 20);
}

TEST_F(SegmentsTest, InToggleModeAClickDeselectsTheOthers)
{
    NSmartPtr<NGLSegmentedControl> control;
    NGLSegmentedControl::create(control, manager);
    control->setSegmentCount(3);
    // In the test body this points to a class generated by TEST_F, so the cast gives the template
    // the same type as the member function has.
    control->addSelectionHandler(static_cast<SegmentsTest*>(this), &SegmentsTest::chosen);
    control->selectSegment(1);
    apply();
    EXPECT_FALSE(control->segmentAt(1)->isSelected()) << "not in toggle mode";
    control->setToggleMode(true);
    control->selectSegment(0);
    apply();
    EXPECT_TRUE(control->segmentAt(0)->isSelected());
    // The segment's own toggling selects it; the click then deselects the others.
    control->segmentAt(2)->setSelected(true);
    control->segmentAt(2)->performClick();
    apply();
    EXPECT_FALSE(control->segmentAt(0)->isSelected());
    EXPECT_TRUE(control->segmentAt(2)->isSelected());
    // Only the click is reported; selectSegment and setSelected changed the state without calling
    // the handler.
    EXPECT_EQ(take(), (Log { "chosen 2" }));
}

// ---- Combo box

namespace {

class ComboTest : public ControlsTest {
public:
    // Builds a combo box whose list items are made from the given texts and whose selection
    // handler writes to the log.
    NSmartPtr<NGLCombobox> combo(const NRect& frame, std::initializer_list<const char*> texts)
    {
        NSmartPtr<NGLCombobox> made;
        NGLCombobox::create(made, manager);
        made->setNormalImage(solid(30, 40), false);
        made->setItems(items(texts));
        made->addSelectionHandler(static_cast<ComboTest*>(this), &ComboTest::selected);
        add(made, frame);
        apply();
        apply();
        return made;
    }
    static NSmartPtr<NArray> items(std::initializer_list<const char*> texts)
    {
        auto array = NMutableArray::array();
        for (const char* text : texts)
            array->addObject(NString::stringWithUTF8String(text));
        return array;
    }
    void selected(NGLCombobox* c) { log.push_back("selected " + std::to_string(c->currentSelectedIndex())); }
    // Returns the button that stands for item i in the list. The index must be in range, and the
    // pointer is not owned by the caller.
    NGLButton* item(NGLCombobox* c, uint64_t i)
    {
        return queryInterfaceAs<NGLButton>(c->list()->children()->rawObjectAtIndex(i));
    }
};

} // namespace

TEST_F(ComboTest, TheListIsAsWideAsTheWidestItemAndStaysInTheView)
{
    manager->setContentScale(2);
    root->setContentScaleForSubtree(2);
    apply();
    auto c = combo({ 20, 200, 120, 20 }, { "a", "A much longer item than the box is wide, by far" });
    c->applyContentScale(2);
    NRect frame { 20, 200, 120, 20 };
    c->applyFrame(&frame);
    apply();
    NSmartPtr<NFont> font = NGLRenderManager::scaledFont(c->label()->font(), 2, 1);
    double longest
        = manager->measureText(NString::stringWithUTF8String("A much longer item than the box is wide, by far"), font)
              .width;
    ASSERT_GT(longest + 30, 240) << "the text must need more than the box";
    // The width is first cut to whole pixels, then halved to points at scale 2 and cut again, so
    // the order of the two truncations matters for odd widths.
    double expected = std::trunc(std::trunc(longest + 30) / 2);
    EXPECT_DOUBLE_EQ(item(c, 0)->frame().width, expected);
    // y grows upwards and is relative to the box, so items 20 high hang below it at -20 and -40.
    EXPECT_DOUBLE_EQ(item(c, 0)->frame().y, -20);
    EXPECT_DOUBLE_EQ(item(c, 1)->frame().y, -40) << "directly below the first";
    auto narrow = combo({ 300, 100, 120, 20 }, { "a", "b" });
    narrow->applyContentScale(2);
    narrow->applyFrame(&frame);
    NRect moved { 300, 100, 120, 20 };
    // The box is first put somewhere else, so that this call is a real change of frame and the
    // list is placed anew.
    narrow->applyFrame(&moved);
    apply();
    EXPECT_DOUBLE_EQ(item(narrow, 0)->frame().width, 120) << "W x scale = 240 pixels";
    // 300 + 120 passes the 400-point view by 20: the list moves 20 to the left.
    EXPECT_FLOAT_EQ(narrow->list()->m_localMatrix.m[12], 280);
}

TEST_F(ComboTest, ChoosingAnItemSelectsItAndClosesTheList)
{
    auto c = combo({ 20, 200, 120, 20 }, { "one", "two", "three" });
    c->performClick();
    apply();
    EXPECT_TRUE(c->openNow());
    EXPECT_TRUE(item(c, 1)->isVisibleNow());
    // While open, the box holds the mouse capture; the release outside that closes it, further
    // down, has to reach it as well.
    EXPECT_EQ(manager->mouseCapture().get(), c.get());
    c->itemChosen(item(c, 2));
    apply();
    EXPECT_FALSE(c->openNow());
    EXPECT_EQ(c->selectedIndexNow(), 2);
    // The choice is reported once, with the new index already in place when the handler reads it.
    EXPECT_EQ(take(), (Log { "selected 2" }));
    apply();
    EXPECT_STREQ(c->label()->text()->UTF8String(), "three");
    // Out-of-range indices change nothing.
    c->setSelectedIndex(-1);
    c->setSelectedIndex(3);
    apply();
    EXPECT_EQ(c->selectedIndexNow(), 2);
    // A release outside the list and the box closes it without a choice.
    c->performClick();
    apply();
    // The point (390, 10) is right of the box, which ends at x = 140, and far below its list.
    c->mouseEvent(NGLMouseEvent::createButton(1, false, 390, 10));
    apply();
    EXPECT_FALSE(c->openNow());
    EXPECT_EQ(c->selectedIndexNow(), 2);
    EXPECT_TRUE(take().empty());
}

TEST_F(ComboTest, AShorterItemListShowsNoText)
{
    auto c = combo({ 20, 200, 120, 20 }, { "one", "two", "three" });
    // Index 2 is valid for three items but not for the single one set next, so the label must lose
    // its old text.
    c->setSelectedIndex(2);
    apply();
    apply();
    c->setItems(items({ "only" }));
    apply();
    apply();
    EXPECT_EQ(c->label()->text(), nullptr);
    auto mixed = nMake<NMutableArray>();
    mixed->addObject(NNumber::numberWithInt(7));
    c->setItems(mixed);
    // The index is valid here, so the missing text is due to the type of the item alone.
    c->setSelectedIndex(0);
    apply();
    apply();
    EXPECT_EQ(c->label()->text(), nullptr) << "an item that is not a string shows no text";
}

// ---- Self-drawing view

namespace {

// Records the size of every paint and then lets the base class draw as usual. It reads the
// rectangle, so drawContent must not be called on it with null.
class CountingView final : public NGLView {
public:
    void drawContent(const NRect* rect, NBitmapCanvas* canvas) override
    {
        painted.push_back({ rect->width, rect->height });
        NGLView::drawContent(rect, canvas);
    }
    std::vector<std::pair<double, double>> painted;
};

} // namespace

TEST_F(ControlsTest, AViewPaintsABitmapOfItsSizeInPixels)
{
    auto view = nMake<CountingView>();
    view->initWithRenderManager(manager);
    view->applyContentScale(1.5f);
    add(view, { 0, 0, 10.7, 5.3 });
    apply();
    apply();
    using Sizes = std::vector<std::pair<double, double>>;
    // 10.7 x 1.5 = 16.05 and 5.3 x 1.5 = 7.95 are truncated to 16 and 7, not rounded. There is one
    // entry although apply() ran twice, as a view that is up to date is not painted again.
    EXPECT_EQ(view->painted, (Sizes { { 16, 7 } }));
    ASSERT_NE(view->texture(), nullptr);
    EXPECT_EQ(view->texture()->size().width, 16);
    NRect moved { 5, 5, 10.7, 5.3 };
    view->setFrame(&moved);
    apply();
    apply();
    EXPECT_EQ(view->painted.size(), 1u) << "a move keeps the size";
    // With width 0 there is no bitmap to paint. The mark must survive, or the view would remain
    // unpainted when it gets an area again, as it does below.
    NRect empty { 5, 5, 0, 8 };
    view->setFrame(&empty);
    apply();
    apply();
    EXPECT_TRUE(view->needsDisplay()) << "no area: stays marked";
    view->applyContentScale(2);
    NRect wide { 5, 5, 10, 8 };
    view->setFrame(&wide);
    apply();
    apply();
    // 10 x 8 points at scale 2 are 20 x 16 pixels.
    EXPECT_EQ(view->painted.back(), (std::pair<double, double> { 20, 16 }));
    EXPECT_FALSE(view->needsDisplay());
    EXPECT_TRUE(view->setProperty(nullptr, NGLView::kBitmapKey));
}

TEST_F(ComboTest, ThePointerHoversOneItemAtATime)
{
    auto c = combo({ 20, 200, 120, 20 }, { "one", "two", "three" });
    c->performClick();
    apply();
    apply();
    // Items lie below the box: the first from y 180 to 200, the second from 160 to 180.
    c->mouseEvent(NGLMouseEvent::createMove(50, 190));
    apply();
    EXPECT_TRUE(item(c, 0)->isHovered());
    // The move to the second item must also end the hover of the first, without a separate leave
    // event.
    c->mouseEvent(NGLMouseEvent::createMove(50, 170));
    apply();
    EXPECT_FALSE(item(c, 0)->isHovered());
    EXPECT_TRUE(item(c, 1)->isHovered());
    c->setOpen(false);
    apply();
    EXPECT_FALSE(item(c, 1)->isHovered()) << "closing ends the hover";
}

TEST_F(ComboTest, ItemsThatOutliveTheBoxCallNothing)
{
    // This reference keeps the button alive after the box and its list are gone.
    NSmartPtr<NGLButton> kept;
    {
        auto c = combo({ 20, 200, 120, 20 }, { "one", "two" });
        kept = item(c, 0);
        // With the box out of the scene and c going out of scope, the handlers on the kept button
        // must not reach back to it.
        root->removeChild(c);
        apply();
    }
    apply();
    // Calls the handlers directly, as a late release on the button would; an empty log shows that
    // no selection was reported.
    kept->m_releaseInsideHandlers.invokeAll(kept);
    kept->m_releaseOutsideHandlers.invokeAll(kept);
    EXPECT_TRUE(take().empty());
}
