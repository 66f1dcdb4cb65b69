// A scroll render tree whose content is a row of pages as wide as its frame: horizontal pans snap to
// whole pages, a strip at the bottom shows one page button per page or, when they do not fit,
// first/previous/next/last buttons around a "%d / %d" label, and moving past either end wraps around
// with a cross fade. The strip is laid out lazily on the render side.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/core/NSelectorList.h"
#include "ngl/imaging/NColor.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLScrollRenderTree.h"
#include "ngl/widgets/NGLTextLabel.h"

// Holds the strip; its transform ignores the parent's, and it is hit only inside its hit rectangle.
class NGLPageNavHolder : public NGLSceneObject {
    N_CLASS_NAME(NGLPageNavHolder)
public:
    N_QUERY_INTERFACE(NGLSceneObject)

    static constexpr uint32_t kHitRectKey = 10;

    static void create(NSmartPtr<NGLPageNavHolder>& holder, NGLRenderManager* renderManager);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    bool hitTestTouch(NGLTouch* touch) override;
    bool hitTestMouse(NGLMouseEvent* event) override;
    bool hitTestTablet(NGLTabletEvent* event) override;
    bool hitTestHiLevel(NGLHiLevelEvent* event) override;

    NRect currentHitRect();
    void setHitRect(const NRect& rect);
    NRect hitRectNow() const { return m_hitRect; }

private:
    bool inside(const NPoint& point);
    NRect m_hitRect {};
};

// Holds a group of controls and accepts every hit.
class NGLPageControlHolder : public NGLSceneObject {
    N_CLASS_NAME(NGLPageControlHolder)
public:
    N_QUERY_INTERFACE(NGLSceneObject)

    static void create(NSmartPtr<NGLPageControlHolder>& holder, NGLRenderManager* renderManager);

    bool hitTestTouch(NGLTouch*) override { return true; }
    bool hitTestMouse(NGLMouseEvent*) override { return true; }
    bool hitTestTablet(NGLTabletEvent*) override { return true; }
    bool hitTestHiLevel(NGLHiLevelEvent*) override { return true; }
};

// A full-view colour that fades in, switches the page at full opacity and fades out.
class NGLPageCrossFade : public NGLSprite {
    N_CLASS_NAME(NGLPageCrossFade)
public:
    N_QUERY_INTERFACE(NGLSprite)

    enum Key : uint32_t { kFadeDurationKey = 21, kTargetPageKey = 22, kFadeColorKey = 23 };

    static void create(NSmartPtr<NGLPageCrossFade>& fade, NGLRenderManager* renderManager);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    void applyAlpha(float alpha) override;
    void render(const NGLRenderInfo* info) override;

    void startCrossFade(int64_t page, float duration, float delay);
    float currentFadeDuration();
    int64_t targetPageNow() const { return m_targetPage; }
    float fadeDurationNow() const { return m_fadeDuration; }

    // Called with the target page at full opacity, on the render side.
    NSelectorList<int64_t> m_pageSwitchHandlers;

private:
    NSmartPtr<NColor> m_fadeColor;
    int64_t m_targetPage = -1;
    float m_fadeDuration = -1;
};

class NGLPageRenderTree : public NGLScrollRenderTree {
    N_CLASS_NAME(NGLPageRenderTree)
public:
    N_QUERY_INTERFACE(NGLScrollRenderTree)

    enum Key : uint32_t {
        kSelectedPageNormalImageKey = 41,
        kPageNormalImageKey = 42,
        kSelectedPagePushedImageKey = 43,
        kPagePushedImageKey = 44,
        kSelectedPageDisabledImageKey = 45,
        kPageDisabledImageKey = 46,
        kSelectedPageHoveredImageKey = 47,
        kPageHoveredImageKey = 48,
        kButtonsMarginsKey = 49,
        kPageIndexKey = 50,
        kLayoutKey = 51,
    };
    static constexpr int64_t kNoPage = -10;

    NGLPageRenderTree();
    ~NGLPageRenderTree() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void applyFrame(const NRect* frame) override;
    void panBegan() override;
    void panChanged(const NPoint& translation, const NPoint& velocity) override;
    void panEnded() override;
    void zoomBegan() override { }
    void zoomChanged(float, float) override { }
    void zoomEnded() override { }
    void applyContentRect(const NRect& rect) override;

