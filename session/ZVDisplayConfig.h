// Records of display modes, displays and a whole desktop: the local displays that the display manager lists and
// the remote displays a ZVP server reports. Positions come in two spaces: points ("logical") and pixels
// ("physical"); a scale-2.0 display covers twice as many pixels as points in each direction.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"

class NString;

class ZVDisplayMode final : public NObject {
    N_CLASS_NAME(ZVDisplayMode)
public:
    N_QUERY_INTERFACE(NObject)

    ZVDisplayMode(uint32_t modeId, int64_t pixelWidth, int64_t pixelHeight, int64_t width, int64_t height,
        double refreshRate, uint32_t bitsPerPixel, double scale, bool interlaced);

    uint32_t modeId() const { return m_modeId; }
    int64_t pixelWidth() const { return m_pixelWidth; }
    int64_t pixelHeight() const { return m_pixelHeight; }
    int64_t width() const { return m_width; }
    int64_t height() const { return m_height; }
    double refreshRate() const { return m_refreshRate; }
    uint32_t bitsPerPixel() const { return m_bitsPerPixel; }
    double scale() const { return m_scale; }
    bool interlaced() const { return m_interlaced; }

    // Every field equal, the scales within 1e-7.
    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    // isEqual without the id: the same mode as another system lists it.
    bool matches(const ZVDisplayMode* other) const;
    NSmartPtr<NString> description() const override;

private:
    ~ZVDisplayMode() override = default;

    uint32_t m_modeId;
    int64_t m_pixelWidth;
    int64_t m_pixelHeight;
    int64_t m_width;
    int64_t m_height;
    double m_refreshRate;
    uint32_t m_bitsPerPixel;
    double m_scale;
    bool m_interlaced;
};

// One display. Has no equality of its own: a configuration equals another only with the same display objects.
class ZVDisplayInfo final : public NObject {
    N_CLASS_NAME(ZVDisplayInfo)
public:
    N_QUERY_INTERFACE(NObject)

    ZVDisplayInfo(
        uint32_t displayId, NIntRect physicalRect, NIntRect logicalRect, NArray* modes, uint32_t currentModeId);

    uint32_t displayId() const { return m_displayId; }
    NIntRect physicalRect() const { return m_physicalRect; }
    NIntRect logicalRect() const { return m_logicalRect; }
    uint32_t currentModeId() const { return m_currentModeId; }
    NSmartPtr<NArray> modes() const { return m_modes; }
    NSmartPtr<ZVDisplayMode> currentMode() const { return modeWithId(m_currentModeId); }
    NSmartPtr<ZVDisplayMode> modeWithId(uint32_t modeId) const;

    // Halved (toward zero) or doubled when the current mode has scale 2.0 exactly; unchanged otherwise.
    NIntRect rectToLogical(const NIntRect& rect) const;
    NIntRect rectToPhysical(const NIntRect& rect) const;
    NSize sizeToLogical(double width, double height) const;

    // Only while a configuration is being built: the pixel layout moves displays.
    void setPhysicalRect(const NIntRect& rect) { m_physicalRect = rect; }

    NSmartPtr<NString> description() const override;

private:
    ~ZVDisplayInfo() override = default;
    bool isDoubleScale() const;

    uint32_t m_displayId;
    NIntRect m_physicalRect;
    NIntRect m_logicalRect;
    NSmartPtr<NArray> m_modes;
    uint32_t m_currentModeId;
};

// The whole desktop. Not changed once published; readers keep their own reference.
class ZVDisplayConfig : public NObject {
    N_CLASS_NAME(ZVDisplayConfig)
public:
    N_QUERY_INTERFACE(NObject)

    // A configuration of the displays as given (their physical rectangles are not laid out again).
    static NSmartPtr<ZVDisplayConfig> create(NArray* displays, uint32_t mainDisplayId);

    virtual NIntRect physicalBounds() const { return m_physicalBounds; }
    virtual NIntRect logicalBounds() const { return m_logicalBounds; }
    // All zeros when no display has the id.
    virtual NIntRect displayPhysicalRect(uint32_t displayId) const;
    virtual uint32_t mainDisplayId() const { return m_mainDisplayId; }
    virtual NSmartPtr<NArray> displays() const;
    virtual NSmartPtr<ZVDisplayInfo> displayWithId(uint32_t displayId) const;
    virtual NSmartPtr<ZVDisplayMode> modeOfDisplay(uint32_t displayId, uint32_t modeId) const;
    // The logical point of a desktop pixel; -1 when no display covers it.
    virtual int32_t physicalToLogicalPoint(int64_t x, int64_t y, NIntPoint& point) const;
    virtual int32_t physicalToLogicalSize(uint32_t displayId, NSize& size, double width, double height) const;
    // A point relative to the display's top left corner, in desktop points.
    virtual int32_t displayPointToLogical(NPoint& point, uint32_t displayId, double x, double y) const;

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;

    // The modes worth offering, in list order: the current mode always; no other interlaced mode; no mode for
    // which a mode of the same sizes and depth has a higher refresh rate.
    static NSmartPtr<NArray> filterModes(const NArray* modes, uint32_t currentModeId);
    // Turns the point layout of the displays (each physical rectangle equal to its logical one) into the pixel
    // layout: scale-2.0 displays grow away from the origin and push the displays they then overlap.
    static void layoutPhysical(const NArray* displays);
    // Moves every display that overlaps display `index` by (dx, dy), and on along the chain; a display already on
    // the chain (marked) is not moved again.
    static void pushOverlapping(
        const NArray* displays, std::vector<bool>& marks, uint64_t index, int32_t dx, int32_t dy);

protected:
    ZVDisplayConfig();
    ~ZVDisplayConfig() override = default;
    // Computes both bounds from the displays, each the union with (0, 0, 0, 0).
    void setDisplays(NArray* displays, uint32_t mainDisplayId);

private:
    NSmartPtr<NMutableArray> m_displays;
    NIntRect m_physicalBounds;
    NIntRect m_logicalBounds;
    uint32_t m_mainDisplayId = 0;
};
