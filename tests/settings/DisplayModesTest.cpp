#include <gtest/gtest.h>

#include "CvShared/core/NNumber.h"
#include "SettingsTestSupport.h"
#include "settings/RFBServerSettings.h"

using namespace settingstest;

namespace {

struct Mode {
    uint32_t modeId;
    int32_t physicalWidth, physicalHeight, logicalWidth, logicalHeight;
    double scale;
    int32_t refreshRate;
    bool interlaced;
};

NSmartPtr<NDictionary> modeDictionary(const Mode& m)
{
    NSmartPtr<NMutableDictionary> d = NMutableDictionary::dictionary();
    d->setObject(NNumber::numberWithUnsignedInt(m.modeId), NSTR("modeId"));
    d->setObject(NNumber::numberWithInt(m.physicalWidth), NSTR("physicalWidth"));
    d->setObject(NNumber::numberWithInt(m.physicalHeight), NSTR("physicalHeight"));
    d->setObject(NNumber::numberWithInt(m.logicalWidth), NSTR("logicalWidth"));
    d->setObject(NNumber::numberWithInt(m.logicalHeight), NSTR("logicalHeight"));
    d->setObject(NNumber::numberWithDouble(m.scale), NSTR("scale"));
    d->setObject(NNumber::numberWithInt(m.refreshRate), NSTR("refreshRate"));
    d->setBool(m.interlaced, NSTR("interlaced"));
    return d;
}

TEST(DisplayModesTest, ComparisonOrdersByScaleSizeRateAndScan)
{
    const struct {
        const char* what;
        Mode a, b;
        int32_t order;
    } cases[] = {
        { "double resolution first", { 1, 2880, 1800, 1440, 900, 2.0, 60, false },
            { 2, 1440, 900, 1440, 900, 1.0, 60, false }, -1 },
        { "wider first", { 1, 1280, 1024, 1280, 1024, 1.0, 60, false }, { 2, 1920, 1080, 1920, 1080, 1.0, 60, false },
            1 },
        { "taller first", { 1, 1920, 1200, 1920, 1200, 1.0, 60, false }, { 2, 1920, 1080, 1920, 1080, 1.0, 60, false },
            -1 },
        { "faster first", { 1, 1920, 1080, 1920, 1080, 1.0, 30, false }, { 2, 1920, 1080, 1920, 1080, 1.0, 60, false },
            1 },
        { "progressive first", { 1, 1920, 1080, 1920, 1080, 1.0, 60, false },
            { 2, 1920, 1080, 1920, 1080, 1.0, 60, true }, -1 },
        { "interlaced after", { 1, 1920, 1080, 1920, 1080, 1.0, 60, true },
            { 2, 1920, 1080, 1920, 1080, 1.0, 60, false }, 1 },
        { "mode ids do not count", { 1, 1920, 1080, 1920, 1080, 1.0, 60, false },
            { 99, 1920, 1080, 1280, 720, 1.0, 60, false }, 0 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RFBServerSettings::compareDisplayModes(modeDictionary(c.a), modeDictionary(c.b)), c.order) << c.what;
        EXPECT_EQ(RFBServerSettings::compareDisplayModes(modeDictionary(c.b), modeDictionary(c.a)), -c.order) << c.what;
    }
}

TEST(DisplayModesTest, SortingPutsRetinaLargeFastProgressiveFirst)
{
    NSmartPtr<NMutableArray> modes = NMutableArray::array();
    for (const Mode& m : std::initializer_list<Mode> {
             { 1, 1024, 768, 1024, 768, 1.0, 60, false },
             { 2, 1920, 1080, 1920, 1080, 1.0, 30, false },
             { 3, 2880, 1800, 1440, 900, 2.0, 60, false },
             { 4, 1920, 1080, 1920, 1080, 1.0, 60, true },
             { 5, 1920, 1080, 1920, 1080, 1.0, 60, false },
             { 6, 3840, 2160, 1920, 1080, 2.0, 60, false },
         })
        modes->addObject(modeDictionary(m));
    RFBServerSettings::sortDisplayModes(modes);
    std::vector<uint32_t> ids;
    for (uint64_t i = 0; i < modes->count(); ++i)
        ids.push_back(
            modes->objectAtIndex(i).as<NDictionary>()->numberObjectForKey(NSTR("modeId"))->unsignedIntValue());
    EXPECT_EQ(ids, std::vector<uint32_t>({ 6, 3, 5, 4, 2, 1 }));
}

TEST(DisplayModesTest, NamesOfModes)
{
    const struct {
        Mode mode;
        bool macHost;
        const char* name;
    } cases[] = {
        { { 1, 1920, 1080, 1920, 1080, 1.0, 60, true }, false, "1080i" },
        { { 1, 1920, 1080, 1920, 1080, 1.0, 60, false }, true, "1080p" },
        { { 1, 3840, 2160, 1920, 1080, 2.0, 60, false }, true, "1920x1080 Retina (3840x2160)" },
        { { 1, 2160, 1350, 1440, 900, 1.5, 60, false }, true, "1440x900" },
        { { 1, 2560, 1440, 1280, 720, 2.0, 60, false }, false, "720p" },
        { { 1, 1280, 720, 1280, 720, 1.0, 50, true }, false, "720i" },
        { { 1, 1024, 768, 1024, 768, 1.0, 60, false }, false, "1024x768" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(RFBServerSettings::displayModeDescription(modeDictionary(c.mode), c.macHost)), c.name) << c.name;
    EXPECT_EQ(text(RFBServerSettings::resolutionName(int64_t(1) << 33, 2, false)), "8589934592x2");
}

} // namespace
