// The queue, stack and same-as-parent layouters over sprites' size hints, and the toolbar's overflow
// accessory and its callbacks.
#include "ngl/widgets/NGLLayouters.h"

#include <cmath>

#include "WidgetSetTestSupport.h"
#include "ngl/NGLEvent.h"
#include "ngl/widgets/NGLToolbar.h"

using widgetset::SceneTest;

namespace {

// One child to build. The size becomes the child's frame, which the layouters take as its size
// hint; trailing fields left out of a braces list keep their defaults, so { 30, 20 } is a plain
// fixed child.
struct ChildSpec {
    double width, height;
    double minWidth = 0;
    bool expandWidth = false, expandHeight = false, included = true;
};

// Builds a box of children from specs and prints the frames that a layouter gave them. The tests
// call layout() or measure() themselves with the box as argument, so one layouter can serve
// several boxes in turn.
class LayoutersTest : public SceneTest {
protected:
    // Children are added in the order of the specs, and frames() reports them in that same order,
    // so the nth expected string belongs to the nth spec.
    NSmartPtr<NGLSprite> container(const NRect& frame, NGLLayouter* layouter, const std::vector<ChildSpec>& specs)
    {
        NSmartPtr<NGLSprite> box;
        NGLSprite::create(box, manager);
        box->setFrame(&frame);
        box->setLayouter(layouter);
        for (const ChildSpec& spec : specs) {
            NSmartPtr<NGLSprite> child;
            NGLSprite::create(child, manager);
            NRect f { 0, 0, spec.width, spec.height };
            child->setFrame(&f);
            child->m_minWidth = spec.minWidth;
            child->m_expandWidth = spec.expandWidth;
            child->m_expandHeight = spec.expandHeight;
            // Excluding a child from the layout is done through its ordinary visibility, which is
            // separate from the flag the layouter sets when it hides an overflowing child.
            if (!spec.included)
                child->setVisible(false);
            box->addChild(child);
        }
        return box;
    }
    static NGLSprite* childAt(NGLSprite* box, uint64_t i)
    {
        return queryInterfaceAs<NGLSprite>(box->currentChildren()->rawObjectAtIndex(i));
    }
    // "x y w h" of each child, or "hidden".
    static std::vector<std::string> frames(NGLSprite* box)
    {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < box->currentChildren()->count(); ++i) {
            NGLSprite* c = childAt(box, i);
            // Reads the layouter's own flag, not visible(): a child excluded through
            // setVisible(false) still prints the frame it was given, as the "excluded child" case
            // expects.
            if (!c->layoutVisible()) {
                out.push_back("hidden");
                continue;
            }
            NRect f = c->currentFrame();
            char text[96];
            // %g drops trailing zeros, so 30.0 prints as "30" while 10.5 keeps its fraction; the
            // exact string comparison therefore still notices a coordinate that was not truncated.
            std::snprintf(text, sizeof text, "%g %g %g %g", f.x, f.y, f.width, f.height);
            out.push_back(text);
        }
        return out;
    }
};

using Frames = std::vector<std::string>;

} // namespace

// The margins leave x from 10 to 90. The children end at 40, 70 and 100, so the third one crosses
// 90 and is hidden. By default children are centred vertically: (30 - 20) / 2 = 5.
TEST_F(LayoutersTest, AQueueThatOverflowsHidesTheChildrenPastItsEdge)
{
    auto queue = nMake<NGLLayouterQueue>();
    queue->leftMargin = queue->rightMargin = 10;
    auto box = container({ 0, 0, 100, 30 }, queue, { { 30, 20 }, { 30, 20 }, { 30, 20 } });
    queue->layout(box);
    EXPECT_TRUE(queue->overflowed);
    EXPECT_EQ(frames(box), (Frames { "10 5 30 20", "40 5 30 20", "hidden" }));
    // Without hiding, the third child is placed at 70 and runs through the right margin to 100.
    // The overflow is still reported, so the flag does not depend on whether children are hidden.
    queue->hidesOverflow = false;
    queue->layout(box);
    EXPECT_TRUE(queue->overflowed);
    EXPECT_EQ(frames(box), (Frames { "10 5 30 20", "40 5 30 20", "70 5 30 20" }));
    // A hidden child comes back once it fits again.
    NRect wider { 0, 0, 200, 30 };
    // The right edge moves to 190 and the third child ends at 100. The flag must fall back to
    // false, which shows that each layout works it out afresh.
    box->setFrame(&wider);
    queue->hidesOverflow = true;
    queue->layout(box);
    EXPECT_FALSE(queue->overflowed);
    EXPECT_EQ(frames(box)[2], "70 5 30 20");
}

