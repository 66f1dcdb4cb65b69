// The engine's interactive widgets: the control (press, release inside and outside, enabled, tooltip),
// the button with eight state images, the page button with a circular hit area, the three-slice bar and
// the slider with its draggable knob. Setters request properties; the render side applies them.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "ngl/NGLSprite.h"

// Turns pointer and high-level events on sprites into callback lists and keyed property changes. A
// value travels as an NObject under a numeric key, and the virtual apply methods take it over on
// the render side into plain members. Accessors ending in "Now" read those members directly, so
// they can lag behind a setter whose request has not been applied yet. The button and bar branches
// share only the control base, and the slider joins them by deriving from the bar and owning a
// button as its knob. For the slider, updateWorldTransform uploads the track before render draws
// it, so the transform pass has to come first.
class NGLControl;

// An ordered list of callbacks, each called with the widget (kept alive for the call).
using NGLControlCallbacks = NSelectorList<NGLControl*>;

class NGLControl : public NGLSprite {
    N_CLASS_NAME(NGLControl)
public:
    // The argument is the direct base class, which links the interface lookup up the hierarchy; a
    // new subclass names its immediate parent here.
    N_QUERY_INTERFACE(NGLSprite)

    enum Key : uint32_t { kEnabledKey = 21, kTooltipKey = 22 };

    // One virtual entry point serves the whole hierarchy, so a subclass key must not reuse a
    // number of its own ancestors. Siblings may overlap: 23 is an image on a button but the
    // texture split on a bar, so the key means nothing without the concrete type.
    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void touchesEvent(NGLMultiTouchEvent* event) override;
    void mouseEvent(NGLMouseEvent* event) override;
    void tabletEvent(NGLTabletEvent* event) override;
    void handleEvent(NGLHiLevelEvent* event) override;
    virtual void applyEnabled(bool enabled);

    bool isEnabled();
    void setEnabled(bool enabled);
    NSmartPtr<NString> tooltip();
    void setTooltip(NString* tooltip);

    bool enabledNow() const { return m_enabled; }
    // Borrowed pointer: it stays valid only while m_tooltip holds the string, and it is null when
    // no tooltip is stored. Use tooltip() to get a reference that outlives a change.
    NString* storedTooltip() const { return m_tooltip.get(); }
    bool tracking() const { return m_tracking; }

    NGLControlCallbacks m_pressHandlers;
    NGLControlCallbacks m_releaseInsideHandlers;
    NGLControlCallbacks m_releaseOutsideHandlers;

protected:
    void request(NObject* value, uint32_t key);
    bool currentBool(uint32_t key);
    // Takes the list by reference and is protected, so subclasses can run their own lists, such as
    // clicks or value changes, through the same path.
    void fire(NGLControlCallbacks& list);

    bool m_enabled = true;
    NSmartPtr<NString> m_tooltip;
    bool m_tracking = false;
};

class NGLButton : public NGLControl {
    N_CLASS_NAME(NGLButton)
public:
    N_QUERY_INTERFACE(NGLControl)

    enum Key : uint32_t {
        // The eight image keys follow the order of the image slots, so key minus 23 is the slot.
        // For example kPushedImageKey is 28, giving slot 5, which is the plain set's base 4 plus
        // kPushed 1. Reordering these keys or State breaks that match.
        kSelectedNormalImageKey = 23,
        kSelectedPushedImageKey = 24,
        kSelectedDisabledImageKey = 25,
        kSelectedHoveredImageKey = 26,
        kNormalImageKey = 27,
        kPushedImageKey = 28,
        kDisabledImageKey = 29,
        kHoveredImageKey = 30,
        kPushedKey = 31,
        kSelectedKey = 32,
        kToggleModeKey = 33,
        kHoveredKey = 34,
    };
    // These values are offsets within a set of four images, not flags, so they cannot be combined;
    // selection is passed separately as selectedSet.
    enum State : uint32_t { kNormal = 0, kPushed = 1, kDisabled = 2, kHovered = 3 };

    // Static and inherited, so NGLPageButton::create names this same function and fills an
    // NGLButton pointer; it does not choose a subclass.
    static void create(NSmartPtr<NGLButton>& button, NGLRenderManager* renderManager);

