// The display records without a display server: equality, descriptions, the mode filter, the pixel layout of
// scale-2.0 displays (which X11 never reports, so they are built here), the point conversions and the look-ups.
#include "session/ZVDisplayConfig.h"

#include <gtest/gtest.h>

#include "CvShared/text/NString.h"

namespace {

NSmartPtr<ZVDisplayMode> mode(uint32_t id, int64_t pw, int64_t ph, double hz = 60.0, double scale = 1.0,
    bool interlaced = false, uint32_t bpp = 0)
{
    return nMake<ZVDisplayMode>(
        id, pw, ph, int64_t(double(pw) / scale), int64_t(double(ph) / scale), hz, bpp, scale, interlaced);
}

// A display whose physical rectangle starts equal to its logical one, with one current mode of the given scale.
NSmartPtr<ZVDisplayInfo> display(uint32_t id, NIntRect logical, double scale)
{
    auto current = nMake<ZVDisplayMode>(id * 10, int64_t(double(logical.width) * scale),
        int64_t(double(logical.height) * scale), logical.width, logical.height, 60.0, 0, scale, false);
    return nMake<ZVDisplayInfo>(id, logical, logical, NArray::arrayWithObject(current), id * 10);
}

NSmartPtr<NArray> displays(std::initializer_list<NSmartPtr<ZVDisplayInfo>> list)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (const auto& item : list)
        array->addObject(item);
    return array;
}

std::string rectText(const NIntRect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x"
        + std::to_string(r.height);
}

std::string physicalLayout(const NArray* list)
{
    std::string text;
    for (uint64_t i = 0; i < list->count(); ++i) {
        auto info = list->objectAtIndex(i).as<ZVDisplayInfo>();
        text += (i ? " | " : "") + rectText(info->physicalRect());
    }
    return text;
}

std::string filtered(const NArray* modes, uint32_t current)
{
    NSmartPtr<NArray> kept = ZVDisplayConfig::filterModes(modes, current);
    std::string text;
    for (uint64_t i = 0; i < kept->count(); ++i)
        text.append(i ? "," : "").append(std::to_string(kept->objectAtIndex(i).as<ZVDisplayMode>()->modeId()));
    return text;
}

} // namespace

