/*
 * Models a set of displays with their modes and converts coordinates between physical pixels and
 * logical points. Conversion knows two cases: a current mode with scale exactly 2.0, where lengths
 * are halved or doubled, and everything else, where they pass unchanged. A config computes its
 * bounds in setDisplays, from the rectangles the displays have then. So layoutPhysical, which
 * enlarges the scale-2.0 displays and moves their neighbours in place, has to run before the
 * displays are handed to a config.
 */
#include "session/ZVDisplayConfig.h"

#include <cmath>
#include <cstdlib>

#include "CvShared/text/NString.h"

namespace {

constexpr double kScaleTolerance = 1e-7;

// Only exactly 2.0 counts: the point and pixel spaces of other scales are taken to be the same.
bool isDoubleScale(const ZVDisplayMode* mode)
{
    return mode != nullptr && mode->scale() == 2.0;
}

ZVDisplayInfo* displayAt(const NArray* displays, uint64_t index)
{
    return static_cast<ZVDisplayInfo*>(displays->rawObjectAtIndex(index));
}

void moveOrigin(ZVDisplayInfo* display, int32_t dx, int32_t dy)
{
    NIntRect rect = display->physicalRect();
    rect.x += dx;
    rect.y += dy;
    display->setPhysicalRect(rect);
}

// One axis of the growth of a scale-2.0 display. `origin` and `length` are the display's x and width (or y and
// height); `push` moves the overlapped displays along this axis by the offset.
template <class Set, class Push> void growAxis(int64_t origin, int64_t length, Set set, Push push)
{
    // In each case the new size is set before push runs, because push looks for overlaps with the
    // grown rectangle. In the first case a display from -1920 to 0 gets origin -3840 and length
    // 3840: its right edge stays put and the displays it now covers move by -1920. One that ends
    // exactly at 0 belongs here, hence the test against 1.
    if (origin + length < 1) {
        // Left of (or above) the origin: grows away from it.
        set(origin - length, 2 * length);
        push(int32_t(-length));
    } else if (origin < 0) {
        // Straddles the origin: grows both ways, the part before it first.
        set(2 * origin, length + std::llabs(origin));
        // Two steps keep the directions apart. With origin -500 and length 1920, the first gives
        // -1000 to 1420, the right edge unmoved, and pushes by -500; the second extends it to 2840
        // and pushes by 1420. Growing at once would push displays on the right to the left.
        push(int32_t(origin));
        set(2 * origin, 2 * length);
        push(int32_t(origin + length));
    } else {
        set(origin, 2 * length);
        push(int32_t(length));
    }
}

} // namespace

// ---- ZVDisplayMode

ZVDisplayMode::ZVDisplayMode(uint32_t modeId, int64_t pixelWidth, int64_t pixelHeight, int64_t width, int64_t height,
    double refreshRate, uint32_t bitsPerPixel, double scale, bool interlaced)
    : m_modeId(modeId)
    , m_pixelWidth(pixelWidth)
    , m_pixelHeight(pixelHeight)
    , m_width(width)
    , m_height(height)
    , m_refreshRate(refreshRate)
    , m_bitsPerPixel(bitsPerPixel)
    , m_scale(scale)
    , m_interlaced(interlaced)
{
}

bool ZVDisplayMode::isEqual(const NObject* other) const
{
    auto* mode = queryInterfaceAs<ZVDisplayMode>(other);
    return mode != nullptr && m_modeId == mode->m_modeId && matches(mode);
}

uint64_t ZVDisplayMode::hash() const
{
    // The scale is left out: equal modes may differ in it by a little.
    return (uint64_t(m_modeId) * 31 + uint64_t(m_pixelWidth)) * 31 + uint64_t(m_pixelHeight);
}

bool ZVDisplayMode::matches(const ZVDisplayMode* other) const
{
    return other != nullptr && m_pixelWidth == other->m_pixelWidth && m_pixelHeight == other->m_pixelHeight
        && m_width == other->m_width && m_height == other->m_height && m_refreshRate == other->m_refreshRate
        && m_bitsPerPixel == other->m_bitsPerPixel && std::fabs(m_scale - other->m_scale) < kScaleTolerance
        && m_interlaced == other->m_interlaced;
}