TEST_F(LayoutersTest, QueueWidthsSharesAndAlignment)
{
    struct Case {
        const char* name;
        double width, height;
        float spacing;
        // 0 centres vertically, 4 places at the top and 3 leaves the child at the bottom. The y
        // axis points up, so the top of a 50 high box is y = 50 - 10 = 40 for a child 10 high.
        uint32_t alignment;
        std::vector<ChildSpec> children;
        Frames expected;
    };
    // Where the numbers come from: 30 + 60 exceeds 80, so the child with a minimum of 20 shrinks
    // to the 50 left, but in 100 it keeps its 60. The excluded child uses neither width nor
    // spacing, so the third starts at 20 + 5 = 25 and not at 50. Centring 10 in 25 gives 7.5, cut
    // to 7. A vertically expanding child takes the full height of 50 from y = 0.
    const Case cases[] = {
        // The gaps on both sides of the expanding child count in the sum: 100 - 50.
        { "expanding share", 100, 20, 5, 3, { { 20, 10 }, { 0, 10, 0, true }, { 20, 10 } },
            { "0 0 20 10", "25 0 50 10", "80 0 20 10" } },
        { "shrinks to the room left", 80, 20, 0, 3, { { 30, 10 }, { 60, 10, 20 } }, { "0 0 30 10", "30 0 50 10" } },
        { "keeps its width with room", 100, 20, 0, 3, { { 30, 10 }, { 60, 10, 20 } }, { "0 0 30 10", "30 0 60 10" } },
        { "excluded child takes no gap", 100, 20, 5, 3, { { 20, 10 }, { 20, 10, 0, false, false, false }, { 20, 10 } },
            { "0 0 20 10", "0 0 20 10", "25 0 20 10" } },
        { "top", 50, 50, 0, 4, { { 10, 10 } }, { "0 40 10 10" } },
        { "centred, truncated", 50, 25, 0, 0, { { 10, 10 } }, { "0 7 10 10" } },
        { "any other alignment is bottom", 50, 50, 0, 3, { { 10, 10 } }, { "0 0 10 10" } },
        { "expands vertically", 50, 50, 0, 0, { { 10, 10, 0, false, true } }, { "0 0 10 50" } },
    };
    for (const Case& c : cases) {
        // A new queue for each case keeps spacing and alignment from leaking into the next one.
        // The margins stay at their default of 0, which is why the first child starts at x = 0.
        auto queue = nMake<NGLLayouterQueue>();
        queue->spacing = c.spacing;
        queue->alignment = c.alignment;
        auto box = container({ 0, 0, c.width, c.height }, queue, c.children);
        queue->layout(box);
        EXPECT_EQ(frames(box), c.expected) << c.name;
    }
}

// The queue cuts fractions instead of rounding them: 10.9 becomes 10 and 20.7 becomes 20, where
// rounding would give 11 and 21. The same-as-parent layouter hands the box's size through
// unchanged.
TEST_F(LayoutersTest, FractionsAreTruncatedExceptBySameAsParent)
{
    auto queue = nMake<NGLLayouterQueue>();
    queue->leftMargin = 10.9;
    queue->alignment = 3;
    auto box = container({ 0, 0, 100, 20 }, queue, { { 20.7, 10.2 } });
    queue->layout(box);
    EXPECT_EQ(frames(box), (Frames { "10 0 20 10" }));
    auto same = nMake<NGLLayouterSameAsParent>();
    // Both children get the whole box from its origin and so lie on top of each other; their own
    // sizes of 1 and 2 play no part.
    auto filled = container({ 0, 0, 10.5, 7.25 }, same, { { 1, 1 }, { 2, 2 } });
    same->layout(filled);
    EXPECT_EQ(frames(filled), (Frames { "0 0 10.5 7.25", "0 0 10.5 7.25" }));
}

