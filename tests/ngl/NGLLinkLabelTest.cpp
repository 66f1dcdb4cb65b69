// The link label: the markup grammar, the run-by-run flow with wrapping, hit testing and the click and
// hover callbacks, over the recording back-end with the fonts pinned.
#include <string>
#include <vector>

#include "WidgetSetTestSupport.h"
#include "ngl/NGLEvent.h"
#include "ngl/widgets/NGLLinkLabel.h"

using widgetset::SceneTest;

namespace {

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

// Writes a null string as "null", so a failed comparison tells missing text from empty text.
std::string std8(NString* text)
{
    return text != nullptr ? text->stdString() : std::string("null");
}

// "[text|link]" per part, link "-" for plain runs; "null" when refused.
std::string partsOf(NArray* parts)
{
    if (parts == nullptr)
        return "null";
    std::string out;
    for (uint64_t i = 0; i < parts->count(); ++i) {
        // The raw pointer stays usable after the temporary smart pointer is gone because the array
        // keeps the part alive.
        auto* part = queryInterfaceAs<NGLLinkLabelPart>(parts->objectAtIndex(i).get());
        out.append("[")
            .append(std8(part->text))
            .append("|")
            .append(part->link != nullptr ? std8(part->link) : "-")
            .append("]");
    }
    return out;
}

TEST(LinkMarkup, ParsesTheGrammar)
{
    // What the rows establish: only a lower-case tag counts, and its value needs single or double
    // quotes; anything else stays as text together with its closing tag. Spaces are allowed around
    // the equals sign and before the closing bracket. Without href the text serves as its own
    // link. A link without text disappears, while empty markup still gives one empty plain part.
    // Links do not nest: an inner tag is text, and the first closing tag ends the link.
    struct Case {
        const char* markup;
        const char* parts;
    } cases[] = {
        { "Copy <a href=\"files\">3 files</a> now", "[Copy |-][3 files|files][ now|-]" },
        { "<a>Open</a>", "[Open|Open]" },
        { "go <a href=files>x</a>", "[go <a href=files>x</a>|-]" },
        { "never <a href='x'>closed", "null" },
        { "<A href='x'>up</A>", "[<A href='x'>up</A>|-]" },
        { "<a  href = 'x'  >sp</a  >!", "[sp|x][!|-]" },
        { "", "[|-]" },
        { "<a href='say \"<hi'>q</a>", "[q|say \"<hi]" },
        { "<a href='x'></a>tail", "[tail|-]" },
        { "<a>in <a>side</a>", "[in <a>side|in <a>side]" },
    };
    // The parser is static and needs no label or scene. A tag that is never closed refuses the
    // whole markup, so null is expected there and not a partial list.
    for (const Case& c : cases)
        EXPECT_EQ(partsOf(NGLLinkLabel::parseMarkup(str(c.markup))), c.parts) << c.markup;
}

// Puts a label into a live scene and logs its callbacks, so that a test can compare the exact
// sequence of clicks and hovers.
class LinkLabelTest : public SceneTest {
protected:
    // The label is added to the scene and updated before it is returned, so callers can read
    // fragments() at once and turn them into window points.
    NSmartPtr<NGLLinkLabel> label(const char* markup, const NRect& frame)
    {
        NSmartPtr<NGLLinkLabel> made;
        NGLLinkLabel::create(made, manager);
        made->setLineBreakMode(2);
        made->setMarkup(str(markup));
        made->m_linkClicked.add(this, &LinkLabelTest::clicked);
        made->m_linkHovered.add(this, &LinkLabelTest::hovered);
        add(made, frame);
        apply();
        apply();
        return made;
    }
    void clicked(NString* link, NGLLinkLabel*) { log.push_back("clicked " + std8(link)); }
    // The phase describes the link and not the label: 0 on entering it, 1 on moving within it and
    // 2 on leaving it.
    void hovered(NString* link, NGLLinkLabel*, uint32_t phase)
    {
        log.push_back("hover " + std8(link) + " " + std::to_string(phase));
    }
    // The window point at the middle of a fragment (pixels from the label's top left at scale 1).
    NPoint middleOf(NGLLinkLabel* made, uint64_t index)
    {
        auto* f = queryInterfaceAs<NGLLinkLabelFragment>(made->fragments()->objectAtIndex(index).get());
        NRect frame = made->currentFrame();
        // Fragments are measured downwards from the label's top, the window upwards from its
        // bottom, so y has to be flipped. In a label at y = 10 and 40 high, a fragment at y = 0
        // and 20 high has its middle at 10 + 40 - 10 = 40.
        return { frame.x + f->x + f->width / 2, frame.y + frame.height - (f->y + f->height / 2) };
    }
    // Goes through the manager, so the scene has to find the label under the point first; the
    // hover test calls the label directly instead.
    void mouse(bool pressed, const NPoint& at)
    {
        manager->dispatchEvent(NGLMouseEvent::createButton(1, pressed, at.x, at.y));
        apply();
    }
};

} // namespace