NSmartPtr<NString> ZVDisplayMode::description() const
{
    return NString::stringWithCFormat("{%x: logical %dx%d, physical %dx%d, %0.2f Hz, %u bpp, scale %0.4f i %d}\n",
        m_modeId, m_width, m_height, m_pixelWidth, m_pixelHeight, m_refreshRate, m_bitsPerPixel, m_scale,
        int(m_interlaced));
}

// ---- ZVDisplayInfo

ZVDisplayInfo::ZVDisplayInfo(
    uint32_t displayId, NIntRect physicalRect, NIntRect logicalRect, NArray* modes, uint32_t currentModeId)
    : m_displayId(displayId)
    , m_physicalRect(physicalRect)
    , m_logicalRect(logicalRect)
    , m_modes(modes != nullptr ? NSmartPtr<NArray>(modes) : NSmartPtr<NArray>(NArray::emptyArray()))
    , m_currentModeId(currentModeId)
{
}

NSmartPtr<ZVDisplayMode> ZVDisplayInfo::modeWithId(uint32_t modeId) const
{
    for (uint64_t i = 0; i < m_modes->count(); ++i) {
        auto* mode = queryInterfaceAs<ZVDisplayMode>(m_modes->rawObjectAtIndex(i));
        if (mode != nullptr && mode->modeId() == modeId)
            return mode;
    }
    return nullptr;
}

bool ZVDisplayInfo::isDoubleScale() const
{
    // The leading :: reaches the file's helper, which the member of the same name would hide. A
    // null current mode counts as not double.
    return ::isDoubleScale(currentMode());
}

// Halves the numbers themselves and takes no account of where the display lies;
// physicalToLogicalPoint handles the origins. Integer division drops the remainder, so a width of
// 1919 becomes 959 and rectToPhysical brings back 1918.
NIntRect ZVDisplayInfo::rectToLogical(const NIntRect& rect) const
{
    if (!isDoubleScale())
        return rect;
    return { rect.x / 2, rect.y / 2, rect.width / 2, rect.height / 2 };
}

NIntRect ZVDisplayInfo::rectToPhysical(const NIntRect& rect) const
{
    if (!isDoubleScale())
        return rect;
    return { rect.x * 2, rect.y * 2, rect.width * 2, rect.height * 2 };
}

NSize ZVDisplayInfo::sizeToLogical(double width, double height) const
{
    if (!isDoubleScale())
        return { width, height };
    return { width / 2, height / 2 };
}

NSmartPtr<NString> ZVDisplayInfo::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendCFormat("<NDisplayInfo %x: cm %x phys %dx%d:%dx%d log %dx%d:%dx%d\n", m_displayId, m_currentModeId,
        m_physicalRect.x, m_physicalRect.y, m_physicalRect.width, m_physicalRect.height, m_logicalRect.x,
        m_logicalRect.y, m_logicalRect.width, m_logicalRect.height);
    for (uint64_t i = 0; i < m_modes->count(); ++i)
        text->appendString(m_modes->rawObjectAtIndex(i)->description());
    text->appendUTF8CString(">");
    return text;
}

// ---- ZVDisplayConfig

ZVDisplayConfig::ZVDisplayConfig()
    : m_displays(NMutableArray::array())
{
}

NSmartPtr<ZVDisplayConfig> ZVDisplayConfig::create(NArray* displays, uint32_t mainDisplayId)
{
    NSmartPtr<ZVDisplayConfig> config(new ZVDisplayConfig);
    config->setDisplays(displays, mainDisplayId);
    return config;
}

// Replaces the whole content and recomputes both bounds. They do not follow a display whose
// rectangle is changed later; another setDisplays is needed for that. Null leaves the config
// without displays.
void ZVDisplayConfig::setDisplays(NArray* displays, uint32_t mainDisplayId)
{
    m_displays->removeAllObjects();
    if (displays != nullptr)
        m_displays->addObjectsFromArray(displays);
    m_mainDisplayId = mainDisplayId;
    m_physicalBounds = {};
    m_logicalBounds = {};
    for (uint64_t i = 0; i < m_displays->count(); ++i) {
        ZVDisplayInfo* display = displayAt(m_displays, i);
        m_physicalBounds = NIntRectUnion(m_physicalBounds, display->physicalRect());
        m_logicalBounds = NIntRectUnion(m_logicalBounds, display->logicalRect());
    }
}

