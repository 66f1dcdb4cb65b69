#include "viewer/multiviewer/ZVGLMultiViewerPager.h"

#include <algorithm>
#include <cmath>

#include "ngl/NGLEvent.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/widgets/NGLWidgetSupport.h"
#include "ngl/NGLValues.h"
#include "viewer/multiviewer/ZVGLMultiViewerItem.h"

using nglwidgets::as;

namespace {

constexpr double kMargin = 14;
constexpr double kMinimumWidth = 180;
constexpr float kTileDuration = 0.15f;
constexpr float kPageDuration = 0.25f;

double trunc0(double value)
{
    return std::trunc(value);
}

bool overlaps(const NRect& a, const NRect& b)
{
    return std::min(a.x + a.width, b.x + b.width) > std::max(a.x, b.x)
        && std::min(a.y + a.height, b.y + b.height) > std::max(a.y, b.y);
}

} // namespace

// ---- Geometry

double ZVGLMultiViewerGrid::minimumTileWidth(double band, double width, double height, int64_t count)
{
    double best = kMinimumWidth;
    if (count <= 0)
        return best;
    auto consider = [&](double columns, double rows) {
        double columnWidth = (width - kMargin * (columns + 1)) / columns;
        double rowHeight = (height - kMargin * (rows + 1)) / rows;
        double allowed = (rowHeight - band) / 0.75;
        best = std::max(best, std::min(columnWidth, allowed));
    };
    int64_t root = int64_t(trunc0(std::sqrt(double(count))));
    if (width > height) {
        int64_t k = std::min(root, int64_t(trunc0((width + kMargin) / (band + 135 + kMargin))));
        for (; k >= 1; --k)
            consider(std::ceil(double(count) / double(k)), double(k));
    } else {
        int64_t c = std::min(root, int64_t(trunc0((width + kMargin) / 194)));
        for (; c >= 1; --c)
            consider(double(c), std::ceil(double(count) / double(c)));
    }
    return best;
}

ZVGLMultiViewerGrid ZVGLMultiViewerGrid::compute(const Input& in)
{
    ZVGLMultiViewerGrid grid;
    const double y = in.frame.y, w = in.frame.width;
    const double h1 = in.frame.height - in.topInset;
    double gridY = y, gridH = h1;
    if (in.zoomed) {
        grid.columns = 1;
        grid.rows = 1;
        grid.tileWidth = trunc0(w);
        grid.tileHeight = trunc0(h1);
    } else {
        grid.controlBand = in.controlBand;
        gridY = y + in.controlBand;
        gridH = h1 - in.controlBand;
        const double W = w - 28, H = gridH - 28, tb = in.bandHeight;
        const double m = minimumTileWidth(tb, w, gridH, in.count);
        const double f = in.fraction * in.fraction * in.fraction;
        if (W > H) {
            double minH = 0.75 * m + tb;
            double maxH = std::max(H, minH);
            if (W < (maxH - tb) / 0.75)
                maxH = 0.75 * W + tb;
            grid.tileHeight = trunc0(minH + (maxH - minH) * f);
            grid.tileWidth = trunc0((grid.tileHeight - tb) / 0.75);
        } else {
            double maxW = std::max(W, m);
            if (H < 0.75 * maxW + tb)
                maxW = (H - tb) / 0.75;
            grid.tileWidth = trunc0(m + (maxW - m) * f);
            grid.tileHeight = trunc0(0.75 * grid.tileWidth + tb);
        }
        grid.columns = int64_t(trunc0((w - kMargin) / (grid.tileWidth + kMargin)));
        grid.rows = int64_t(trunc0((gridH - kMargin) / (grid.tileHeight + kMargin)));
    }
    // A pager too small for one tile with its margins still shows one per page.
    const int64_t columns = std::max<int64_t>(grid.columns, 1);
    const int64_t rows = std::max<int64_t>(grid.rows, 1);
    grid.columns = columns;
    grid.rows = rows;
    const int64_t perPage = columns * rows;
    grid.pages = in.count > 0 ? (in.count + perPage - 1) / perPage : 0;
    const double tw = grid.tileWidth, th = grid.tileHeight;
    const double hg = (w - double(columns) * tw) / double(columns + 1);
    const double vg = (gridH - double(rows) * th) / double(rows + 1);
    int64_t page = 0;
    double px = hg, cx = hg, rowY = gridY + gridH - vg - th;
    for (int64_t i = 0; i < in.count; ++i) {
        if (i == in.zoomIndex)
            grid.frames.push_back({ trunc0(w * double(page)), 0, trunc0(w), trunc0(h1) });
        else
            grid.frames.push_back({ trunc0(cx), trunc0(rowY), tw, th });
        grid.tilePages.push_back(page);
        double next = cx + tw + hg;
        if (next + tw > px + w) {
            cx = px;
            rowY -= th + vg;
            if (rowY < 0) {
                ++page;
                rowY = gridY + gridH - vg - th;
                px += w;
                cx = px;
            }
        } else {
            cx = next;
        }
    }
    return grid;
}

