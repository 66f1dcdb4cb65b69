// Three plain sprites of the viewer scene: the dock that slides in from outside an edge while the remote
// screen is pulled past it, the dimmer that fills its frame with one colour, and the reconnect screen, a
// dimmer over the whole view with a spinner or an image above a one-line label.
#pragma once

#include <array>

#include "ngl/NGLSprite.h"
#include "ngl/imaging/NColor.h"
#include "ngl/widgets/NGLTextLabel.h"
#include "viewer/ZVGLNotifier.h"

class ZVGLDock : public NGLSprite {
    N_CLASS_NAME(ZVGLDock)
public:
    N_QUERY_INTERFACE(NGLSprite)

    static void create(NSmartPtr<ZVGLDock>& dock, NGLRenderManager* renderManager);

    // Clamped to the bitmap's size; true once the pull has gone past half the dock on either axis.
    bool setTargetDisplacement(const NPoint& target);
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    // Events pass through a dock.
    bool containsPoint(const NPoint*) override { return false; }
    bool containsPointNow(const NPoint*) override { return false; }

    NPoint displacement() const { return m_displacement; }
    // Render side: drawn at once at this offset, without sliding there.
    void setDisplacementNow(const NPoint& displacement) { m_displacement = displacement; }
    NPoint targetDisplacement() const { return m_targetDisplacement; }

private:
    NPoint m_displacement {};
    NPoint m_targetDisplacement {};
};

class ZVGLDimmer : public NGLSprite {
    N_CLASS_NAME(ZVGLDimmer)
public:
    N_QUERY_INTERFACE(NGLSprite)

    static constexpr uint32_t kFillColorKey = 21;
    static constexpr float kReducedOpacity = 0.7f;

    static void create(NSmartPtr<ZVGLDimmer>& dimmer, NGLRenderManager* renderManager);

    bool setProperty(NObject* value, uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    void render(const NGLRenderInfo* info) override;
    void handleEvent(NGLHiLevelEvent* event) override;

    void setFillColor(NColor* color);
    void setFillColorNow(NColor* color);
    // Premultiplied: (r a, g a, b a) / 65025 and a / 255; zero for no colour.
    static std::array<float, 4> premultiplied(const NColor* color);
    // The u_color of the next drawing.
    std::array<float, 4> drawnColor() const;

    const std::array<float, 4>& fillColor() const { return m_fillColor; }

    bool m_blocksEvents = false;
    bool m_reducedOpacity = false;

private:
    std::array<float, 4> m_fillColor {};
};

class ZVGLReconnectScreen : public ZVGLDimmer {
    N_CLASS_NAME(ZVGLReconnectScreen)
public:
    N_QUERY_INTERFACE(ZVGLDimmer)

    static void create(NSmartPtr<ZVGLReconnectScreen>& screen, NGLRenderManager* renderManager);

    void initWithRenderManager(NGLRenderManager* renderManager) override;
    // Render side, only while visible: the graphic above the label, centred in the rectangle as one block.
    void layoutInRect(const NRect& rect);

    NSmartPtr<ZVGLSpinner> m_spinner;
    NSmartPtr<NGLSprite> m_image;
    NSmartPtr<NGLTextLabel> m_label;
};