// The stack works downwards from y = 100: the first child lies at 100 - 30 = 70, the second at 70
// - 20 = 50, and the expanding one fills the 50 that remain. Expanding in width also stretches it
// to 100.
TEST_F(LayoutersTest, AStackPlacesFromTheTop)
{
    auto stack = nMake<NGLLayouterStack>();
    stack->alignment = 1;
    auto box = container({ 0, 0, 100, 100 }, stack, { { 40, 30 }, { 40, 20 }, { 40, 0, 0, true, true } });
    stack->layout(box);
    EXPECT_EQ(frames(box), (Frames { "0 70 40 30", "0 50 40 20", "0 0 100 50" }));
    stack->alignment = 2;
    // The fixed heights add up to 120 in a box of 100, so the second child starts at 20 - 40 = -20
    // and the expanding one gets 100 - 120 = -20 as its height. Alignment 2 is the right edge: 100
    // - 40 = 60.
    auto tall = container({ 0, 0, 100, 100 }, stack, { { 40, 80 }, { 40, 40 }, { 40, 0, 0, false, true } });
    stack->layout(tall);
    EXPECT_EQ(frames(tall), (Frames { "60 20 40 80", "60 -20 40 40", "60 0 40 -20" }))
        << "fixed children taller than the stack leave the expanding one a negative height";
    // Alignment 0 centres horizontally, (100 - 40) / 2 = 30, and leaves the vertical position as
    // it was.
    stack->alignment = 0;
    stack->layout(box);
    EXPECT_EQ(frames(box)[0], "30 70 40 30");
}

// Measuring works from the children and not from the box's frame, which is only 10 by 10 here. A
// queue adds up widths with the spacing between them and takes the tallest child as its height.
TEST_F(LayoutersTest, SizeHintsSumRowsAndColumns)
{
    auto queue = nMake<NGLLayouterQueue>();
    queue->spacing = 5;
    queue->leftMargin = 1;
    queue->rightMargin = 2;
    queue->bottomMargin = 3;
    queue->topMargin = 4;
    auto box = container({ 0, 0, 10, 10 }, queue, { { 30, 10, 20 }, { 40, 25 }, { 50, 5, 0, true } });
    NGLLayoutMetrics hint = queue->measure(box);
    EXPECT_DOUBLE_EQ(hint.width, 30 + 45 + 55 + 3);
    // Only the first child has a minimum, 20. The others count with their full width, because a
    // child without a minimum cannot shrink.
    EXPECT_DOUBLE_EQ(hint.minWidth, 20 + 45 + 55 + 3);
    EXPECT_DOUBLE_EQ(hint.height, 25 + 7);
    // One expanding child is enough to make the whole row ask for expansion.
    EXPECT_TRUE(hint.expandWidth);
    box->m_maxWidth = 100;
    // The children and gaps need 130, which is cut to 100, and the margins of 3 are added
    // afterwards. Clamping last would give 100.
    EXPECT_DOUBLE_EQ(queue->measure(box).width, 100 + 3) << "clamped before the margins";
    // In a stack the axes swap roles: the widest child sets the width, 40, and the heights add up,
    // 10 + 25. Unlike in the queue, a child without a minimum adds nothing to minWidth.
    auto stack = nMake<NGLLayouterStack>();
    auto column = container({ 0, 0, 10, 10 }, stack, { { 30, 10 }, { 40, 25 } });
    hint = stack->measure(column);
    EXPECT_DOUBLE_EQ(hint.width, 40);
    EXPECT_DOUBLE_EQ(hint.height, 35);
    EXPECT_DOUBLE_EQ(hint.minWidth, 0);
}

// ---- Toolbar

