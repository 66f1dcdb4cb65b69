// A layer that shows a piece of text: an optional background (a bitmap, else a colour) with the text laid
// out over it in a rectangle, painted with cairo and Pango on the render side only when a stored value
// changed. Sizes are measured in the font scaled to pixels and answered in points, rounded up.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "CvShared/text/NString.h"
#include "ngl/NGLSprite.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NFont.h"

class NGLTextLabel : public NGLLayer {
    N_CLASS_NAME(NGLTextLabel)
public:
    N_QUERY_INTERFACE(NGLLayer)

    enum Key : uint32_t {
        kTextKey = 22,
        kFontKey = 23,
        kScaledFontKey = 24,
        kTextColorKey = 25,
        kAlignmentKey = 26,
        kLineBreakModeKey = 27,
        kBackgroundBitmapKey = 28,
        kBackgroundColorKey = 29,
        kTextRectKey = 30,
        kTextOptionKey = 31,
    };

    static void create(NSmartPtr<NGLTextLabel>& label, NGLRenderManager* renderManager);

    NGLTextLabel();
    ~NGLTextLabel() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void attachToRenderManager(NGLRenderManager* renderManager) override;
    void applyContentScale(float scale) override;
    void applyTextScale(float scale) override;
    void drawContent(const NRect* pixelRect, NBitmapCanvas* canvas) override;

    // Requests, from the user-interface side.
    void setText(NString* text);
    void setFont(NFont* font);
    void setTextColor(NColor* color);
    void setAlignment(uint32_t alignment);
    void setLineBreakMode(uint32_t mode);
    void setBackgroundBitmap(NBitmap* bitmap);
    void setBackgroundColor(NColor* color);
    void setTextRect(const NRect& rect);
    void setTextOption(bool option);
    void sizeToFit();

    // Reads through pending changes.
    NSmartPtr<NString> currentText();
    NSmartPtr<NFont> currentFont();
    NSmartPtr<NColor> currentTextColor();
    uint32_t currentAlignment();
    uint32_t currentLineBreakMode();
    NSmartPtr<NBitmap> currentBackgroundBitmap();
    NSmartPtr<NColor> currentBackgroundColor();
    NRect currentTextRect();
    bool currentTextOption();
    NSmartPtr<NFont> currentScaledFont();
    NSize currentTextSize();
    NSize currentTextSizeInBox(const NSize& maximum);

    // Render side.
    void applyText(NString* text);
    void applyFont(NFont* font);
    void applyTextColor(NColor* color);
    void applyAlignment(uint32_t alignment);
    void applyLineBreakMode(uint32_t mode);
    void applyBackgroundBitmap(NBitmap* bitmap);
    void applyBackgroundColor(NColor* color);
    void applyTextRect(const NRect& rect);
    void applyTextOption(bool option);
    NSize textSize();
    NSize textSizeInBox(const NSize& maximum);
    void sizeToFitNow();

    NString* text() const { return m_text.get(); }
    NFont* font() const { return m_font.get(); }
    NFont* scaledFont() const { return m_scaledFont.get(); }
    NColor* textColor() const { return m_textColor.get(); }
    uint32_t alignment() const { return m_alignment; }
    uint32_t lineBreakMode() const { return m_lineBreakMode; }
    NBitmap* backgroundBitmap() const { return m_backgroundBitmap.get(); }
    NColor* backgroundColor() const { return m_backgroundColor.get(); }
    NRect textRect() const { return m_textRect; }
    bool textOption() const { return m_textOption; }

    // The drawing surface's alignment and line-break mode for the stored values.
    static int32_t drawnAlignment(uint32_t alignment);
    static int32_t drawnLineBreakMode(uint32_t mode);

protected:
    // The background bitmap, else the background colour, over the whole bitmap.
    void paintBackground(NBitmapCanvas* canvas);

private:
    void rebuildScaledFont();
    void request(NObject* value, uint32_t key);
    uint32_t currentNumber(uint32_t key, uint32_t stored);
    // Pixels to whole points, each rounded up.
    static NSize toPoints(const NSize& pixels, float contentScale);

    NSmartPtr<NString> m_text;
    NSmartPtr<NFont> m_font;
    NSmartPtr<NFont> m_scaledFont;
    NSmartPtr<NColor> m_textColor;
    uint32_t m_alignment = 2;
    uint32_t m_lineBreakMode = 0;
    NSmartPtr<NBitmap> m_backgroundBitmap;
    NSmartPtr<NColor> m_backgroundColor;
    NRect m_textRect {};
    bool m_textOption = false;
};