    ~NGLButton() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void touchesEvent(NGLMultiTouchEvent* event) override;
    void mouseEvent(NGLMouseEvent* event) override;
    void tabletEvent(NGLTabletEvent* event) override;
    void handleEvent(NGLHiLevelEvent* event) override;
    void applyFilter(int32_t filter) override;
    void applyEnabled(bool enabled) override;
    virtual void performClick();
    // One virtual per state lets a subclass intercept a single image, while the private applyImage
    // takes the state as a number and covers the four of them.
    virtual void applyNormalImage(NBitmap* bitmap, bool selectedSet);
    virtual void applyPushedImage(NBitmap* bitmap, bool selectedSet);
    virtual void applyDisabledImage(NBitmap* bitmap, bool selectedSet);
    virtual void applyHoveredImage(NBitmap* bitmap, bool selectedSet);

    void setNormalImage(NBitmap* bitmap, bool selectedSet);
    void setPushedImage(NBitmap* bitmap, bool selectedSet);
    void setDisabledImage(NBitmap* bitmap, bool selectedSet);
    void setHoveredImage(NBitmap* bitmap, bool selectedSet);
    NSmartPtr<NBitmap> normalImage(bool selectedSet);
    NSmartPtr<NBitmap> pushedImage(bool selectedSet);
    NSmartPtr<NBitmap> disabledImage(bool selectedSet);
    NSmartPtr<NBitmap> hoveredImage(bool selectedSet);
    // Render side: the stored image of a state.
    NBitmap* storedImage(uint32_t state, bool selectedSet) const;
    // Returns a borrowed pointer from the button's own array, and null for a slot that has no
    // texture.
    NGLTexture* stateTexture(uint32_t state, bool selectedSet) const;

    bool isPushed();
    void setPushed(bool pushed);
    bool isSelected();
    void setSelected(bool selected);
    bool isToggleMode();
    void setToggleMode(bool toggle);
    bool isHovered();

    bool pushedNow() const { return m_pushed; }
    bool selectedNow() const { return m_selected; }
    bool hoveredNow() const { return m_hovered; }
    // The texture a drawing pass shows for the stored state; may be none.
    NGLTexture* chosenTexture() const;

    // A plain field with no property key, so a write is seen at once instead of going through the
    // request and apply steps.
    bool m_capturesPointer = true;
    NGLControlCallbacks m_clickHandlers;
    NGLControlCallbacks m_doubleTapHandlers;

private:
    // The state must be 0 to 3. The slot is the state for the selected set and the state plus 4
    // for the plain one, so a larger value would run into the other set or past the array.
    void applyImage(uint32_t state, NBitmap* bitmap, bool selectedSet);
    void released(bool inside);
    void hideOwnTooltip();

    // Index: selected set 0-3, plain set 4-7, by state.
    std::array<NSmartPtr<NGLTexture>, 8> m_textures;
    // Runs parallel to m_textures: the same index means the same state and set in both arrays, so
    // they have to be updated together.
    std::array<NSmartPtr<NBitmap>, 8> m_images;
    bool m_pushed = false;
    bool m_selected = false;
    bool m_toggleMode = false;
    bool m_hovered = false;
};

class NGLPageButton : public NGLButton {
    N_CLASS_NAME(NGLPageButton)
public:
    N_QUERY_INTERFACE(NGLButton)

    static constexpr uint32_t kHitDiameterKey = 41;

    NGLPageButton();

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    // The pointer tests below are overridden along with this one so that touch, mouse and tablet
    // input agree on the same circle; a change to the shape has to reach all four.
    bool containsPoint(const NPoint* windowPoint) override;
    bool hitTestTouch(NGLTouch* touch) override;
    bool hitTestMouse(NGLMouseEvent* event) override;
    bool hitTestTablet(NGLTabletEvent* event) override;

    double hitDiameter();
    void setHitDiameter(double diameter);

private:
    // A diameter, not a radius: the default 10.0 accepts points up to 5 from the centre, so a
    // point 6 away misses even when the frame is larger.
    double m_hitDiameter = 10.0;
};

class NGLBar : public NGLControl {
    N_CLASS_NAME(NGLBar)
public:
    N_QUERY_INTERFACE(NGLControl)

    enum Key : uint32_t { kTextureSplitKey = 23, kLeftCapWidthKey = 24, kRightCapWidthKey = 25 };
    // Stride of one vertex in floats: three for position and two for texture coordinates. Vertex n
    // starts at float 5 * n, so vertex 3 starts at 15.
    static constexpr uint32_t kVertexFloats = 5;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyFrame(const NRect* frame) override;