// ---- The tree

void ZVGLMultiViewerPager::create(NSmartPtr<ZVGLMultiViewerPager>& pager, NGLRenderManager* renderManager)
{
    pager = nMake<ZVGLMultiViewerPager>();
    pager->initWithRenderManager(renderManager);
}

ZVGLMultiViewerPager::~ZVGLMultiViewerPager()
{
    m_emptyAreaTapListeners.removeAll();
    m_tileAnimationListeners.removeAll();
    m_frameListeners.removeAll();
}

bool ZVGLMultiViewerPager::setProperty(NObject* value, uint32_t key)
{
    auto* number = as<NNumber>(value);
    switch (key) {
    case kRequestLayoutKey:
        if (number == nullptr)
            m_layoutAnimated = false;
        else
            m_layoutAnimated = m_layoutAnimated || number->boolValue();
        m_layoutRequested = true;
        return true;
    case kTopInsetKey:
        m_topInset = number != nullptr ? number->doubleValue() : 0;
        return true;
    case kTileWidthFractionKey:
        m_tileWidthFraction = number != nullptr ? number->doubleValue() : 0;
        return true;
    case kGridSizeKey: {
        auto* size = as<NGLNIntSizeValue>(value);
        m_columns = size != nullptr ? size->value().width : 0;
        m_rows = size != nullptr ? size->value().height : 0;
        return true;
    }
    case kLayoutNowKey:
        if (m_zoomState == kLeaving) {
            layout(false, m_returningTile);
            m_zoomState = kGrid;
        }
        layout(m_layoutAnimated, m_zoomTarget);
        return true;
    case kReportFrameKey: {
        NRect f = frame();
        m_frameListeners.invokeAll(f);
        return true;
    }
    case kFrameReportKey:
        m_frameReportPending = true;
        return true;
    case kZoomTargetKey: {
        auto* tile = as<ZVGLMultiViewerItem>(value);
        m_zoomTarget = tile;
        if (tile != nullptr)
            m_returningTile = tile;
        return true;
    }
    case kLeaveZoomKey:
        m_zoomState = kLeaving;
        return true;
    case kResetZoomKey:
        m_zoomTarget = nullptr;
        m_returningTile = nullptr;
        m_zoomState = kGrid;
        return true;
    default:
        return NGLPageRenderTree::setProperty(value, key);
    }
}

NSmartPtr<NObject> ZVGLMultiViewerPager::getProperty(uint32_t key)
{
    switch (key) {
    case kTopInsetKey:
        return NNumber::numberWithDouble(m_topInset);
    case kGridSizeKey:
        return NGLNIntSizeValue::create({ m_columns, m_rows });
    case kZoomTargetKey:
        return m_zoomTarget.get();
    case kReturningTileKey:
        return m_returningTile.get();
    default:
        return NGLPageRenderTree::getProperty(key);
    }
}

NGLMatrix4 ZVGLMultiViewerPager::updateWorldTransform(const NGLPrepareInfo* info)
{
    if (m_relayoutAfterScreenChange && (m_zoomState == kZoomed || m_returningTile == nullptr)) {
        m_layoutRequested = true;
        m_relayoutAfterScreenChange = false;
    }
    if (m_layoutRequested && m_renderManager != nullptr) {
        m_layoutRequested = false;
        m_renderManager->setPropertyNow(this, nullptr, kLayoutNowKey);
    }
    if (m_frameReportPending && m_renderManager != nullptr) {
        m_frameReportPending = false;
        m_renderManager->setPropertyNow(this, nullptr, kReportFrameKey);
    }
    return NGLPageRenderTree::updateWorldTransform(info);
}

void ZVGLMultiViewerPager::applyFrame(const NRect* rect)
{
    NGLPageRenderTree::applyFrame(rect);
    m_frameReportPending = true;
}

