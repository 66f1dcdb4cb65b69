// The render tree that holds the multi-viewer's tiles: it sizes the grid from the frame, the tile-width
// fraction and the tiles' band, places the tiles page by page, pages horizontally through them and grows
// one tile over the whole page (the zoom) and back. Paging, page controls and cross fades are the page
// tree's.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NSelectorList.h"
#include "ngl/widgets/NGLPageRenderTree.h"

class ZVGLMultiViewerItem;

// The grid's geometry, apart from the scene so that it is checked on its own.
struct ZVGLMultiViewerGrid {
    struct Input {
        NRect frame {};
        double topInset = 0;
        // 10 + page-dot height + 7 outside the zoom; ignored when zoomed.
        double controlBand = 0;
        // The largest band of the tiles.
        double bandHeight = 0;
        double fraction = 0;
        int64_t count = 0;
        bool zoomed = false;
        // The tile that covers its page, or -1.
        int64_t zoomIndex = -1;
    };
    int64_t columns = 0;
    int64_t rows = 0;
    double tileWidth = 0;
    double tileHeight = 0;
    int64_t pages = 0;
    double controlBand = 0;
    std::vector<NRect> frames;
    std::vector<int64_t> tilePages;

    static double minimumTileWidth(double band, double width, double height, int64_t count);
    static ZVGLMultiViewerGrid compute(const Input& input);
};

class ZVGLMultiViewerPager : public NGLPageRenderTree {
    N_CLASS_NAME(ZVGLMultiViewerPager)
public:
    N_QUERY_INTERFACE(NGLPageRenderTree)

    enum Key : uint32_t {
        kRequestLayoutKey = 52,
        kTopInsetKey = 53,
        kTileWidthFractionKey = 54,
        kGridSizeKey = 55,
        kLayoutNowKey = 56,
        kReportFrameKey = 57,
        kFrameReportKey = 58,
        kZoomTargetKey = 59,
        kLeaveZoomKey = 60,
        kResetZoomKey = 61,
        kReturningTileKey = 62,
    };
    enum ZoomState : int32_t { kGrid = 0, kZoomed = 1, kLeaving = 2 };

    static void create(NSmartPtr<ZVGLMultiViewerPager>& pager, NGLRenderManager* renderManager);
    ~ZVGLMultiViewerPager() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void handleEvent(NGLHiLevelEvent* event) override;
    void applyFrame(const NRect* frame) override;
    void renderChildren(const NGLRenderInfo* info) override;

    void requestLayout(bool animated);
    void setTopInset(double inset);
    void setTileWidthFraction(double fraction);
    // (columns, rows) through pending transactions.
    NIntSize gridSize();
    void requestFrameReport();
    void setZoomTarget(ZVGLMultiViewerItem* tile);
    void applyZoomTarget(ZVGLMultiViewerItem* tile);
    void resetZoom();
    bool isZoomTarget(ZVGLMultiViewerItem* tile);
    bool isReturningTile(ZVGLMultiViewerItem* tile);
    struct Position {
        int64_t page = 0, row = 0, column = 0;
    };
    Position gridPosition(int64_t index);
    void registerTile(ZVGLMultiViewerItem* tile);
    bool isVisible(const NRect& rect);
    bool isVisibleNow(const NRect& rect);
    // The renderer: a tile's screen changed size, lay out once the zoom allows it.
    void setRelayoutAfterScreenChange() { m_relayoutAfterScreenChange = true; }

    int32_t zoomStateNow() const { return m_zoomState; }
    ZVGLMultiViewerItem* zoomTargetNow() const { return m_zoomTarget.get(); }
    ZVGLMultiViewerItem* returningTileNow() const { return m_returningTile.get(); }
    // Render side: the zoom state through pending transactions is not needed, the frame reads it directly.
    int32_t zoomState();

    NSelectorList<> m_emptyAreaTapListeners;
    NSelectorList<> m_tileAnimationListeners;
    NSelectorList<NRect> m_frameListeners;

private:
    void layout(bool animated, ZVGLMultiViewerItem* zoomTile);
    double controlBandHeight();
    void tileAnimationEnded(NGLObject* object, uint32_t key);

    bool m_layoutRequested = false;
    bool m_layoutAnimated = false;
    bool m_relayoutAfterScreenChange = false;
    bool m_frameReportPending = false;
    double m_tileWidthFraction = 0;
    double m_topInset = 0;
    int64_t m_columns = 0;
    int64_t m_rows = 0;
    NSmartPtr<ZVGLMultiViewerItem> m_zoomTarget;
    NSmartPtr<ZVGLMultiViewerItem> m_returningTile;
    int32_t m_zoomState = kGrid;
};