    // Four floats in a fixed order, so swapped arguments still compile. They are horizontal cut
    // points in texture coordinates, not pixels, unlike the cap widths, which size the caps on
    // screen.
    void setTextureSplit(float leftCapEnd, float middleStart, float middleEnd, float rightCapStart);
    void setLeftCapWidth(float width);
    void setRightCapWidth(float width);

    const std::array<float, 4>& textureSplit() const { return m_textureSplit; }
    float leftCapWidth() const { return m_leftCapWidth; }
    float rightCapWidth() const { return m_rightCapWidth; }
    // The mesh (x, y, z, u, v per vertex) as last written.
    NGLModel* barModel() const { return m_barModel.get(); }

    // Has no property key, so setting it requests nothing by itself and does not rewrite a mesh
    // that is already built.
    bool m_vertical = false;

protected:
    // Uploads the rewritten vertices when the model has its GPU buffer.
    void uploadMesh();
    void drawMesh(const NGLRenderInfo* info, const NGLMatrix4& placement);

    // Same order as the setTextureSplit parameters. By default the left cap ends at 0.5 and the
    // right cap starts there, while the middle samples the narrow band from 0.44 to 0.56 around
    // the centre, overlapping both caps.
    std::array<float, 4> m_textureSplit { 0.5f, 0.44f, 0.56f, 0.5f };
    float m_leftCapWidth = 0;
    float m_rightCapWidth = 0;
    // Null until a model is assigned, so barModel() can return null. The slider keeps its track in
    // a separate model, which barModel() does not return.
    NSmartPtr<NGLModel> m_barModel;
};

class NGLSlider : public NGLBar {
    N_CLASS_NAME(NGLSlider)
public:
    N_QUERY_INTERFACE(NGLBar)

    enum Key : uint32_t { kValueKey = 26, kInvertedKey = 27 };
    static constexpr double kGrabMargin = 12.0;

    static void create(NSmartPtr<NGLSlider>& slider, NGLRenderManager* renderManager);

    ~NGLSlider() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLBBox bounds() override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void touchesEvent(NGLMultiTouchEvent* event) override;
    void mouseEvent(NGLMouseEvent* event) override;
    void tabletEvent(NGLTabletEvent* event) override;
    void hoverEnded(NGLSceneObject* newCapture) override;
    void applyFrame(const NRect* frame) override;
    void applyAlpha(float alpha) override;
    void applyEnabled(bool enabled) override;
    virtual void setValueWhileDragging(float value);
    virtual void setValueAtEnd(float value);
    // Takes the size and value as arguments instead of reading the members, so a position can be
    // computed for a value that is not stored yet.
    virtual NPoint knobOrigin(const NSize& knobSize, float value);
    virtual void applyValue(float value);

    float value();
    void setValue(float value);
    // Duration comes before delay; both are floats, so the compiler will not catch a swap.
    void animateValue(float value, float duration, float delay);
    float scaledValue();
    void setScaledValue(float value);
    void animateScaledValue(float value, float duration, float delay);
    bool isInverted();
    void setInverted(bool inverted);

    NGLButton* knob() const { return m_knob.get(); }
    float valueNow() const { return m_value; }
    bool invertedNow() const { return m_inverted; }
    bool dragging() const { return m_dragging; }
    // Fills the 16 track vertices for the stored state; what updateWorldTransform uploads.
    void buildTrack(float* vertices, NRect& knobFrame);

    NGLControlCallbacks m_valueChangingHandlers;
    NGLControlCallbacks m_valueChangedHandlers;
    NGLControlCallbacks m_valueAppliedHandlers;

private:
    // The value for a scene x; inverted sliders map right to lower values.
    float valueAt(double x);
    NSize knobSize();
    NPoint parentOffset();
    void beginDragAt(const NPoint& point);
    // Needs only x, since valueAt derives the value from the horizontal position alone.
    void endDrag(double x);

    // The slider holds a reference to its knob, and knob() lends it out without adding one.
    NSmartPtr<NGLButton> m_knob;
    float m_value = 0;
    float m_minimum = 0;
    float m_maximum = 1;
    bool m_inverted = false;
    // Separate from the control's m_tracking, so dragging() and tracking() can differ.
    bool m_dragging = false;
    NSmartPtr<NGLModel> m_trackModel;
};