double ZVGLMultiViewerPager::controlBandHeight()
{
    NGLPageButtonsMargins margins = buttonsMargins();
    double dots = 0;
    NGLSprite* indicator = navBar();
    if (indicator != nullptr && indicator->storedBitmap() != nullptr) {
        dots = indicator->bitmapSizeInPoints().height;
    } else if (NSmartPtr<NBitmap> dot = pageButtonImage(NGLButton::kNormal, false)) {
        float scale = m_contentScale > 0 ? m_contentScale : 1;
        dots = double(dot->size().height) / double(scale);
    }
    return margins.bottom + dots + 7;
}

void ZVGLMultiViewerPager::layout(bool animated, ZVGLMultiViewerItem* zoomTile)
{
    std::vector<NSmartPtr<ZVGLMultiViewerItem>> tiles;
    ZVGLMultiViewerGrid::Input in;
    for (uint64_t i = 0; children() != nullptr && i < children()->count(); ++i) {
        NSmartPtr<NGLSceneObject> child = childAt(i);
        if (auto* tile = as<ZVGLMultiViewerItem>(child.get())) {
            if (tile == zoomTile)
                in.zoomIndex = int64_t(tiles.size());
            tiles.emplace_back(tile);
            in.bandHeight = std::max(in.bandHeight, tile->bandHeight());
        }
    }
    in.frame = frame();
    in.topInset = m_topInset;
    in.zoomed = m_zoomState == kZoomed;
    in.controlBand = in.zoomed ? 0 : controlBandHeight();
    in.fraction = m_tileWidthFraction;
    in.count = int64_t(tiles.size());
    ZVGLMultiViewerGrid grid = ZVGLMultiViewerGrid::compute(in);
    m_columns = grid.columns;
    m_rows = grid.rows;
    NGLAnimationCurve curve;
    int64_t pageToShow = -1;
    for (size_t i = 0; i < tiles.size(); ++i) {
        ZVGLMultiViewerItem* tile = tiles[i];
        const NRect& target = grid.frames[i];
        NRect now = tile->frame();
        bool differs = trunc0(now.x) != target.x || trunc0(now.y) != target.y || trunc0(now.width) != target.width
            || trunc0(now.height) != target.height;
        if (animated && now.width != 0 && now.height != 0 && differs) {
            m_renderManager->animateProperty(tile, NGLRectValue::create(now), NGLRectValue::create(target),
                NGLSprite::kFrameKey, true, curve, kTileDuration, 0);
        } else {
            if (tile == m_returningTile && tile != zoomTile)
                m_returningTile = nullptr;
            tile->stopAnimationKeepValueNow(NGLSprite::kFrameKey);
            tile->applyFrame(&target);
        }
        if (tile == m_returningTile || tile->isSelected())
            pageToShow = grid.tilePages[i];
    }
    const double w = in.frame.width;
    // The control band, the grid area and the inset: the whole frame's height.
    NRect content { 0, 0, trunc0(w * double(grid.pages)), trunc0(in.frame.height) };
    m_renderManager->setPropertyNow(this, NGLRectValue::create(content), kContentRectKey);
    if (pageToShow >= 0 && pageToShow != pageIndexNow()) {
        NPoint offset = m_contentOffset;
        NPoint target { double(pageToShow) * w + w / 2, offset.y };
        if (m_zoomState == kGrid) {
            m_renderManager->animateProperty(this, NGLNPointValue::create(offset), NGLNPointValue::create(target),
                kContentOffsetKey, true, curve, kPageDuration, 0);
        } else {
            stopAnimationKeepValueNow(kContentOffsetKey);
            m_renderManager->setPropertyNow(this, NGLNPointValue::create(target), kContentOffsetKey);
        }
        m_renderManager->setPropertyNow(this, NNumber::numberWithInt64(pageToShow), kPageIndexKey);
    }
}

// Tiles off the visible page are not drawn (the view-frustum culling of the grid); in the zoomed state the
// children keep their order, otherwise a tile shrinking back from the zoom is drawn above the others.
void ZVGLMultiViewerPager::renderChildren(const NGLRenderInfo* info)
{
    NSmartPtr<ZVGLMultiViewerItem> returning = m_zoomState == kZoomed ? nullptr : m_returningTile;
    NSmartPtr<NMutableArray> list(children());
    for (uint64_t i = 0; list != nullptr && i < list->count(); ++i) {
        NSmartPtr<NGLSceneObject> child = childAt(i);
        if (child == nullptr || child.get() == returning.get())
            continue;
        auto* tile = as<ZVGLMultiViewerItem>(child.get());
        if (tile != nullptr && !isVisibleNow(tile->frame()))
            continue;
        renderObject(child, info);
    }
    if (returning != nullptr && returning->parent() == this)
        renderObject(returning, info);
}