NIntRect ZVDisplayConfig::displayPhysicalRect(uint32_t displayId) const
{
    NSmartPtr<ZVDisplayInfo> display = displayWithId(displayId);
    return display ? display->physicalRect() : NIntRect {};
}

// Hands out the config's own array, which a later setDisplays empties and refills. It must not be
// passed back to setDisplays, since the old entries are removed before the new ones are read.
NSmartPtr<NArray> ZVDisplayConfig::displays() const
{
    return m_displays;
}

NSmartPtr<ZVDisplayInfo> ZVDisplayConfig::displayWithId(uint32_t displayId) const
{
    for (uint64_t i = 0; i < m_displays->count(); ++i) {
        ZVDisplayInfo* display = displayAt(m_displays, i);
        if (display->displayId() == displayId)
            return display;
    }
    return nullptr;
}

NSmartPtr<ZVDisplayMode> ZVDisplayConfig::modeOfDisplay(uint32_t displayId, uint32_t modeId) const
{
    NSmartPtr<ZVDisplayInfo> display = displayWithId(displayId);
    return display ? display->modeWithId(modeId) : nullptr;
}

// Finds the display that contains the point, then carries the offset within it over to the logical
// origin. With a scale-2.0 display at physical x 3840 and logical x 1920, x = 4040 has the offset
// 200, halved to 100, and becomes 2020. Outside the displays the answer is -1 and the output point
// keeps its value.
int32_t ZVDisplayConfig::physicalToLogicalPoint(int64_t x, int64_t y, NIntPoint& point) const
{
    for (uint64_t i = 0; i < m_displays->count(); ++i) {
        ZVDisplayInfo* display = displayAt(m_displays, i);
        NIntRect physical = display->physicalRect();
        if (!NIntRectContainsPoint(physical, x, y))
            continue;
        int64_t dx = x - physical.x;
        int64_t dy = y - physical.y;
        if (::isDoubleScale(display->currentMode())) {
            dx /= 2;
            dy /= 2;
        }
        point = { display->logicalRect().x + dx, display->logicalRect().y + dy };
        return 0;
    }
    return -1;
}

int32_t ZVDisplayConfig::physicalToLogicalSize(uint32_t displayId, NSize& size, double width, double height) const
{
    NSmartPtr<ZVDisplayInfo> display = displayWithId(displayId);
    if (!display)
        return -1;
    size = display->sizeToLogical(width, height);
    return 0;
}

// x and y are taken as logical units relative to the display, so the origin is added and nothing
// is halved.
int32_t ZVDisplayConfig::displayPointToLogical(NPoint& point, uint32_t displayId, double x, double y) const
{
    NSmartPtr<ZVDisplayInfo> display = displayWithId(displayId);
    if (!display)
        return -1;
    point = { double(display->logicalRect().x) + x, double(display->logicalRect().y) + y };
    return 0;
}

bool ZVDisplayConfig::isEqual(const NObject* other) const
{
    auto* config = queryInterfaceAs<ZVDisplayConfig>(other);
    if (config == nullptr)
        return false;
    auto same = [](const NIntRect& a, const NIntRect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    return m_displays->isEqual(config->m_displays) && same(m_physicalBounds, config->m_physicalBounds)
        && same(m_logicalBounds, config->m_logicalBounds) && m_mainDisplayId == config->m_mainDisplayId;
}

uint64_t ZVDisplayConfig::hash() const
{
    return m_displays->hash() * 31 + m_mainDisplayId;
}

NSmartPtr<NString> ZVDisplayConfig::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendCFormat("<ZVDisplayConfig mainDisplay: %x, physical: %d:%d %dx%d, logical: %d:%d %dx%d\n",
        m_mainDisplayId, m_physicalBounds.x, m_physicalBounds.y, m_physicalBounds.width, m_physicalBounds.height,
        m_logicalBounds.x, m_logicalBounds.y, m_logicalBounds.width, m_logicalBounds.height);
    for (uint64_t i = 0; i < m_displays->count(); ++i)
        text->appendString(m_displays->rawObjectAtIndex(i)->description());
    text->appendUTF8CString(">");
    return text;
}