TEST(ZVDisplayModeTest, EqualityNeedsEveryFieldAndMatchesLeavesTheIdOut)
{
    auto base = mode(1, 1920, 1080, 60.0, 1.0);
    const struct {
        const char* what;
        NSmartPtr<ZVDisplayMode> other;
        bool equal;
        bool matches;
    } cases[] = {
        { "same", mode(1, 1920, 1080, 60.0, 1.0), true, true },
        { "scale off by less than 1e-7", nMake<ZVDisplayMode>(1, 1920, 1080, 1920, 1080, 60.0, 0, 1.0 + 5e-8, false),
            true, true },
        { "scale off by more than 1e-7", nMake<ZVDisplayMode>(1, 1920, 1080, 1920, 1080, 60.0, 0, 1.0 + 2e-7, false),
            false, false },
        { "other id", mode(2, 1920, 1080, 60.0, 1.0), false, true },
        { "pixel width", nMake<ZVDisplayMode>(1, 1921, 1080, 1920, 1080, 60.0, 0, 1.0, false), false, false },
        { "pixel height", nMake<ZVDisplayMode>(1, 1920, 1081, 1920, 1080, 60.0, 0, 1.0, false), false, false },
        { "width", nMake<ZVDisplayMode>(1, 1920, 1080, 1919, 1080, 60.0, 0, 1.0, false), false, false },
        { "height", nMake<ZVDisplayMode>(1, 1920, 1080, 1920, 1079, 60.0, 0, 1.0, false), false, false },
        { "refresh", mode(1, 1920, 1080, 59.94, 1.0), false, false },
        { "depth", mode(1, 1920, 1080, 60.0, 1.0, false, 32), false, false },
        { "interlaced", mode(1, 1920, 1080, 60.0, 1.0, true), false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(base->isEqual(c.other), c.equal);
        EXPECT_EQ(c.other->isEqual(base), c.equal);
        EXPECT_EQ(base->matches(c.other), c.matches);
        if (c.equal) {
            EXPECT_EQ(base->hash(), c.other->hash());
        }
    }
    EXPECT_FALSE(base->isEqual(NString::stringWithUTF8String("mode")));
    EXPECT_FALSE(base->isEqual(nullptr));
    EXPECT_FALSE(base->matches(nullptr));
}

TEST(ZVDisplayConfigTest, Descriptions)
{
    auto retina = nMake<ZVDisplayMode>(0x2a, 2880, 1800, 1440, 900, 59.999, 32, 2.0, true);
    auto plain = nMake<ZVDisplayMode>(0x3c, 1920, 1080, 1920, 1080, 60.0, 0, 1.0, false);
    EXPECT_EQ(retina->description()->stdString(),
        "{2a: logical 1440x900, physical 2880x1800, 60.00 Hz, 32 bpp, scale 2.0000 i 1}\n");

    auto left = nMake<ZVDisplayInfo>(0x42, NIntRect { -2880, 0, 2880, 1800 }, NIntRect { -1440, 0, 1440, 900 },
        NArray::arrayWithObjects2(retina, plain), 0x2a);
    EXPECT_EQ(left->description()->stdString(),
        "<NDisplayInfo 42: cm 2a phys -2880x0:2880x1800 log -1440x0:1440x900\n"
        "{2a: logical 1440x900, physical 2880x1800, 60.00 Hz, 32 bpp, scale 2.0000 i 1}\n"
        "{3c: logical 1920x1080, physical 1920x1080, 60.00 Hz, 0 bpp, scale 1.0000 i 0}\n>");

    auto main = nMake<ZVDisplayInfo>(
        0x1f, NIntRect { 0, 0, 1920, 1080 }, NIntRect { 0, 0, 1920, 1080 }, NArray::arrayWithObject(plain), 0x3c);
    auto config = ZVDisplayConfig::create(displays({ main, left }), 0x1f);
    EXPECT_EQ(config->description()->stdString(),
        "<ZVDisplayConfig mainDisplay: 1f, physical: -2880:0 4800x1800, logical: -1440:0 3360x1080\n"
            + main->description()->stdString() + left->description()->stdString() + ">");

    auto empty = ZVDisplayConfig::create(nullptr, 0);
    EXPECT_EQ(
        empty->description()->stdString(), "<ZVDisplayConfig mainDisplay: 0, physical: 0:0 0x0, logical: 0:0 0x0\n>");
}

TEST(ZVDisplayConfigTest, FilterKeepsTheBestRateOfEachSizeAndTheCurrentMode)
{
    auto hz60 = mode(1, 1920, 1080, 60.0);
    auto hz30 = mode(2, 1920, 1080, 30.0);
    auto other60 = mode(3, 1920, 1080, 60.0);
    auto interlaced = mode(4, 1920, 1080, 120.0, 1.0, true);
    auto small30 = mode(5, 1280, 720, 30.0);
    auto deeper30 = mode(6, 1920, 1080, 30.0, 1.0, false, 32);
    auto retina30 = mode(7, 2880, 1800, 30.0, 2.0);
    auto lowRes60 = nMake<ZVDisplayMode>(8, 2880, 1800, 2880, 1800, 60.0, 0, 1.0, false);
    const struct {
        const char* what;
        NSmartPtr<NArray> modes;
        uint32_t current;
        const char* kept;
    } cases[] = {
        { "60 Hz beats 30 Hz", NArray::arrayWithObjects2(hz30, hz60), 1, "1" },
        { "unless 30 Hz is current", NArray::arrayWithObjects2(hz30, hz60), 2, "2,1" },
        { "equal best rates all stay", NArray::arrayWithObjects3(hz60, hz30, other60), 1, "1,3" },
        { "interlaced dropped", NArray::arrayWithObjects3(interlaced, hz60, hz30), 1, "1" },
        { "interlaced kept when current", NArray::arrayWithObjects2(interlaced, hz60), 4, "4" },
        { "other sizes and depths stand alone", NArray::arrayWithObjects5(small30, hz60, deeper30, retina30, lowRes60),
            1, "5,1,6,7,8" },
        { "empty", NArray::emptyArray(), 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filtered(c.modes, c.current), c.kept);
    }
}

TEST(ZVDisplayConfigTest, RetinaDisplaysGrowAndPushTheirNeighbours)
{
    const struct {
        const char* what;
        NSmartPtr<NArray> list;
        const char* physical;
    } cases[] = {
        { "right of the origin, pushing the next display", //
            displays({ display(1, { 0, 0, 1440, 900 }, 2.0), display(2, { 1440, 0, 1920, 1080 }, 1.0) }),
            "0,0 2880x1800 | 2880,0 1920x1080" },
        { "left of the origin", //
            displays({ display(1, { 0, 0, 1920, 1080 }, 1.0), display(2, { -1440, 0, 1440, 900 }, 2.0) }),
            "0,0 1920x1080 | -2880,0 2880x1800" },
        { "left of the origin, pushing a display further left",
            displays({ display(1, { -1440, 0, 1440, 900 }, 2.0), display(2, { -2000, 0, 560, 900 }, 1.0) }),
            "-2880,0 2880x1800 | -3440,0 560x900" },
        { "straddling the origin: both sides pushed",
            displays({ display(1, { -720, 0, 1440, 900 }, 2.0), display(2, { -1000, 0, 280, 900 }, 1.0),
                display(3, { 720, 0, 1000, 900 }, 1.0) }),
            "-1440,0 2880x1800 | -1720,0 280x900 | 1440,0 1000x900" },
        { "vertical: the display below is pushed down",
            displays({ display(1, { 0, 0, 1440, 900 }, 2.0), display(2, { 0, 900, 1440, 900 }, 1.0) }),
            "0,0 2880x1800 | 0,1800 1440x900" },
        { "a chain of three moves along", //
            displays({ display(1, { 0, 0, 1000, 500 }, 2.0), display(2, { 1000, 0, 500, 500 }, 1.0),
                display(3, { 1500, 0, 500, 500 }, 1.0) }),
            "0,0 2000x1000 | 2000,0 500x500 | 2500,0 500x500" },
        { "touching edges do not push", //
            displays({ display(1, { 0, 0, 1000, 500 }, 2.0), display(2, { 0, -500, 1000, 500 }, 1.0) }),
            "0,0 2000x1000 | 0,-500 1000x500" },
        { "scale 1.0 stays as laid out in points",
            displays({ display(1, { 0, 0, 1000, 500 }, 1.0), display(2, { 500, 0, 1000, 500 }, 1.0) }),
            "0,0 1000x500 | 500,0 1000x500" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZVDisplayConfig::layoutPhysical(c.list);
        EXPECT_EQ(physicalLayout(c.list), c.physical);
    }
}

TEST(ZVDisplayConfigTest, PhysicalPointsMapToTheDisplayThatHoldsThem)
{
    NSmartPtr<NArray> list
        = displays({ display(1, { 0, 0, 1440, 900 }, 2.0), display(2, { 1440, 0, 1920, 1080 }, 1.0) });
    ZVDisplayConfig::layoutPhysical(list);
    auto config = ZVDisplayConfig::create(list, 1);
    EXPECT_EQ(rectText(config->physicalBounds()), "0,0 4800x1800");
    EXPECT_EQ(rectText(config->logicalBounds()), "0,0 3360x1080");
    const struct {
        int64_t x, y;
        int32_t result;
        int64_t lx, ly;
    } cases[] = {
        { 0, 0, 0, 0, 0 },
        { 2879, 10, 0, 1439, 5 },
        { 2879, 1799, 0, 1439, 899 },
        { 2880, 10, 0, 1440, 10 },
        { 4799, 1079, 0, 3359, 1079 },
        { 4800, 0, -1, 0, 0 },
        { 2880, 1080, -1, 0, 0 },
        { -1, 0, -1, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        NIntPoint point { -7, -7 };
        EXPECT_EQ(config->physicalToLogicalPoint(c.x, c.y, point), c.result);
        if (c.result == 0) {
            EXPECT_EQ(point.x, c.lx);
            EXPECT_EQ(point.y, c.ly);
        }
    }
}

TEST(ZVDisplayConfigTest, LookupsAndConversions)
{
    auto retina = display(1, { 0, 0, 1440, 900 }, 2.0);
    auto plain = display(2, { 1440, 100, 1920, 1080 }, 1.0);
    NSmartPtr<NArray> list = displays({ retina, plain });
    ZVDisplayConfig::layoutPhysical(list);
    auto config = ZVDisplayConfig::create(list, 1);

    EXPECT_EQ(config->displayWithId(2).get(), plain.get());
    EXPECT_EQ(config->displayWithId(3).get(), nullptr);
    EXPECT_EQ(rectText(config->displayPhysicalRect(2)), "2880,100 1920x1080");
    EXPECT_EQ(rectText(config->displayPhysicalRect(3)), "0,0 0x0");
    EXPECT_EQ(config->modeOfDisplay(1, 10)->modeId(), 10u);
    EXPECT_EQ(config->modeOfDisplay(1, 20).get(), nullptr);
    EXPECT_EQ(config->modeOfDisplay(3, 10).get(), nullptr);
    EXPECT_EQ(config->displays()->count(), 2u);
    EXPECT_EQ(config->mainDisplayId(), 1u);

    NSize size;
    EXPECT_EQ(config->physicalToLogicalSize(1, size, 101, 50), 0);
    EXPECT_DOUBLE_EQ(size.width, 50.5);
    EXPECT_DOUBLE_EQ(size.height, 25);
    EXPECT_EQ(config->physicalToLogicalSize(2, size, 101, 50), 0);
    EXPECT_DOUBLE_EQ(size.width, 101);
    EXPECT_EQ(config->physicalToLogicalSize(3, size, 1, 1), -1);

    NPoint point;
    EXPECT_EQ(config->displayPointToLogical(point, 2, 10.5, 20), 0);
    EXPECT_DOUBLE_EQ(point.x, 1450.5);
    EXPECT_DOUBLE_EQ(point.y, 120);
    EXPECT_EQ(config->displayPointToLogical(point, 3, 0, 0), -1);

    EXPECT_EQ(rectText(retina->rectToLogical({ 3, -3, 101, 51 })), "1,-1 50x25");
    EXPECT_EQ(rectText(retina->rectToPhysical({ 3, -3, 101, 51 })), "6,-6 202x102");
    EXPECT_EQ(rectText(plain->rectToLogical({ 3, -3, 101, 51 })), "3,-3 101x51");
    EXPECT_EQ(rectText(plain->rectToPhysical({ 3, -3, 101, 51 })), "3,-3 101x51");
    // A current mode id the list does not hold: no mode, no scaling.
    auto orphan = nMake<ZVDisplayInfo>(5, NIntRect { 0, 0, 10, 10 }, NIntRect { 0, 0, 10, 10 }, nullptr, 99);
    EXPECT_EQ(orphan->currentMode().get(), nullptr);
    EXPECT_EQ(orphan->modes()->count(), 0u);
    EXPECT_EQ(rectText(orphan->rectToLogical({ 2, 2, 4, 4 })), "2,2 4x4");
}

TEST(ZVDisplayConfigTest, EqualConfigurationsShareTheirDisplayObjects)
{
    auto first = display(1, { 0, 0, 100, 100 }, 1.0);
    auto a = ZVDisplayConfig::create(displays({ first }), 1);
    auto b = ZVDisplayConfig::create(displays({ first }), 1);
    auto lookAlike = ZVDisplayConfig::create(displays({ display(1, { 0, 0, 100, 100 }, 1.0) }), 1);
    auto otherMain = ZVDisplayConfig::create(displays({ first }), 2);
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(lookAlike));
    EXPECT_FALSE(a->isEqual(otherMain));
    EXPECT_FALSE(a->isEqual(first));
}
