// The session window's rules without a display: the first frame from stored states, the minimum sizes for the
// remote proportions, keeping frames on screen, titles, the thumbnail composite, size reports, close codes and
// the pause rules.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "app/sessionwindow/window/ZVViewerWindowRules.h"

namespace Rules = ZVViewerWindowRules;

namespace {

// A visible area below a 25-point panel on a 1600 x 1200 primary screen.
constexpr NRect kVisible { 0, 0, 1600, 1175 };
// Needed to convert between the two directions of y: a stored state measures its top from the top
// of the screen, while NRect has its origin at the bottom left.
constexpr double kScreenHeight = 1200;

// Builds a state whose content is as large as its window. The test that needs the two sizes to
// differ goes through windowStateDictionary instead.
Rules::WindowState stateOf(double x, double top, double w, double h)
{
    Rules::WindowState state;
    state.topLeftX = x;
    state.topLeftY = top;
    state.windowWidth = w;
    state.windowHeight = h;
    state.contentWidth = w;
    state.contentHeight = h;
    return state;
}

} // namespace

// The smallest stored size that is taken is 420 x 301: a width of 420 is enough, but a height of
// 300 is not. A refused state still lends its size where it can, with each side raised to the
// minimum, so 419 x 400 becomes 420 x 400 at the origin. One that is larger than the visible area
// gives 1024 x 768.
TEST(ViewerWindowRules, InitialFrameUsesAStoredFrameOnlyWhenItIsLargeEnoughAndFits)
{
    struct Case {
        const char* name;
        std::optional<Rules::WindowState> state;
        NRect content;
        bool defaultUsed;
    };
    const Case cases[] = {
        { "no state", std::nullopt, { 0, 0, 1024, 768 }, true },
        { "smallest usable", stateOf(10, 20, 420, 301), { 10, 1200 - 20 - 301, 420, 301 }, false },
        { "too narrow", stateOf(10, 20, 419, 400), { 0, 0, 420, 400 }, true },
        { "too low", stateOf(10, 20, 600, 300), { 0, 0, 600, 300 }, true },
        { "bigger than the visible area", stateOf(0, 0, 1700, 900), { 0, 0, 1024, 768 }, true },
    };
    for (const Case& c : cases) {
        // A missing state is passed as a null pointer, which both initialSize and initialFrame
        // accept.
        const Rules::WindowState* state = c.state ? &*c.state : nullptr;
        const Rules::InitialFrame frame
            = Rules::initialFrame(state, kVisible, kScreenHeight, Rules::initialSize(state), { kVisible });
        EXPECT_EQ(frame.defaultUsed, c.defaultUsed) << c.name;
        EXPECT_DOUBLE_EQ(frame.content.x, c.content.x) << c.name;
        EXPECT_DOUBLE_EQ(frame.content.y, c.content.y) << c.name;
        EXPECT_DOUBLE_EQ(frame.content.width, c.content.width) << c.name;
        EXPECT_DOUBLE_EQ(frame.content.height, c.content.height) << c.name;
    }
}

TEST(ViewerWindowRules, DefaultSizeIsCappedByASmallVisibleArea)
{
    const NRect small { 0, 0, 800, 560 };
    // Both sides of the default size are too large here, so 1024 x 768 is cut to the visible 800 x
    // 560. The proportions are not kept.
    const Rules::InitialFrame frame = Rules::initialFrame(nullptr, small, 600, { 1024, 768 }, { small });
    EXPECT_TRUE(frame.defaultUsed);
    EXPECT_DOUBLE_EQ(frame.content.width, 800);
    EXPECT_DOUBLE_EQ(frame.content.height, 560);
}

TEST(ViewerWindowRules, AFrameOnAMonitorThatIsGoneMovesOntoThePrimaryScreen)
{
    // Stored while a second monitor stood right of the primary one.
    const Rules::WindowState state = stateOf(2000, 100, 800, 600);
    // The stored frame reaches from 2000 to 2800, beyond the right edge at 1600, so x becomes 1600
    // - 800 = 800. The height is untouched: y is 1200 - 100 - 600 = 500. It still counts as the
    // stored frame and not as the default.
    const Rules::InitialFrame frame = Rules::initialFrame(&state, kVisible, kScreenHeight, { 800, 600 }, { kVisible });
    EXPECT_FALSE(frame.defaultUsed);
    EXPECT_DOUBLE_EQ(frame.content.x, 800);
    EXPECT_DOUBLE_EQ(frame.content.y, 500);
    EXPECT_DOUBLE_EQ(frame.content.width, 800);
    // With that monitor still there the frame stays.
    const NRect second { 1600, 0, 1600, 1200 };
    // The second screen covers x from 1600 to 3200, so the frame lies wholly inside it and keeps
    // its x of 2000.
    const Rules::InitialFrame kept
        = Rules::initialFrame(&state, kVisible, kScreenHeight, { 800, 600 }, { kVisible, second });
    EXPECT_DOUBLE_EQ(kept.content.x, 2000);
}