// The current mode stays whatever it is. Others go when interlaced, or when a mode alike in pixel
// size, logical size and depth has a higher refresh rate: of 60, 50 and 30 Hz just 60 stays, and
// with 50 Hz current both 60 and 50. Equal rates do not beat each other. Null gives an empty
// array.
NSmartPtr<NArray> ZVDisplayConfig::filterModes(const NArray* modes, uint32_t currentModeId)
{
    NSmartPtr<NMutableArray> kept = NMutableArray::array();
    if (modes == nullptr)
        return kept;
    auto beaten = [modes](const ZVDisplayMode* mode) {
        for (uint64_t i = 0; i < modes->count(); ++i) {
            auto* other = queryInterfaceAs<ZVDisplayMode>(modes->rawObjectAtIndex(i));
            if (other != nullptr && other->pixelWidth() == mode->pixelWidth()
                && other->pixelHeight() == mode->pixelHeight() && other->width() == mode->width()
                && other->height() == mode->height() && other->bitsPerPixel() == mode->bitsPerPixel()
                && other->refreshRate() > mode->refreshRate())
                return true;
        }
        return false;
    };
    for (uint64_t i = 0; i < modes->count(); ++i) {
        auto* mode = queryInterfaceAs<ZVDisplayMode>(modes->rawObjectAtIndex(i));
        if (mode == nullptr)
            continue;
        if (mode->modeId() != currentModeId && (mode->interlaced() || beaten(mode)))
            continue;
        kept->addObject(mode);
    }
    return kept;
}

void ZVDisplayConfig::pushOverlapping(
    const NArray* displays, std::vector<bool>& marks, uint64_t index, int32_t dx, int32_t dy)
{
    // Marks the displays on the current chain of pushes. Without the marks a pushed display could
    // move the one that pushed it, and the recursion might not end.
    marks[index] = true;
    for (uint64_t j = 0; j < displays->count(); ++j) {
        if (marks[j])
            continue;
        ZVDisplayInfo* other = displayAt(displays, j);
        if (!NIntRectIntersectsRect(displayAt(displays, index)->physicalRect(), other->physicalRect()))
            continue;
        moveOrigin(other, dx, dy);
        // The moved display may now cover a further one, which moves by the same offset: with
        // three 1920 wide displays in a row, doubling the first moves the second from 1920 to 3840
        // and then the third from 3840 to 5760.
        pushOverlapping(displays, marks, j, dx, dy);
    }
    // Unmarked again, so that a later push, for the other axis or from another display, can move
    // it.
    marks[index] = false;
}

// Works in place and expects physical rectangles still in undoubled size; a second run would
// double them again. Displays of other scales keep their size and just move.
void ZVDisplayConfig::layoutPhysical(const NArray* displays)
{
    if (displays == nullptr)
        return;
    std::vector<bool> marks(displays->count(), false);
    for (uint64_t i = 0; i < displays->count(); ++i) {
        ZVDisplayInfo* display = displayAt(displays, i);
        if (!::isDoubleScale(display->currentMode()))
            continue;
        // Horizontal first: {0, 0, 1920, 1080} grows to 3840 wide and the neighbour at x = 1920
        // moves to 3840, so the vertical pass, growing to 2160 high, no longer meets it and leaves
        // its y alone.
        for (bool vertical : { false, true }) {
            NIntRect start = display->physicalRect();
            growAxis(
                vertical ? start.y : start.x, vertical ? start.height : start.width,
                [display, vertical](int64_t origin, int64_t length) {
                    NIntRect rect = display->physicalRect();
                    (vertical ? rect.y : rect.x) = origin;
                    (vertical ? rect.height : rect.width) = length;
                    display->setPhysicalRect(rect);
                },
                [&](int32_t offset) {
                    pushOverlapping(displays, marks, i, vertical ? 0 : offset, vertical ? offset : 0);
                });
        }
    }
}