    // state: 0 normal, 1 pushed, 2 disabled, 3 hovered.
    void setPageButtonImage(NBitmap* bitmap, uint32_t state, bool selected);
    NSmartPtr<NBitmap> pageButtonImage(uint32_t state, bool selected);
    void setButtonsMargins(const NGLPageButtonsMargins& margins);
    NGLPageButtonsMargins buttonsMargins();
    void setNavBarImage(NBitmap* bitmap);
    NSmartPtr<NBitmap> navBarImage();
    void setCrossFadeColor(NColor* color);
    void setPageLabelTextColor(NColor* color);
    NRect navRect();

    int64_t pageCount();
    static int64_t pageCountFor(const NRect& frame, const NRect& content);
    static int64_t pageIndexFor(const NRect& frame, const NRect& content, double offsetX);
    int64_t currentPage();
    void scrollToPage(int64_t page, float duration, float delay);
    void jumpToPage(int64_t page);
    void crossFadeToPage(int64_t page, float duration, float delay);
    void goToFirstPage(NGLControl*);
    void goToPreviousPage(NGLControl*);
    void goToNextPage(NGLControl*);
    void goToLastPage(NGLControl*);
    void pageButtonClicked(NGLControl* button);
    // Render side, from the cross fade at full opacity.
    void switchToPage(int64_t page);

    NGLPageNavHolder* navHolder() const { return m_navHolder.get(); }
    NGLBar* navBar() const { return m_navBar.get(); }
    NGLPageControlHolder* pageButtonHolder() const { return m_pageButtonHolder.get(); }
    NGLPageControlHolder* navButtonHolder() const { return m_navButtonHolder.get(); }
    NGLPageCrossFade* crossFade() const { return m_crossFade.get(); }
    NGLTextLabel* pageLabel() const { return m_pageLabel.get(); }
    NGLButton* firstButton() const { return m_firstButton.get(); }
    NGLButton* previousButton() const { return m_previousButton.get(); }
    NGLButton* nextButton() const { return m_nextButton.get(); }
    NGLButton* lastButton() const { return m_lastButton.get(); }
    int64_t pageIndexNow() const { return m_pageIndex; }
    int64_t pageDelta() const { return m_pageDelta; }

    // (tree, page count) when the count changes; (tree, page) when a page change starts.
    NSelectorList<NGLPageRenderTree*, int64_t> m_pageCountHandlers;
    NSelectorList<NGLPageRenderTree*, int64_t> m_pageChangedHandlers;

private:
    static uint32_t imageKey(uint32_t state, bool selected);
    void layoutStrip(const NRect& rect);
    void layoutPageButtons(int64_t count, int64_t current, double width);
    void layoutNavButtons(int64_t count, int64_t current, double width);
    int64_t storedCurrentPage() const;
    void selectPageButton(int64_t page);
    void updateNavLabel(int64_t page);
    void showIndicators(int64_t page);
    void changePage(int64_t page, bool animated, float duration, float delay);
    NSize pointsOf(NBitmap* bitmap) const;

    int64_t m_pageDelta = 0;
    int64_t m_pageIndex = kNoPage;
    int64_t m_panStartPage = kNoPage;
    int64_t m_notifiedPageCount = 0;
    // Indexed by key - 41.
    std::array<NSmartPtr<NBitmap>, 8> m_pageImages;
    NSmartPtr<NGLPageNavHolder> m_navHolder;
    NSmartPtr<NGLBar> m_navBar;
    NSmartPtr<NGLPageControlHolder> m_pageButtonHolder;
    NSmartPtr<NGLPageControlHolder> m_navButtonHolder;
    NGLPageButtonsMargins m_buttonsMargins;
    NSmartPtr<NGLButton> m_firstButton;
    NSmartPtr<NGLButton> m_previousButton;
    NSmartPtr<NGLTextLabel> m_pageLabel;
    NSmartPtr<NGLButton> m_nextButton;
    NSmartPtr<NGLButton> m_lastButton;
    NSmartPtr<NGLPageCrossFade> m_crossFade;
    bool m_layoutDirty = true;
    bool m_pagePassedHalf = false;
};