TEST(ViewerWindowRules, BadNumbersInAStoredStateCountAsMissing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* key;
        NSmartPtr<NObject> value;
    };
    const Case cases[] = {
        { "windowWidth", NNumber::numberWithDouble(nan) },
        { "windowHeight", NNumber::numberWithDouble(inf) },
        { "windowWidth", NNumber::numberWithDouble(-800) },
        { "windowTopLeftX", NNumber::numberWithDouble(-inf) },
        { "windowTopLeftY", NSTR("100") },
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh and valid dictionary and spoils a single key, so a failure
        // points at that key. The text "100" is among the cases because a value of the wrong type
        // must count as missing as well.
        NSmartPtr<NMutableDictionary> stored = Rules::windowStateDictionary({ 10, 300, 800, 600 }, { 800, 600 }, 1200);
        stored->setObject(c.value, NString::stringWithUTF8String(c.key));
        const Rules::WindowState state = Rules::windowStateFrom(stored);
        const Rules::InitialFrame frame
            = Rules::initialFrame(&state, kVisible, kScreenHeight, Rules::initialSize(&state), { kVisible });
        EXPECT_TRUE(frame.defaultUsed) << c.key;
        // The content size in the dictionary is still good, so the default frame takes its width
        // of 800 from there.
        EXPECT_DOUBLE_EQ(frame.content.width, 800) << c.key;
    }
    // A screen left of the primary one has negative coordinates: a negative origin is a frame like any other.
    NSmartPtr<NMutableDictionary> left = Rules::windowStateDictionary({ -900, 300, 800, 600 }, { 800, 600 }, 1200);
    EXPECT_EQ(Rules::windowStateFrom(left).topLeftX, -900);
    // An infinite content size falls back to 1024 x 768 rather than overflowing.
    NSmartPtr<NMutableDictionary> infinite = Rules::windowStateDictionary({ 10, 300, 800, 600 }, { inf, 600 }, 1200);
    // The state is read without trouble. It is initialSize that has to turn the infinite width
    // into 1024.
    const Rules::WindowState huge = Rules::windowStateFrom(infinite);
    EXPECT_EQ(Rules::initialSize(&huge).width, 1024);
}

TEST(ViewerWindowRules, WindowStateRoundTripsThroughTheDictionary)
{
    // The window is 700 high and its content 672, so mixing up the two sizes would show in the
    // checks below.
    NSmartPtr<NMutableDictionary> stored = Rules::windowStateDictionary({ 40, 200, 900, 700 }, { 900, 672 }, 1200);
    // The top is stored as a distance from the top of the screen: 1200 - 200 - 700 = 300. Reading
    // it back turns it round again, 1200 - 300 - 700 = 200, which is the y expected below.
    EXPECT_DOUBLE_EQ(stored->numberObjectForKey(NSTR("windowTopLeftY"))->doubleValue(), 1200 - 200 - 700);
    const Rules::WindowState state = Rules::windowStateFrom(stored);
    const Rules::InitialFrame frame = Rules::initialFrame(&state, kVisible, kScreenHeight, { 900, 672 }, { kVisible });
    EXPECT_FALSE(frame.defaultUsed);
    EXPECT_DOUBLE_EQ(frame.content.x, 40);
    EXPECT_DOUBLE_EQ(frame.content.y, 200);
    EXPECT_DOUBLE_EQ(frame.content.width, 900);
    EXPECT_DOUBLE_EQ(frame.content.height, 700);
    EXPECT_EQ(Rules::initialSize(&state).width, 900);
    EXPECT_EQ(Rules::initialSize(&state).height, 672);
}