namespace {

// A toolbar 500 wide with three items of 200, so it overflows by 100 until a test shrinks the
// items. The callbacks write to the log, which take() returns and empties.
class ToolbarTest : public LayoutersTest {
protected:
    void SetUp() override
    {
        LayoutersTest::SetUp();
        NGLToolbar::create(toolbar, manager);
        NRect frame { 0, 0, 500, 44 };
        toolbar->setFrame(&frame);
        queue = nMake<NGLLayouterQueue>();
        toolbar->setLayouter(queue);
        for (int i = 0; i < 3; ++i) {
            NSmartPtr<NGLSprite> item;
            NGLSprite::create(item, manager);
            NRect f { 0, 0, 200, 30 };
            item->setFrame(&f);
            toolbar->addChild(item);
            items.push_back(item);
        }
        NGLSprite::create(accessory, manager);
        NRect a { 0, 0, 30, 21 };
        accessory->setFrame(&a);
        toolbar->setOverflowAccessory(accessory);
        // The handlers are added after the accessory was set, so the log holds only what happens
        // from then on.
        toolbar->m_accessoryVisibilityHandlers.add(this, &ToolbarTest::shown);
        toolbar->m_tapHandlers.add(this, &ToolbarTest::tapped);
    }
    void shown(NGLToolbar*, bool on) { log.push_back(on ? "shown" : "hidden"); }
    void tapped(NGLToolbar*) { log.push_back("tap"); }
    // One complete layout pass. Calling it twice in a row checks that an unchanged state triggers
    // no second callback.
    void pass()
    {
        toolbar->applyLayout();
        apply();
    }
    // Writing the frames again gives the items a new size hint; their positions go back to 0 and
    // are assigned by the next pass.
    void resizeItems(double width)
    {
        for (auto& item : items) {
            NRect f { 0, 0, width, 30 };
            item->setFrame(&f);
        }
    }

    NSmartPtr<NGLToolbar> toolbar;
    NSmartPtr<NGLLayouterQueue> queue;
    std::vector<NSmartPtr<NGLSprite>> items;
    NSmartPtr<NGLSprite> accessory;
};

} // namespace

TEST_F(ToolbarTest, TheAccessoryShowsAtTheRightEndWhileTheItemsOverflow)
{
    EXPECT_FALSE(accessory->visible()) << "hidden from the moment it is set";
    pass();
    EXPECT_TRUE(accessory->visible());
    NRect f = accessory->currentFrame();
    EXPECT_EQ((std::vector<double> { f.x, f.y, f.width, f.height }), (std::vector<double> { 470, 11, 30, 21 }));
    EXPECT_EQ(frames(toolbar)[1], "200 7 200 30");
    EXPECT_EQ(frames(toolbar)[2], "hidden") << "the third item ends beyond 500 - 30";
    pass();
    EXPECT_EQ(take(), (std::vector<std::string> { "shown" })) << "a second overflowing pass changes nothing";
    // Three items of 50 need only 150, so the accessory goes away; the second pass must not report
    // that again.
    resizeItems(50);
    pass();
    pass();
    EXPECT_FALSE(accessory->visible());
    EXPECT_EQ(take(), (std::vector<std::string> { "hidden" }));
    // The accessory never widens the toolbar's box.
    EXPECT_DOUBLE_EQ(toolbar->bounds().width, 500);
}

// Filling each item to the toolbar's size never asks for the accessory. As it was hidden from the
// start, no callback is due either.
TEST_F(ToolbarTest, OnlyABoxLayouterShowsTheAccessory)
{
    toolbar->setLayouter(nMake<NGLLayouterSameAsParent>());
    pass();
    EXPECT_FALSE(accessory->visible());
    EXPECT_TRUE(take().empty());
}

// Both a tap and a pan are sent, but only the tap reaches the log. Mouse events are consumed by
// the toolbar, so whatever lies under it does not see them.
TEST_F(ToolbarTest, TapsAreReportedAndPointerEventsStopHere)
{
    toolbar->handleEvent(NGLTapEvent::create(1, 1, 10, 10));
    auto pan = NGLPanEvent::create(2, 1, 10, 10, 0, 0, 0, 0);
    toolbar->handleEvent(pan);
    EXPECT_EQ(take(), (std::vector<std::string> { "tap" }));
    auto click = NGLMouseEvent::createButton(1, true, 10, 10);
    toolbar->mouseEvent(click);
    EXPECT_EQ(click->passOn, 0) << "not passed on to the parent";
    // A new event is needed because the first one already has passOn at 0 and would prove nothing.
    // The item has no handling of its own and hands the press up to the toolbar.
    auto press = NGLMouseEvent::createButton(1, true, 10, 10);
    items[0]->mouseEvent(press);
    EXPECT_EQ(press->passOn, 0) << "an item's default stops at the toolbar";
}
