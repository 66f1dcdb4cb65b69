// The card in a corner of the viewer that tells what the user is connected to: a round icon, a title, a
// subtitle, a line of details and a copy button over a stretchable background. It holds no connection
// data of its own; the renderer fills it, shows it and forwards the button's action.
#pragma once

#include <array>

#include "ngl/NGLSprite.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLTextLabel.h"

class ZVGLConnectionInfoPanel : public NGLLayer {
    N_CLASS_NAME(ZVGLConnectionInfoPanel)
public:
    N_QUERY_INTERFACE(NGLLayer)

    enum Key : uint32_t { kBackgroundBitmapKey = 22, kMarginsKey = 23, kIconSizeKey = 24, kInnerSpacingKey = 25 };

    static void create(NSmartPtr<ZVGLConnectionInfoPanel>& panel, NGLRenderManager* renderManager);
    // The copy button's title, localised.
    static NSmartPtr<NString> copyTitle();

    bool setProperty(NObject* value, uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    void render(const NGLRenderInfo* info) override;
    void applyAlpha(float alpha) override;
    void drawContent(const NRect* pixelRect, NBitmapCanvas* canvas) override;
    // Render side: sizes the panel to its content and places it in the bottom right corner of the area.
    void layoutInRect(const NRect& area);

    void setBackgroundBitmap(NBitmap* bitmap);
    void setMargins(double left, double right, double bottom, double top);
    void setIconSize(double size);
    void setInnerSpacing(double spacing);
    void setIcon(NBitmap* bitmap);
    void setTitle(NString* text);
    void setSubtitle(NString* text);
    void setDetails(NString* text);
    void setTitleFont(NFont* font);
    void setSubtitleFont(NFont* font);
    void setDetailsFont(NFont* font);
    void show(float duration);
    void hide(float duration);
    void showTimed(float fadeIn, float hold, float fadeOut);
    // The two knots of the timed showing's curve, in 1/65535.
    static std::array<uint16_t, 2> timedKnots(float fadeIn, float hold, float fadeOut);

    NBitmap* backgroundBitmap() const { return m_backgroundBitmap.get(); }

    NSmartPtr<NGLSprite> m_icon;
    NSmartPtr<NGLTextLabel> m_titleLabel;
    NSmartPtr<NGLTextLabel> m_subtitleLabel;
    NSmartPtr<NGLTextLabel> m_detailsLabel;
    NSmartPtr<NGLButton> m_copyButton;

private:
    void request(NObject* value, uint32_t key);

    NSmartPtr<NBitmap> m_backgroundBitmap;
    std::array<double, 4> m_margins { 0, 10, 10, 0 };
    double m_iconSize = 28.0;
    double m_innerSpacing = 10.0;
};