TEST(ViewerWindowRules, MinimumContentKeepsTheRemoteProportions)
{
    struct Case {
        float ratio;
        double width;
        double height;
    };
    const Case cases[]
        = { { 1.6F, 420, 263 }, { 0.5F, 150, 300 }, { 1.0F, 300, 300 }, { 4.0F / 3.0F, 420, 315 }, { 0.0F, 420, 300 } };
    // A wide remote screen starts from the width of 420: at 1.6 the height is 420 / 1.6 = 262.5,
    // rounded to 263. At 1.0 and below the height of 300 decides, so 0.5 gives a width of 150. A
    // ratio of 0, with no proportions known, gives plain 420 x 300.
    for (const Case& c : cases) {
        const NSize size = Rules::minimumContentSize(c.ratio);
        EXPECT_DOUBLE_EQ(size.width, c.width) << c.ratio;
        EXPECT_DOUBLE_EQ(size.height, c.height) << c.ratio;
    }
    // A difference of 0.0005 is too small to act on, while 0.01 is taken. Either of the two flags
    // alone is enough to refuse even a large change.
    EXPECT_FALSE(Rules::takesAspectRatio(1.6F, 1.6005F, false, false));
    EXPECT_TRUE(Rules::takesAspectRatio(1.6F, 1.61F, false, false));
    EXPECT_FALSE(Rules::takesAspectRatio(1.6F, 1.0F, true, false));
    EXPECT_FALSE(Rules::takesAspectRatio(1.6F, 1.0F, false, true));
    // The width is kept and the height follows from it: 1000 / (4 / 3) = 750. That is above the
    // minimum of 420 x 315, so the minimum plays no part.
    const NSize fitted = Rules::contentSizeWithAspect({ 1000, 1000 }, 4.0F / 3.0F, { 420, 315 });
    EXPECT_DOUBLE_EQ(fitted.width, 1000);
    EXPECT_DOUBLE_EQ(fitted.height, 750);
}

