// The information band of a tile (title, subtitle, user icon along its bottom edge), switched on and off
// as a whole; and the slide show that turns the pager's pages on the render manager's clock.
#pragma once

#include <cstdint>

#include "ngl/NGLSceneObject.h"

class ZVGLMultiViewerPager;

class ZVGLMultiViewerFooter : public NGLSceneObject {
    N_CLASS_NAME(ZVGLMultiViewerFooter)
public:
    N_QUERY_INTERFACE(NGLSceneObject)

    static constexpr uint32_t kShownKey = 10;

    static void create(NSmartPtr<ZVGLMultiViewerFooter>& footer, NGLRenderManager* renderManager);

    bool setProperty(NObject* value, uint32_t key) override;

    void setShown(bool shown);
    // Render side, for a tile not drawn yet.
    void applyShown(bool shown);

    bool shownNow() const { return m_shown; }
    bool changedNow() const { return m_changed; }
    // The tile's layout completed the change.
    void clearChanged() { m_changed = false; }

private:
    bool m_changed = false;
    bool m_shown = true;
};

class ZVGLMultiViewerSlideShow : public NGLObject {
    N_CLASS_NAME(ZVGLMultiViewerSlideShow)
public:
    N_QUERY_INTERFACE(NGLObject)

    enum Key : uint32_t { kTickKey = 1, kPeriodKey = 2 };
    static constexpr float kPageDuration = 0.25f;

    static NSmartPtr<ZVGLMultiViewerSlideShow> create(NGLRenderManager* renderManager);
    ~ZVGLMultiViewerSlideShow() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;

    void setPager(ZVGLMultiViewerPager* pager);
    void setPeriod(float seconds);
    void start();
    void stop();

    float periodNow() const { return m_period; }

private:
    void scheduleTick(float period);

    NSmartPtr<ZVGLMultiViewerPager> m_pager;
    float m_period = 1.0f;
};
