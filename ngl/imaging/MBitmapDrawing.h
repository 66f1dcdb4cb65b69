// The vector-drawing and text interface of a bitmap that can be drawn into. Coordinates have
// their origin at the top-left corner, y downwards, in pixels; angles are radians.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"

class NArray;
class NAttributedString;
class NColor;
class NFont;
class NGLMatrix4;
class NString;

class MBitmapDrawing : public virtual MObject {
    N_CLASS_NAME(MBitmapDrawing)
public:
    virtual void setFillColor(NColor* color) = 0;
    virtual void setStrokeColor(NColor* color) = 0;
    virtual void setTextColor(NColor* color) = 0;
    virtual void setTextOption(bool option) = 0;
    virtual void setLineWidth(float width) = 0;
    // Phase 0; a count of 0 gives solid lines.
    virtual void setLineDash(const float* lengths, int32_t count) = 0;
    virtual void setTransform(const NGLMatrix4& transform) = 0;
    virtual void drawCircle(float cx, float cy, float radius) = 0;
    virtual void fillCircle(float cx, float cy, float radius) = 0;
    virtual void strokeCircle(float cx, float cy, float radius) = 0;
    virtual void drawLine(float x1, float y1, float x2, float y2) = 0;
    virtual void strokeArc(int32_t clockwise, float cx, float cy, float radius, float start, float end) = 0;
    virtual void drawRect(const NRect& rect) = 0;
    virtual void fillRect(const NRect& rect) = 0;
    virtual void strokeRect(const NRect& rect) = 0;
    virtual void fillRoundedRect(const NRect& rect, float radius) = 0;
    virtual void strokeRoundedRect(const NRect& rect, float radius) = 0;
    virtual void moveTo(float x, float y) = 0;
    virtual void lineTo(float x, float y) = 0;
    virtual void addCircle(float cx, float cy, float radius) = 0;
    virtual void addRect(const NRect& rect) = 0;
    virtual void addRoundedRect(const NRect& rect, float radius) = 0;
    virtual void addArc(int32_t clockwise, float cx, float cy, float radius, float start, float end) = 0;
    virtual void closePath() = 0;
    // The fills and the stroke leave the current path in place.
    virtual void fillPath() = 0;
    virtual void fillPathWithGradient(const NPoint& start, const NPoint& end, NArray* colors, const float* locations)
        = 0;
    virtual void strokePath() = 0;
    virtual void clearPath() = 0;
    // Alignment: 0 left, 1 right, 2 centre, 3 justified. Line breaks: 0 clip, 1 characters, 2 words,
    // 3 head, 4 tail, 5 middle truncation.
    virtual void drawTextInRect(NString* text, NFont* font, int32_t alignment, int32_t lineBreakMode, const NRect& rect)
        = 0;
    virtual void drawText(NString* text, NFont* font, float x, float y) = 0;
    virtual void drawAttributedText(NAttributedString* text, float x, float y) = 0;
    virtual NSize measureText(NString* text, NFont* font, int32_t lineBreakMode, double maxWidth, double maxHeight) = 0;
    virtual NRect textBounds(NString* text, NFont* font) = 0;
    virtual void glyphWidths(NString* text, NFont* font, std::vector<double>& widths) = 0;
    virtual void characterMetrics(uint16_t character, NFont* font, uint32_t* first, float* width, uint32_t* third) = 0;
};
