// A text label whose text carries a small link markup ("<a href='target'>shown</a>"): it lays the runs
// out itself, one after the other with wrapping, draws links in their own colour and turns pointer, pen
// and touch input on a link into clicked and hovered callbacks with the link's target.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NSelectorList.h"
#include "ngl/widgets/NGLTextLabel.h"

class NBitmapCanvas;

class NGLLinkLabelPart : public NObject {
    N_CLASS_NAME(NGLLinkLabelPart)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NGLLinkLabelPart> create(NString* text, NString* link);
    static NSmartPtr<NGLLinkLabelPart> create(NString* text) { return create(text, nullptr); }
    NSmartPtr<NString> description() const override;

    NSmartPtr<NString> text;
    // Null for a plain run.
    NSmartPtr<NString> link;
};

class NGLLinkLabelFragment : public NObject {
    N_CLASS_NAME(NGLLinkLabelFragment)
public:
    N_QUERY_INTERFACE(NObject)

    // Measured as a run (see NGLLinkLabel::measureFragmentText).
    static NSmartPtr<NGLLinkLabelFragment> create(
        NString* text, uint64_t partIndex, NBitmapCanvas* canvas, NFont* font, float contentScale);

    NSmartPtr<NString> text;
    uint64_t partIndex = 0;
    uint64_t line = 0;
    // Pixels of the label's bitmap, from the top left.
    double x = 0, y = 0, width = 0, height = 0;
};

class NGLLinkLabel : public NGLTextLabel {
    N_CLASS_NAME(NGLLinkLabel)
public:
    N_QUERY_INTERFACE(NGLTextLabel)

    enum LinkKey : uint32_t {
        kMarkupKey = 32,
        kPartsKey = 33,
        kFragmentsKey = 34,
        kLinkColorKey = 35,
        kLinkUnderlinedKey = 36,
    };

    static void create(NSmartPtr<NGLLinkLabel>& label, NGLRenderManager* renderManager);

    NGLLinkLabel();
    ~NGLLinkLabel() override;

    // The parts of a markup text in text order, or null when a link is never closed.
    static NSmartPtr<NArray> parseMarkup(NString* text);
    // The width in pixels of a run as the flow lays it out.
    static double measureFragmentText(NString* text, NBitmapCanvas* canvas, NFont* font, float contentScale);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void drawContent(const NRect* pixelRect, NBitmapCanvas* canvas) override;
    void touchesEvent(NGLMultiTouchEvent* event) override;
    void mouseEvent(NGLMouseEvent* event) override;
    void tabletEvent(NGLTabletEvent* event) override;
    void handleEvent(NGLHiLevelEvent* event) override;

    // Requests, from the user-interface side.
    void setMarkup(NString* markup);
    // Text that is not the system's own (typed by the user, sent by a peer): shown as it is, one plain
    // run, never parsed, so it can neither blank the label nor plant a link.
    void setPlainText(NString* text);
    void setLinkColor(NColor* color);
    void setLinkUnderlined(bool underlined);
    NSmartPtr<NString> currentMarkup();
    NSmartPtr<NColor> currentLinkColor();
    bool currentLinkUnderlined();
    NSmartPtr<NArray> currentParts();

    // Render side.
    void applyLinkColor(NColor* color);
    void applyLinkUnderlined(bool underlined);

    // The link part under a point of the label's parent space, or null.
    NSmartPtr<NGLLinkLabelPart> partAt(const NPoint& point);

    NArray* parts() const { return m_parts.get(); }
    NArray* fragments() const { return m_fragments.get(); }
    NColor* linkColor() const { return m_linkColor.get(); }
    bool linkUnderlined() const { return m_linkUnderlined; }

    // (link target, label, phase 0 entered, 1 moved, 2 exited).
    NSelectorList<NString*, NGLLinkLabel*, uint32_t> m_linkHovered;
    // (link target, label).
    NSelectorList<NString*, NGLLinkLabel*> m_linkClicked;

private:
    void requestParts(NArray* parts, NString* markup);
    void pressAt(const NPoint& point);
    void releaseAt(const NPoint& point);
    void hover(NGLLinkLabelPart* part, uint32_t phase);

    NSmartPtr<NString> m_markup;
    NSmartPtr<NArray> m_parts;
    NSmartPtr<NArray> m_fragments;
    NSmartPtr<NColor> m_linkColor;
    bool m_linkUnderlined = true;
    NSmartPtr<NGLLinkLabelPart> m_pressedPart;
    NSmartPtr<NGLLinkLabelPart> m_hoveredPart;
};
