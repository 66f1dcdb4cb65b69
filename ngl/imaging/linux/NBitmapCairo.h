// The platform bitmap of this system: BGRA32 pixels in a cairo image surface (premultiplied B, G,
// R, A in memory), drawn into with cairo and, for text, Pango. Shapes are given top-down and
// drawn in a bottom-up space, so that flips, arcs and rounded rectangles land where the design
// puts them. The 16-bit formats and RGBA32 get no surface: no pixels, and drawing does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ngl/NGLMath.h"
#include "ngl/imaging/NBitmap.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoAttrList PangoAttrList;

class NBitmapCairo : public NBitmapPlatform {
    N_CLASS_NAME(NBitmapCairo)
public:
    N_QUERY_INTERFACE(NBitmapPlatform)

    ~NBitmapCairo() override;

    NSmartPtr<NObject> copy() const override;

    void setFormat(int32_t format) override;
    // A new, blank surface every time, even for an unchanged size; -1 for a format without one.
    int32_t setSize(int64_t width, int64_t height) override;
    int64_t bytesPerPixel() const override { return m_bytesPerPixel; }
    int64_t bytesPerRow() const override { return m_bytesPerRow; }
    uint8_t* rowAddress(int64_t y) const override { return data() + y * m_bytesPerRow; }
    uint8_t* data() const override;
    NIntSize size() const override { return { m_width, m_height }; }
    int64_t byteSize() const override { return m_height * m_width * m_bytesPerPixel; }
    // Pixels written around the drawing operations become visible to them.
    void unlock() override;
    void setPlatformContext(MObject*) override { }

    void setFillColor(NColor* color) override;
    void setStrokeColor(NColor* color) override;
    // Kept only once the bitmap has a surface.
    void setTextColor(NColor* color) override;
    void setTextOption(bool) override { }
    void setLineWidth(float width) override;
    void setLineDash(const float* lengths, int32_t count) override;
    void setTransform(const NGLMatrix4& transform) override;
    void drawCircle(float cx, float cy, float radius) override;
    void fillCircle(float cx, float cy, float radius) override;
    void strokeCircle(float cx, float cy, float radius) override;
    void drawLine(float x1, float y1, float x2, float y2) override;
    void strokeArc(int32_t clockwise, float cx, float cy, float radius, float start, float end) override;
    void drawRect(const NRect& rect) override;
    void fillRect(const NRect& rect) override;
    void strokeRect(const NRect& rect) override;
    void fillRoundedRect(const NRect& rect, float radius) override;
    void strokeRoundedRect(const NRect& rect, float radius) override;
    void moveTo(float x, float y) override;
    void lineTo(float x, float y) override;
    void addCircle(float cx, float cy, float radius) override;
    void addRect(const NRect& rect) override;
    void addRoundedRect(const NRect& rect, float radius) override;
    void addArc(int32_t clockwise, float cx, float cy, float radius, float start, float end) override;
    void closePath() override;
    void fillPath() override;
    void fillPathWithGradient(const NPoint& start, const NPoint& end, NArray* colors, const float* locations) override;
    void strokePath() override;
    void clearPath() override;
    void drawTextInRect(
        NString* text, NFont* font, int32_t alignment, int32_t lineBreakMode, const NRect& rect) override;
    void drawText(NString* text, NFont* font, float x, float y) override;
    void drawAttributedText(NAttributedString* text, float x, float y) override;
    NSize measureText(NString* text, NFont* font, int32_t lineBreakMode, double maxWidth, double maxHeight) override;
    NRect textBounds(NString* text, NFont* font) override;
    void glyphWidths(NString* text, NFont* font, std::vector<double>& widths) override;
    void characterMetrics(uint16_t character, NFont* font, uint32_t* first, float* width, uint32_t* third) override;

private:
    // One element of the current path, in the bottom-up space.
    struct PathElement {
        enum Kind { Move, Line, Arc, ArcNegative, Circle, Rectangle, Close } kind;
        double a = 0, b = 0, c = 0, d = 0, e = 0;
    };
    struct Rgba {
        double red = 0, green = 0, blue = 0, alpha = 1;
    };

    void releaseSurface();
    // Shapes: the bottom-up space, with the transform while it is not the identity.
    void beginShape();
    void endShape();
    void setSource(const Rgba& color);
    void strokeCurrent();
    void replayPath(const std::vector<PathElement>& path);
    void appendRoundedRect(std::vector<PathElement>& path, const NRect& rect, float radius) const;
    void shapeFromPath(const std::vector<PathElement>& path, bool fill, bool stroke);
    // A reused layout of the text in the font; null for a font that is not this system's.
    PangoLayout* layoutFor(NString* text, NFont* font);
    void prepareForMeasuring();

    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cairo = nullptr;
    PangoContext* m_pango = nullptr;
    PangoLayout* m_layout = nullptr;
    // The layout's usual attributes (no hyphens at broken words), made once and set again only
    // after another list replaced them.
    PangoAttrList* m_layoutAttributes = nullptr;
    // The last text's UTF-8 bytes; the buffer is kept between calls.
    std::string m_utf8;
    std::vector<PathElement> m_path;
    NGLMatrix4 m_transform = NGLMatrix4::identity();
    bool m_transformed = false;
    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_bytesPerPixel = 4;
    int64_t m_bytesPerRow = 0;
    float m_lineWidthField = 0;
    // State of the surface, reset by setSize.
    Rgba m_fill;
    Rgba m_stroke;
    double m_strokeWidth = 1;
    std::vector<double> m_dash;
    // State of the bitmap, kept across setSize.
    bool m_hasTextColor = false;
    Rgba m_text;
};