TEST(ViewerWindowRules, AspectHintsAreTheRemoteProportionsInWholeNumbers)
{
    struct Case {
        int width;
        int height;
        Rules::AspectFraction fraction;
    };
    // A ratio past the largest terms is clamped to them.
    const Case cases[] = { { 1024, 768, { 4, 3 } }, { 1920, 1080, { 16, 9 } }, { 1366, 768, { 683, 384 } },
        { 1021, 769, { 1021, 769 } }, { 768, 1024, { 3, 4 } }, { 3840, 1080, { 32, 9 } }, { 500, 500, { 1, 1 } },
        { 20000, 1, { 10000, 1 } }, { 1, 20000, { 1, 10000 } } };
    // The function gets just the rounded float and has to find the whole numbers again. 1366 x 768
    // comes back as 683 to 384, its reduced form, while 1021 x 769 has no common divisor and must
    // come back unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(Rules::aspectHintFraction(float(c.width) / float(c.height)), c.fraction)
            << c.width << "x" << c.height;
    // A ratio that is zero, negative, infinite or not a number has no fraction, and the result
    // must be empty.
    for (float none : { 0.0F, -1.5F, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
        EXPECT_FALSE(Rules::aspectHintFraction(none).has_value()) << none;
}

TEST(ViewerWindowRules, EnsureWindowFrameMovesAndClipsIntoTheVisibleArea)
{
    // The area starts at y = 40 and ends at 1175, so a frame can be too low as well as too high.
    const NRect visible { 0, 40, 1600, 1135 };
    struct Case {
        const char* name;
        NRect frame;
        NRect expected;
    };
    const Case cases[] = {
        { "inside", { 100, 100, 800, 600 }, { 100, 100, 800, 600 } },
        { "wider, left of it", { -150, 100, 1700, 600 }, { 0, 100, 1600, 600 } },
        { "past the right edge", { 1200, 100, 800, 600 }, { 800, 100, 800, 600 } },
        { "below the bottom", { 100, 0, 800, 600 }, { 100, 40, 800, 600 } },
        { "taller and above", { 100, 900, 800, 1300 }, { 100, 40, 800, 1135 } },
    };
    // The size is cut to the area and the frame is moved inside it. The frame at x = 1200 would
    // end at 2000, so it moves to 1600 - 800 = 800. The one 1300 high is cut to 1135, and then
    // only y = 40 leaves room for it.
    for (const Case& c : cases) {
        const NRect result = Rules::ensureWindowFrame(c.frame, visible);
        EXPECT_DOUBLE_EQ(result.x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(result.y, c.expected.y) << c.name;
        EXPECT_DOUBLE_EQ(result.width, c.expected.width) << c.name;
        EXPECT_DOUBLE_EQ(result.height, c.expected.height) << c.name;
    }
}

TEST(ViewerWindowRules, DefaultFramesCascadeFromTheWindowsAlreadyThere)
{
    // A 1000 x 700 window centred in a 1600 x 1200 visible area; rules coordinates, origin bottom left.
    const NRect visible { 0, 0, 1600, 1200 };
    const NRect centred { 300, 250, 1000, 700 };
    // One step to the right and down. With the origin at the bottom left, down means a smaller y:
    // 300 + 24 and 250 - 24.
    const NRect stepped { 324, 226, 1000, 700 };
    // Its right edge is exactly at 1600, so any step to the right leaves the area.
    const NRect nearRight { 600, 250, 1000, 700 };
    struct Case {
        const char* name;
        NRect frame;
        std::vector<NRect> others;
        NRect expected;
    };
    const Case cases[] = {
        { "no other window", centred, {}, centred },
        { "another window elsewhere", centred, { { 10, 400, 600, 500 } }, centred },
        { "one already centred", centred, { centred }, stepped },
        // Of another size but starting at the same top left, a few pixels off.
        { "another starting nearly there", centred, { { 305, 545, 420, 400 } }, stepped },
        { "two already cascaded", centred, { stepped, centred }, { 348, 202, 1000, 700 } },
        // The step past the area's right edge starts again at its top left.
        { "steps that leave the area", nearRight, { nearRight }, { 0, 500, 1000, 700 } },
    };
    // Windows are compared by their top left corner. The one at 305, 545 with a height of 400 has
    // its top at 945, against 950 for the centred frame, which is near enough to count as taken.
    // With two windows in the way the frame goes two steps, to 348, 202, although the nearer one
    // is listed last. Starting again at the top left gives x = 0 and y = 1200 - 700 = 500.
    for (const Case& c : cases) {
        const NRect moved = Rules::cascadedFrame(c.frame, c.others, visible);
        EXPECT_DOUBLE_EQ(moved.x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(moved.y, c.expected.y) << c.name;
        EXPECT_DOUBLE_EQ(moved.width, c.expected.width) << c.name;
        EXPECT_DOUBLE_EQ(moved.height, c.expected.height) << c.name;
    }
    // Windows at every step of the way: the search ends, wherever it lands.
    std::vector<NRect> everywhere;
    // The hundred windows stand on thirty different steps, so each of these is taken at least
    // three times. The test passes when the call returns, and the position it finds isn't checked.
    for (int i = 0; i < 100; ++i)
        everywhere.push_back(
            { double(i % 30) * Rules::kCascadeStep, 500 - double(i % 30) * Rules::kCascadeStep, 1000, 700 });
    (void)Rules::cascadedFrame({ 0, 500, 1000, 700 }, everywhere, visible);
}

TEST(ViewerWindowRules, TitlesNameTheDisplayFromNumberOneOn)
{
    // Display 0 gets no number in the title. From 1 on it appears in brackets before the protocol,
    // and a status text goes last.
    EXPECT_EQ(Rules::windowTitle("127.0.0.1", "VNC", 0, std::nullopt), "127.0.0.1 (VNC)");
    EXPECT_EQ(Rules::windowTitle("Office", "RDP", 2, std::nullopt), "Office [2] (RDP)");
    EXPECT_EQ(Rules::windowTitle("Office", "RDP", 1, std::string("Paused")), "Office [1] (RDP) - Paused");
}

TEST(ViewerWindowRules, ThumbnailCompositeScalesTheDesktopIntoTheMaximum)
{
    const std::vector<NIntRect> sideBySide { { 0, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } };
    // The width limits the scale: 290 / 3840. The height becomes 1080 x 290 / 3840 = 81.6, rounded
    // to 82, and each display is 1920 x 290 / 3840 = 145 wide, so the second starts at 145.
    const Rules::Thumbnail small = Rules::thumbnailLayout({ 0, 0, 3840, 1080 }, sideBySide, { 290, 290 });
    EXPECT_EQ(small.bitmap.width, 290);
    EXPECT_EQ(small.bitmap.height, 82);
    ASSERT_EQ(small.draws.size(), 2U);
    EXPECT_EQ(small.draws[0].x, 0);
    EXPECT_EQ(small.draws[1].x, 145);
    EXPECT_EQ(small.draws[1].width, 145);
    EXPECT_EQ(small.draws[1].height, 82);
    // 0 x 0 keeps the desktop's size.
    const Rules::Thumbnail full = Rules::thumbnailLayout({ 0, 0, 3840, 1080 }, sideBySide, { 0, 0 });
    EXPECT_EQ(full.bitmap.width, 3840);
    EXPECT_EQ(full.draws[1].x, 1920);
    // A display whose rounded picture would pass the edge is pulled back inside.
    const Rules::Thumbnail odd
        = Rules::thumbnailLayout({ 0, 0, 3, 1 }, { { 0, 0, 1, 1 }, { 1, 0, 1, 1 }, { 2, 0, 1, 1 } }, { 5, 5 });
    // Rounding position and width separately could push a picture one pixel over the edge, so each
    // right edge is compared with the bitmap's width.
    for (const NIntRect& draw : odd.draws)
        EXPECT_LE(draw.x + draw.width, odd.bitmap.width);
    // An empty desktop has no size to divide by and gives a layout without pictures.
    EXPECT_TRUE(Rules::thumbnailLayout({ 0, 0, 0, 0 }, {}, { 290, 290 }).draws.empty());
}

TEST(ViewerWindowRules, ViewerSizeIsReportedOnlyWhenItsWholeNumbersChange)
{
    // The reporter remembers the last size it gave out, so the order of the calls below matters.
    Rules::ViewerSizeReporter reporter;
    std::optional<NIntSize> first = reporter.report(800.7, 600.2);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 800);
    EXPECT_EQ(first->height, 600);
    // The fractions are cut off and not rounded: 800.2 x 600.9 is 800 x 600 once more, the size
    // already reported.
    EXPECT_FALSE(reporter.report(800.2, 600.9));
    EXPECT_TRUE(reporter.report(801, 600));
    // A size that isn't a number can't be turned into a whole number and must not be reported.
    EXPECT_FALSE(reporter.report(std::nan(""), 600));
}

TEST(ViewerWindowRules, CloseCodesAndTheirAlerts)
{
    struct Case {
        int32_t base;
        uint64_t displays;
        int32_t code;
    };
    const Case cases[] = { { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 3 }, { 0, 3, 3 }, { 1, 2, 1 }, { 2, 1, 2 }, { 2, 3, 2 } };
    // A base code other than 0 wins, whatever the number of displays: base 1 with two displays
    // stays 1. With base 0, more than one display gives 3, and none or one gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(Rules::closeCode(c.base, c.displays), c.code) << c.base << " " << c.displays;
    // Code 0 closes without a question, so it has no alert. Neither has an unknown code, such as 4
    // at the end.
    EXPECT_FALSE(Rules::closeAlert(0));
    EXPECT_STREQ(Rules::closeAlert(1)->title, "A file transfer is in progress");
    EXPECT_STREQ(Rules::closeAlert(2)->title, "Remote connection is in progress");
    EXPECT_STREQ(Rules::closeAlert(2)->message, "Are you sure you want to disconnect?");
    EXPECT_STREQ(Rules::closeAlert(3)->title, "Multi-window mode");
    EXPECT_FALSE(Rules::closeAlert(4));
}

TEST(ViewerWindowRules, PausingWaitsForEveryDisplayWindowToBeMinimised)
{
    // Each value says whether one display's window is minimised. A single window still on screen
    // keeps the session running.
    EXPECT_FALSE(Rules::pausesOnHide({ true, false }));
    EXPECT_TRUE(Rules::pausesOnHide({ true, true }));
    // The empty list is an edge case for both rules: with no windows, nothing stands in the way of
    // a pause and nothing gives a reason to resume.
    EXPECT_TRUE(Rules::pausesOnHide({}));
    // One window that is back on screen is enough to resume, even while another stays minimised.
    EXPECT_TRUE(Rules::resumesOnShow({ true, false }));
    EXPECT_FALSE(Rules::resumesOnShow({ true, true }));
    EXPECT_FALSE(Rules::resumesOnShow({}));
}

TEST(ViewerWindowRules, InitialScaleIsBackingScaleTimesTheFit)
{
    // An empty desktop can't be fitted, so there is no scale. The checks below read the result
    // directly and so need a desktop that has a size.
    EXPECT_FALSE(Rules::initialScale({ 0, 0, 0, 0 }, { 1280, 720 }, 2));
    // The fit is 1280 / 2560 = 0.5, and the backing scale of 2 makes it 1.0.
    EXPECT_FLOAT_EQ(*Rules::initialScale({ 0, 0, 2560, 1440 }, { 1280, 720 }, 2), 1.0F);
    // The two sides fit differently here, 512 / 1024 = 0.5 and 600 / 768 = 0.78. The smaller one
    // counts, so that the whole desktop is visible.
    EXPECT_FLOAT_EQ(*Rules::initialScale({ 0, 0, 1024, 768 }, { 512, 600 }, 1), 0.5F);
}