void ZVGLMultiViewerPager::handleEvent(NGLHiLevelEvent* event)
{
    if (auto* tap = as<NGLTapEvent>(event)) {
        NRect f = currentFrame();
        if (tap->tapCount == 1 && tap->location.y < f.y + f.height - m_topInset)
            m_emptyAreaTapListeners.invokeAll();
        return;
    }
    NGLPageRenderTree::handleEvent(event);
}

void ZVGLMultiViewerPager::tileAnimationEnded(NGLObject* object, uint32_t key)
{
    if (key != NGLSprite::kFrameKey)
        return;
    auto* tile = as<ZVGLMultiViewerItem>(object);
    if (tile == nullptr)
        return;
    NSmartPtr<ZVGLMultiViewerPager> keep(this);
    if (tile == m_zoomTarget.get()) {
        m_zoomState = kZoomed;
        m_layoutRequested = true;
        m_tileAnimationListeners.invokeAll();
    } else if (tile == m_returningTile.get()) {
        m_returningTile = nullptr;
        tile->applySelected(true);
        m_tileAnimationListeners.invokeAll();
    }
}

// ---- Requests

void ZVGLMultiViewerPager::requestLayout(bool animated)
{
    request(NNumber::numberWithBool(animated), kRequestLayoutKey);
}

void ZVGLMultiViewerPager::setTopInset(double inset)
{
    request(NNumber::numberWithDouble(inset), kTopInsetKey);
}

void ZVGLMultiViewerPager::setTileWidthFraction(double fraction)
{
    request(NNumber::numberWithDouble(fraction), kTileWidthFractionKey);
}

NIntSize ZVGLMultiViewerPager::gridSize()
{
    NSmartPtr<NGLNIntSizeValue> size = as<NGLNIntSizeValue>(current(kGridSizeKey).get());
    return size != nullptr ? size->value() : NIntSize {};
}

void ZVGLMultiViewerPager::requestFrameReport()
{
    request(nullptr, kFrameReportKey);
}

void ZVGLMultiViewerPager::setZoomTarget(ZVGLMultiViewerItem* tile)
{
    if (tile != nullptr) {
        tile->setSelected(false);
    } else {
        request(nullptr, kLeaveZoomKey);
    }
    request(tile, kZoomTargetKey);
}

void ZVGLMultiViewerPager::applyZoomTarget(ZVGLMultiViewerItem* tile)
{
    if (tile != nullptr)
        tile->applySelected(false);
    else
        setNow(nullptr, kLeaveZoomKey);
    setNow(tile, kZoomTargetKey);
}

void ZVGLMultiViewerPager::resetZoom()
{
    request(nullptr, kResetZoomKey);
}

int32_t ZVGLMultiViewerPager::zoomState()
{
    return m_zoomState;
}

bool ZVGLMultiViewerPager::isZoomTarget(ZVGLMultiViewerItem* tile)
{
    NSmartPtr<NObject> target = current(kZoomTargetKey);
    if (target == nullptr)
        target = current(kReturningTileKey);
    return tile != nullptr && target.get() == static_cast<NObject*>(tile);
}

bool ZVGLMultiViewerPager::isReturningTile(ZVGLMultiViewerItem* tile)
{
    return tile != nullptr && m_returningTile.get() == tile;
}

ZVGLMultiViewerPager::Position ZVGLMultiViewerPager::gridPosition(int64_t index)
{
    NIntSize size = gridSize();
    Position at;
    int64_t perPage = size.width * size.height;
    if (perPage < 1)
        return at;
    at.page = index / perPage;
    int64_t r = index - at.page * perPage;
    at.row = size.width != 0 ? r / size.width : 0;
    at.column = r - at.row * size.width;
    return at;
}

void ZVGLMultiViewerPager::registerTile(ZVGLMultiViewerItem* tile)
{
    tile->setPager(this);
    tile->m_animationObservers.add(this, &ZVGLMultiViewerPager::tileAnimationEnded);
}

bool ZVGLMultiViewerPager::isVisible(const NRect& rect)
{
    NRect f = currentFrame();
    NPoint c = currentContentOffset();
    NRect page { c.x - f.width / 2, c.y - f.height / 2, f.width, f.height };
    return overlaps(rect, page);
}

bool ZVGLMultiViewerPager::isVisibleNow(const NRect& rect)
{
    NRect f = frame();
    NRect page { m_contentOffset.x - f.width / 2, m_contentOffset.y - f.height / 2, f.width, f.height };
    return overlaps(rect, page);
}