TEST_F(LinkLabelTest, SettingMarkupPublishesThePlainTextAndParts)
{
    auto made = label("a <a href='t'>b</a> c", { 10, 10, 300, 40 });
    EXPECT_EQ(std8(made->currentText()), "a b c");
    EXPECT_EQ(partsOf(made->currentParts()), "[a |-][b|t][ c|-]");
    ASSERT_NE(made->fragments(), nullptr);
    // The text fits on one line of 300, so each of the three parts becomes exactly one fragment.
    EXPECT_EQ(made->fragments()->count(), 3u);

    // An unclosed tag leaves no parts and no text at all.
    made->setMarkup(str("oops <a>"));
    apply();
    // Null, not the earlier "a b c": refused markup replaces the old content instead of leaving it
    // on show.
    EXPECT_EQ(made->currentText(), nullptr);
    EXPECT_EQ(made->currentParts(), nullptr);
}

// Text that is not the system's own goes in unparsed: a typed "<a" neither blanks it nor makes a link.
TEST_F(LinkLabelTest, PlainTextIsNeverParsed)
{
    auto made = label("x", { 10, 10, 300, 40 });
    made->setPlainText(str("typed <a href='evil'>here</a> and <a"));
    apply();
    EXPECT_EQ(std8(made->currentText()), "typed <a href='evil'>here</a> and <a");
    EXPECT_EQ(partsOf(made->currentParts()), "[typed <a href='evil'>here</a> and <a|-]");
    // The label no longer holds the "x" it was made with, so setting "x" below is a real change
    // and not a repeat of the stored markup.
    EXPECT_EQ(made->currentMarkup(), nullptr);
    // The same markup set afterwards is parsed again.
    made->setMarkup(str("x"));
    apply();
    EXPECT_EQ(partsOf(made->currentParts()), "[x|-]");
}

TEST_F(LinkLabelTest, WordsWrapOntoTheNextLineAndTheLastLineOverflows)
{
    // Two lines fit: the long plain run is split at a word, the rest of the text stays on line 1.
    auto made = label("one two three four five six seven eight nine ten <a>eleven twelve</a>", { 0, 0, 120, 45 });
    NArray* fragments = made->fragments();
    ASSERT_NE(fragments, nullptr);
    // At least three: the plain run gives two or more because it is split across lines, and the
    // link adds its own.
    ASSERT_GE(fragments->count(), 3u);
    uint64_t lastLine = 0;
    double right = 0;
    for (uint64_t i = 0; i < fragments->count(); ++i) {
        auto* f = queryInterfaceAs<NGLLinkLabelFragment>(fragments->objectAtIndex(i).get());
        // Fragments come in reading order, so the line number may stay or grow but never fall.
        // After the loop lastLine is therefore the number of the last line used.
        EXPECT_GE(f->line, lastLine) << i;
        lastLine = f->line;
        if (f->line == 0) {
            EXPECT_LT(f->x + f->width, 120.0 + 1e-9) << i;
        }
        right = std::max(right, f->x + f->width);
    }
    EXPECT_EQ(lastLine, 1u);
    EXPECT_GT(right, 120.0) << "the last line that fits runs past the area";
}

// The label splits into three fragments: link, plain text, link. Pressing on one link or on plain
// text and releasing on another link must stay silent.
TEST_F(LinkLabelTest, AClickNeedsPressAndReleaseOnTheSameLink)
{
    auto made = label("<a href='one'>first</a> and <a href='two'>second</a>", { 10, 10, 380, 40 });
    ASSERT_NE(made->fragments(), nullptr);
    NPoint first = middleOf(made, 0), plain = middleOf(made, 1), second = middleOf(made, 2);
    mouse(true, first);
    mouse(false, second);
    mouse(true, plain);
    mouse(false, second);
    EXPECT_TRUE(take().empty());
    // Runs after the two failed attempts on purpose of order: nothing left over from them may
    // swallow or double this click.
    mouse(true, second);
    mouse(false, second);
    EXPECT_EQ(take(), (std::vector<std::string> { "clicked two" }));
}

// The events carry the pointer's phase over the label, the callbacks the phase per link. Moving
// straight from the first link to the second is one event but two callbacks, leaving "one" before
// entering "two". Moving onto the plain text only leaves "two", and entering the label again on
// that link starts over with phase 0.
TEST_F(LinkLabelTest, HoverEntersMovesAndLeavesLinks)
{
    auto made = label("<a href='one'>first</a> and <a href='two'>second</a>", { 10, 10, 380, 40 });
    ASSERT_NE(made->fragments(), nullptr);
    auto hover = [&](uint32_t phase, const NPoint& at) { made->handleEvent(NGLHoverEvent::create(phase, at.x, at.y)); };
    hover(0, middleOf(made, 0));
    hover(1, middleOf(made, 0));
    hover(1, middleOf(made, 2));
    hover(1, middleOf(made, 1));
    hover(0, middleOf(made, 2));
    hover(2, middleOf(made, 2));
    EXPECT_EQ(take(), (std::vector<std::string> { "hover one 0", "hover one 1", "hover one 2", "hover two 0",
                          "hover two 2", "hover two 0", "hover two 2" }));
}
