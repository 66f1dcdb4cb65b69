#include "viewer/multiviewer/ZVGLMultiViewerRenderer.h"

#include <algorithm>
#include <cmath>

#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderersHolder.h"
#include "ngl/NGLStateManager.h"

NSmartPtr<ZVGLMultiViewerRenderer> ZVGLMultiViewerRenderer::create(NGLContext* context)
{
    auto renderer = nMake<ZVGLMultiViewerRenderer>();
    NGLRenderManager* manager = nullptr;
    renderer->m_manager = NGLRenderManager::create(context);
    manager = renderer->m_manager;
    if (NGLStateManager* sm = manager->stateManager()) {
        sm->setDepthTest(false);
        sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
    }
    renderer->m_gridTree = nMake<NGLRenderTree>();
    renderer->m_gridTree->initWithRenderManager(manager);
    renderer->m_gridTree->setClearColor(NColor::colorWithRGBA(0, 0, 0, 255));
    manager->addRenderTree(renderer->m_gridTree);
    renderer->m_background = nMake<NGLMosaicSprite>();
    renderer->m_background->initWithRenderManager(manager);
    renderer->m_background->applyVisible(false);
    renderer->m_gridTree->addChild(renderer->m_background);

    ZVGLMultiViewerPager::create(renderer->m_pager, manager);
    ZVGLMultiViewerPager* pager = renderer->m_pager;
    pager->setProperty(NNumber::numberWithInt(0), NGLRenderTree::kClearMaskKey);
    pager->m_pageCountHandlers.add(renderer.get(), &ZVGLMultiViewerRenderer::pageCountChanged);
    pager->m_pageChangedHandlers.add(renderer.get(), &ZVGLMultiViewerRenderer::pageChanged);
    pager->m_emptyAreaTapListeners.add(renderer.get(), &ZVGLMultiViewerRenderer::emptyAreaTapped);
    pager->m_tileAnimationListeners.add(renderer.get(), &ZVGLMultiViewerRenderer::tileAnimationFinished);
    pager->m_frameListeners.add(renderer.get(), &ZVGLMultiViewerRenderer::pagerFrameChanged);
    manager->addRenderTree(pager);

    renderer->m_slideShow = ZVGLMultiViewerSlideShow::create(manager);
    renderer->m_slideShow->setPager(pager);

    renderer->m_overlayTree = nMake<NGLRenderTree>();
    renderer->m_overlayTree->initWithRenderManager(manager);
    renderer->m_overlayTree->setProperty(NNumber::numberWithInt(0), NGLRenderTree::kClearMaskKey);
    manager->addRenderTree(renderer->m_overlayTree);
    ZVGLConnectionInfoPanel::create(renderer->m_infoPanel, manager);
    renderer->m_overlayTree->addChild(renderer->m_infoPanel);
    return renderer;
}

ZVGLMultiViewerRenderer::~ZVGLMultiViewerRenderer()
{
    cleanup();
}

void ZVGLMultiViewerRenderer::cleanup()
{
    if (m_manager == nullptr)
        return;
    // The lists retain their targets: the renderer leaves every list it joined.
    if (m_pager != nullptr) {
        m_pager->m_pageCountHandlers.removeTarget(this);
        m_pager->m_pageChangedHandlers.removeTarget(this);
        m_pager->m_emptyAreaTapListeners.removeTarget(this);
        m_pager->m_tileAnimationListeners.removeTarget(this);
        m_pager->m_frameListeners.removeTarget(this);
    }
    for (auto& tile : m_items) {
        tile->m_scaleChangedListeners.removeTarget(this);
        tile->m_clickedListeners.removeTarget(this);
        tile->m_doubleClickedListeners.removeTarget(this);
        tile->m_animationObservers.removeTarget(m_pager.get());
    }
    m_itemScaleChangedListeners.removeAll();
    m_pageCountChangedListeners.removeAll();
    m_slideshowStoppedListeners.removeAll();
    m_selectedItemChangedListeners.removeAll();
    m_itemDoubleClickedListeners.removeAll();
    m_itemRemovedListeners.removeAll();
    m_manager->shutdown();
    m_items.clear();
    m_slideShow = nullptr;
    m_pager = nullptr;
    m_gridTree = nullptr;
    m_overlayTree = nullptr;
    m_overlayBar = nullptr;
    m_errorLabel = nullptr;
    m_infoPanel = nullptr;
    m_background = nullptr;
    m_manager = nullptr;
}

ZVGLMultiViewerItem* ZVGLMultiViewerRenderer::itemAt(int32_t index) const
{
    return index >= 0 && size_t(index) < m_items.size() ? m_items[size_t(index)].get() : nullptr;
}

int32_t ZVGLMultiViewerRenderer::indexOf(ZVGLMultiViewerItem* tile) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == tile)
            return int32_t(i);
    }
    return -1;
}

// ---- Tiles

void ZVGLMultiViewerRenderer::setItemsCount(int32_t count)
{
    if (m_manager == nullptr)
        return;
    size_t wanted = size_t(std::max(count, 0));
    while (m_items.size() < wanted) {
        NSmartPtr<ZVGLMultiViewerItem> tile = ZVGLMultiViewerItem::create(m_manager);
        if (m_spinnerBitmap != nullptr)
            tile->spinner()->applyBitmap(m_spinnerBitmap);
        if (m_smallSpinnerBitmap != nullptr)
            tile->smallSpinner()->applyBitmap(m_smallSpinnerBitmap);
        if (m_errorBitmap != nullptr)
            tile->errorIcon()->applyBitmap(m_errorBitmap);
        if (m_shadowBitmap != nullptr)
            tile->screen()->setShadowBitmap(m_shadowBitmap);
        tile->band()->applyShown(m_serverInfoVisible);
        tile->userIcon()->applyVisible(m_userIconVisible);
        if (m_titleColor != nullptr)
            tile->titleLabel()->applyTextColor(m_titleColor);
        if (m_subtitleColor != nullptr)
            tile->subtitleLabel()->applyTextColor(m_subtitleColor);
        if (m_selectionColor != nullptr)
            tile->selectionPlate()->setFillColorNow(m_selectionColor);
        if (m_placeholderColor != nullptr)
            tile->placeholder()->setFillColorNow(m_placeholderColor);
        tile->m_scaleChangedListeners.add(this, &ZVGLMultiViewerRenderer::tileScaleChanged);
        tile->m_clickedListeners.add(this, &ZVGLMultiViewerRenderer::tileClicked);
        tile->m_doubleClickedListeners.add(this, &ZVGLMultiViewerRenderer::tileDoubleClicked);
        m_pager->addChild(tile);
        m_pager->registerTile(tile);
        m_items.push_back(tile);
    }
    while (m_items.size() > wanted) {
        NSmartPtr<ZVGLMultiViewerItem> tile = m_items.back();
        m_items.pop_back();
        tile->m_animationObservers.removeTarget(m_pager.get());
        m_pager->removeChild(tile);
    }
    if (m_selected >= int32_t(m_items.size()))
        m_selected = -1;
    m_pager->requestLayout(true);
}

NSmartPtr<MZVPRenderer> ZVGLMultiViewerRenderer::rendererForItem(int32_t index)
{
    ZVGLMultiViewerItem* tile = itemAt(index);
    return tile != nullptr ? NSmartPtr<MZVPRenderer>(queryInterfaceAs<MZVPRenderer>(tile)) : nullptr;
}

void ZVGLMultiViewerRenderer::setGridItemWidth(double fraction)
{
    if (m_zoomTransition || m_pager == nullptr)
        return;
    m_pager->setTileWidthFraction(fraction);
    m_pager->requestLayout(!m_zoomed);
}

void ZVGLMultiViewerRenderer::setServerInfoVisible(bool visible)
{
    m_serverInfoVisible = visible;
    for (auto& tile : m_items)
        tile->band()->setShown(visible);
    if (m_pager != nullptr)
        m_pager->requestLayout(true);
}

void ZVGLMultiViewerRenderer::setUserIconVisible(bool visible)
{
    m_userIconVisible = visible;
    for (auto& tile : m_items) {
        tile->userIcon()->setVisible(visible);
        tile->requestLayout();
    }
    if (m_pager != nullptr)
        m_pager->requestLayout(true);
}

void ZVGLMultiViewerRenderer::setItemTitle(int32_t index, NString* text)
{
    if (ZVGLMultiViewerItem* tile = itemAt(index)) {
        tile->setTitle(text);
        m_pager->requestLayout(true);
    }
}

void ZVGLMultiViewerRenderer::setItemSubtitle(int32_t index, NString* text)
{
    if (ZVGLMultiViewerItem* tile = itemAt(index)) {
        tile->setSubtitle(text);
        m_pager->requestLayout(true);
    }
}

void ZVGLMultiViewerRenderer::setItemUserIcon(int32_t index, NBitmap* bitmap)
{
    if (ZVGLMultiViewerItem* tile = itemAt(index)) {
        tile->userIcon()->setBitmap(bitmap);
        tile->requestLayout();
        m_pager->requestLayout(true);
    }
}

void ZVGLMultiViewerRenderer::setItemSpinnerVisible(int32_t index, bool visible)
{
    if (ZVGLMultiViewerItem* tile = itemAt(index))
        tile->spinner()->setVisible(visible);
}

void ZVGLMultiViewerRenderer::setItemSmallSpinnerVisible(int32_t index, bool visible)
{
    if (ZVGLMultiViewerItem* tile = itemAt(index))
        tile->smallSpinner()->setVisible(visible);
}

void ZVGLMultiViewerRenderer::setItemIconVisible(int32_t index, bool visible)
{
    if (ZVGLMultiViewerItem* tile = itemAt(index)) {
        tile->errorIcon()->setVisible(visible);
        tile->requestLayout();
    }
}

void ZVGLMultiViewerRenderer::startItemScreenReload(int32_t index)
{
    if (ZVGLMultiViewerItem* tile = itemAt(index))
        tile->startScreenReload();
}

// ---- Styling

void ZVGLMultiViewerRenderer::setBackgroundColor(NColor* color)
{
    if (m_gridTree == nullptr)
        return;
    m_background->setVisible(false);
    m_gridTree->setClearColor(color);
}

void ZVGLMultiViewerRenderer::setBackgroundBitmap(NBitmap* bitmap)
{
    if (m_background == nullptr)
        return;
    m_background->setVisible(true);
    m_background->setBitmap(bitmap);
}

void ZVGLMultiViewerRenderer::setSpinnerBitmap(NBitmap* bitmap)
{
    m_spinnerBitmap = bitmap;
    for (auto& tile : m_items) {
        tile->spinner()->setBitmap(bitmap);
        tile->requestLayout();
    }
}

void ZVGLMultiViewerRenderer::setSmallSpinnerBitmap(NBitmap* bitmap)
{
    m_smallSpinnerBitmap = bitmap;
    for (auto& tile : m_items) {
        tile->smallSpinner()->setBitmap(bitmap);
        tile->requestLayout();
    }
}

void ZVGLMultiViewerRenderer::setErrorBitmap(NBitmap* bitmap)
{
    m_errorBitmap = bitmap;
    for (auto& tile : m_items) {
        tile->errorIcon()->setBitmap(bitmap);
        tile->requestLayout();
    }
}

void ZVGLMultiViewerRenderer::setShadowBitmap(NBitmap* bitmap)
{
    m_shadowBitmap = bitmap;
    for (auto& tile : m_items)
        tile->screen()->setShadowBitmap(bitmap);
}

void ZVGLMultiViewerRenderer::setInfoPanelBackground(NBitmap* bitmap)
{
    if (m_infoPanel != nullptr)
        m_infoPanel->setBackgroundBitmap(bitmap);
}

void ZVGLMultiViewerRenderer::setPageLabelColor(NColor* color)
{
    if (m_pager != nullptr)
        m_pager->setPageLabelTextColor(color);
}

void ZVGLMultiViewerRenderer::setPageControlBitmaps(const std::array<NBitmap*, 19>& b)
{
    if (m_pager == nullptr)
        return;
    const uint32_t states[3] = { NGLButton::kNormal, NGLButton::kPushed, NGLButton::kHovered };
    for (size_t i = 0; i < 3; ++i) {
        m_pager->setPageButtonImage(b[i], states[i], false);
        m_pager->setPageButtonImage(b[3 + i], states[i], true);
    }
    m_pager->setNavBarImage(b[6]);
    NGLButton* buttons[4] = { m_pager->firstButton(), m_pager->previousButton(), m_pager->nextButton(),
        m_pager->lastButton() };
    for (size_t i = 0; i < 4; ++i) {
        if (buttons[i] == nullptr)
            continue;
        buttons[i]->setNormalImage(b[7 + 3 * i], false);
        buttons[i]->setPushedImage(b[8 + 3 * i], false);
        buttons[i]->setHoveredImage(b[9 + 3 * i], false);
    }
    m_pager->setButtonsMargins({ 5.0, 10.0, 10.0 });
}

// ---- The overlay

void ZVGLMultiViewerRenderer::showInfoPanel(ZVGLMultiViewerItem* tile)
{
    if (m_infoPanel == nullptr || tile == nullptr)
        return;
    m_infoPanel->setIcon(tile->userIcon()->bitmap());
    m_infoPanel->setTitle(m_manager->currentStringValue(tile->titleLabel(), NGLTextLabel::kTextKey));
    m_infoPanel->setSubtitle(m_manager->currentStringValue(tile->subtitleLabel(), NGLTextLabel::kTextKey));
    m_infoPanel->showTimed(0.25f, 1.0f, 0.25f);
    m_pager->requestFrameReport();
}

void ZVGLMultiViewerRenderer::pagerFrameChanged(NRect frame)
{
    if (m_infoPanel != nullptr)
        m_infoPanel->layoutInRect(frame);
}

double ZVGLMultiViewerRenderer::overlayBarHeight()
{
    auto* sprite = queryInterfaceAs<NGLSprite>(m_overlayBar.get());
    return sprite != nullptr ? sprite->currentFrame().height : 0;
}

void ZVGLMultiViewerRenderer::setOverlayBar(NGLSceneObject* bar)
{
    if (m_overlayBar != nullptr)
        m_overlayBar->removeFromParent();
    m_overlayBar = bar;
    if (bar != nullptr && m_overlayTree != nullptr)
        m_overlayTree->addChild(bar);
}

void ZVGLMultiViewerRenderer::setErrorString(NString* text)
{
    if (m_manager == nullptr)
        return;
    if (text == nullptr) {
        if (m_errorLabel != nullptr)
            m_errorLabel->setVisible(false);
        return;
    }
    if (m_errorLabel == nullptr) {
        NGLTextLabel::create(m_errorLabel, m_manager);
        m_overlayTree->addChild(m_errorLabel);
    } else {
        m_errorLabel->setVisible(true);
    }
    m_errorLabel->setText(text);
    layoutErrorLabel();
}

// Centred over the pager, above the overlay bar; a frame without area leaves it where it is.
void ZVGLMultiViewerRenderer::layoutErrorLabel()
{
    NRect frame = m_pager->currentFrame();
    if (!(frame.width > 0) || !(frame.height > 0))
        return;
    NSize size = m_errorLabel->currentTextSize();
    double hb = overlayBarHeight();
    NRect rect { std::trunc((frame.width - size.width) / 2), std::trunc((frame.height - size.height - hb) / 2),
        std::trunc(size.width), std::trunc(size.height) };
    m_errorLabel->setFrame(&rect);
}

void ZVGLMultiViewerRenderer::setPageFadeColor(NColor* color)
{
    if (m_pager != nullptr)
        m_pager->setCrossFadeColor(color);
}

void ZVGLMultiViewerRenderer::setTitleColor(NColor* color)
{
    m_titleColor = color;
    for (auto& tile : m_items)
        tile->setTitleColor(color);
}

void ZVGLMultiViewerRenderer::setSubtitleColor(NColor* color)
{
    m_subtitleColor = color;
    for (auto& tile : m_items)
        tile->setSubtitleColor(color);
}

void ZVGLMultiViewerRenderer::setSelectionColor(NColor* color)
{
    m_selectionColor = color;
    for (auto& tile : m_items)
        tile->setSelectionColor(color);
}

void ZVGLMultiViewerRenderer::setPlaceholderColor(NColor* color)
{
    m_placeholderColor = color;
    for (auto& tile : m_items)
        tile->setPlaceholderColor(color);
}

void ZVGLMultiViewerRenderer::setPageDotBitmaps(NBitmap* other, NBitmap* current)
{
    if (m_pager == nullptr)
        return;
    for (uint32_t state : { NGLButton::kNormal, NGLButton::kPushed, NGLButton::kHovered }) {
        m_pager->setPageButtonImage(other, state, false);
        m_pager->setPageButtonImage(current, state, true);
    }
    m_pager->setButtonsMargins({ 5.0, 10.0, 10.0 });
}

// ---- Frames

void ZVGLMultiViewerRenderer::updateFrame(const NRect& frame, float contentScale, float imageScale, float textScale)
{
    if (m_manager == nullptr)
        return;
    m_manager->requestPropertyChange(m_manager->rootHolder(), nullptr, 1);
    m_manager->setContentScale(contentScale);
    m_manager->setImageScale(imageScale);
    m_manager->setTextScale(textScale);
    if (NGLNotifierRenderer* notifier = m_manager->notifierRenderer()) {
        notifier->setContentFrame({ 0, 0, std::trunc(frame.width * double(contentScale)),
            std::trunc(frame.height * double(contentScale)) });
        NGLNotifierRenderer::setViewFrame(notifier, frame);
        notifier->setFrame(&frame);
    }
    m_gridTree->setFrame(&frame);
    m_background->setFrame(&frame);
    m_pager->setFrame(&frame);
    m_overlayTree->setFrame(&frame);
    double hb = overlayBarHeight();
    if (auto* bar = queryInterfaceAs<NGLSprite>(m_overlayBar.get())) {
        NRect rect { frame.x, frame.y + frame.height - hb, frame.width, hb };
        bar->setFrame(&rect);
        m_pager->setTopInset(hb);
        m_infoPanel->setMargins(0, 10, 0, hb + 10);
    } else {
        m_infoPanel->setMargins(0, 10, 0, 10);
    }
    if (m_errorLabel != nullptr && m_errorLabel->visible())
        layoutErrorLabel();
    m_pager->requestLayout(false);
}

void ZVGLMultiViewerRenderer::setTopInset(double inset)
{
    if (m_pager != nullptr)
        m_pager->setTopInset(inset);
}

void ZVGLMultiViewerRenderer::commitTransactions()
{
    if (m_manager != nullptr)
        m_manager->commitMainTransactions();
}

void ZVGLMultiViewerRenderer::flushTransactions()
{
    if (m_manager != nullptr)
        m_manager->flushMainThreadTransactions();
}

// Tiles off the visible page keep their screen updates pending until they are shown.
int32_t ZVGLMultiViewerRenderer::renderFrame()
{
    if (m_manager == nullptr)
        return 0;
    bool applied = false, sizeChanged = false;
    m_lastUploads = 0;
    for (auto& tile : m_items) {
        if (!m_pager->isVisibleNow(tile->frame()))
            continue;
        if (tile->applyScreenUpdates(sizeChanged)) {
            applied = true;
            ++m_lastUploads;
        }
    }
    if (applied)
        m_manager->setNeedsRender();
    if (sizeChanged)
        m_pager->setRelayoutAfterScreenChange();
    // The host forgets the cached state before each frame (Qt draws in the same context between frames): without
    // blending again every text, the shadows and the icons would be drawn as opaque boxes. With the cache intact
    // this makes no OpenGL call.
    if (NGLStateManager* sm = m_manager->stateManager()) {
        sm->setDepthTest(false);
        sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
    }
    return m_manager->frame() ? 1 : 0;
}

// ---- Input

void ZVGLMultiViewerRenderer::handleEvent(NGLEvent* event)
{
    if (m_zoomTransition || m_manager == nullptr || event == nullptr)
        return;
    NSmartPtr<NGLEvent> keep(event);
    auto* mouse = queryInterfaceAs<NGLMouseEvent>(event);
    if (m_zoomed && mouse != nullptr && mouse->button == 0 && itemAt(m_selected) != nullptr)
        showInfoPanel(itemAt(m_selected));
    m_manager->dispatchEvent(event);
}

void ZVGLMultiViewerRenderer::mouseExited()
{
    dispatchMouseMove({ -1, -1 });
}

void ZVGLMultiViewerRenderer::dispatchMouseMove(const NPoint& point)
{
    NSmartPtr<NGLMouseEvent> move = NGLMouseEvent::createMove(point.x, point.y);
    handleEvent(move);
}

// ---- Selection

void ZVGLMultiViewerRenderer::select(int32_t index)
{
    m_selected = index;
    if (ZVGLMultiViewerItem* tile = itemAt(index))
        tile->setSelected(true);
}

void ZVGLMultiViewerRenderer::deselect()
{
    if (ZVGLMultiViewerItem* tile = itemAt(m_selected))
        tile->setSelected(false);
    m_selected = -1;
}

void ZVGLMultiViewerRenderer::tileScaleChanged(ZVGLMultiViewerItem* tile, float scale)
{
    int32_t index = indexOf(tile);
    if (index >= 0)
        m_itemScaleChangedListeners.invokeAll(index, scale);
}

void ZVGLMultiViewerRenderer::tileClicked(ZVGLMultiViewerItem* tile)
{
    int32_t index = indexOf(tile);
    if (index < 0 || index == m_selected)
        return;
    deselect();
    select(index);
    m_selectedItemChangedListeners.invokeAll(index);
}

void ZVGLMultiViewerRenderer::tileDoubleClicked(ZVGLMultiViewerItem* tile)
{
    int32_t index = indexOf(tile);
    if (index >= 0)
        m_itemDoubleClickedListeners.invokeAll(index);
}

void ZVGLMultiViewerRenderer::pageCountChanged(NGLPageRenderTree*, int64_t pages)
{
    m_pageCountChangedListeners.invokeAll(pages);
}

void ZVGLMultiViewerRenderer::pageChanged(NGLPageRenderTree*, int64_t page)
{
    if (m_zoomed) {
        if (itemAt(int32_t(page)) == nullptr)
            return;
        m_selected = int32_t(page);
        m_selectedItemChangedListeners.invokeAll(m_selected);
        m_pager->setZoomTarget(itemAt(m_selected));
        showInfoPanel(itemAt(m_selected));
    } else if (m_deselectOnPageChange && itemAt(m_selected) != nullptr) {
        deselect();
        m_selectedItemChangedListeners.invokeAll(-1);
    }
}

void ZVGLMultiViewerRenderer::emptyAreaTapped()
{
    if (m_zoomTransition || m_zoomed || itemAt(m_selected) == nullptr)
        return;
    deselect();
    m_selectedItemChangedListeners.invokeAll(-1);
}

void ZVGLMultiViewerRenderer::tileAnimationFinished()
{
    m_zoomTransition = false;
}

void ZVGLMultiViewerRenderer::stopSlideshow()
{
    m_slideShow->stop();
    m_slideshowStoppedListeners.invokeAll();
}

void ZVGLMultiViewerRenderer::toggleZoomSelectedItem()
{
    ZVGLMultiViewerItem* selected = itemAt(m_selected);
    if (m_zoomTransition || selected == nullptr)
        return;
    bool zoomingIn = !m_zoomed;
    for (auto& tile : m_items) {
        if (!zoomingIn || tile.get() != selected)
            tile->fade(!zoomingIn, kFadeDuration);
    }
    m_pager->navHolder()->setVisible(!zoomingIn);
    m_zoomed = zoomingIn;
    m_pager->setZoomTarget(zoomingIn ? selected : nullptr);
    if (zoomingIn)
        showInfoPanel(selected);
    else
        m_infoPanel->hide(0);
    m_zoomTransition = true;
    m_pager->requestLayout(true);
    stopSlideshow();
}

void ZVGLMultiViewerRenderer::cancelSelection()
{
    if (m_zoomed) {
        toggleZoomSelectedItem();
        return;
    }
    if (m_zoomTransition || itemAt(m_selected) == nullptr)
        return;
    deselect();
    m_selectedItemChangedListeners.invokeAll(-1);
}

void ZVGLMultiViewerRenderer::navigateSelection(int32_t direction, bool animated)
{
    if (m_zoomTransition || m_items.empty())
        return;
    const int32_t count = int32_t(m_items.size());
    NIntSize grid = m_pager->gridSize();
    int64_t columns = std::max<int64_t>(grid.width, 1), rows = std::max<int64_t>(grid.height, 1);
    int32_t index = m_selected;
    if (itemAt(index) == nullptr) {
        int64_t page = std::max<int64_t>(m_pager->currentPage(), 0);
        index = int32_t(std::min<int64_t>(columns * rows * page, count - 1));
    }
    m_deselectOnPageChange = false;
    int32_t target = index;
    if (!m_zoomed) {
        ZVGLMultiViewerPager::Position from = m_pager->gridPosition(index);
        bool wrapped = false;
        switch (direction) {
        case kLeft:
            target = index == 0 ? count - 1 : index - 1;
            wrapped = index == 0;
            break;
        case kRight:
            target = index == count - 1 ? 0 : index + 1;
            wrapped = index == count - 1;
            break;
        case kUp:
            if (from.row > 0)
                target = int32_t(std::max<int64_t>(index - columns, 0));
            break;
        case kDown: {
            int64_t pageFirst = from.page * columns * rows;
            int64_t lastRowOfPage = (std::min<int64_t>(pageFirst + columns * rows, count) - 1 - pageFirst) / columns;
            if (from.row < lastRowOfPage)
                target = int32_t(std::min<int64_t>(index + columns, count - 1));
            break;
        }
        default:
            break;
        }
        int64_t newPage = m_pager->gridPosition(target).page;
        if (newPage != from.page || newPage != m_pager->currentPage()) {
            if (!animated)
                m_pager->jumpToPage(newPage);
            else if (wrapped)
                m_pager->crossFadeToPage(newPage, kPageDuration, 0);
            else
                m_pager->scrollToPage(newPage, kPageDuration, 0);
        }
        if (ZVGLMultiViewerItem* old = itemAt(m_selected))
            old->setSelected(false);
        select(target);
    } else if (direction == kLeft || direction == kRight) {
        bool right = direction == kRight;
        bool wraps = right ? index == count - 1 : index == 0;
        target = right ? (wraps ? 0 : index + 1) : (wraps ? count - 1 : index - 1);
        m_selected = target;
        if (count >= 2) {
            if (wraps)
                m_pager->crossFadeToPage(target, kPageDuration, 0);
            else
                m_pager->scrollToPage(target, kPageDuration, 0);
        }
    } else {
        m_selected = index;
    }
    m_deselectOnPageChange = true;
    m_selectedItemChangedListeners.invokeAll(m_selected);
}

void ZVGLMultiViewerRenderer::removeSelectedItem()
{
    removeItem(m_selected);
}

void ZVGLMultiViewerRenderer::removeItem(int32_t index)
{
    if (index < 0 || m_zoomTransition || index >= int32_t(m_items.size()))
        return;
    NSmartPtr<ZVGLMultiViewerItem> tile = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    tile->m_animationObservers.removeTarget(m_pager.get());
    tile->m_scaleChangedListeners.removeTarget(this);
    tile->m_clickedListeners.removeTarget(this);
    tile->m_doubleClickedListeners.removeTarget(this);
    m_pager->removeChild(tile);
    const int32_t count = int32_t(m_items.size());
    if (index == m_selected) {
        if (count == 0) {
            m_selected = -1;
            if (m_zoomed) {
                m_zoomed = false;
                m_pager->resetZoom();
                m_pager->navHolder()->setVisible(true);
                m_infoPanel->hide(0);
            }
        } else if (index < count) {
            if (!m_zoomed)
                select(index);
        } else {
            m_selected = count - 1;
            if (!m_zoomed)
                select(m_selected);
        }
        if (m_zoomed)
            m_pager->setZoomTarget(itemAt(m_selected));
    } else if (index < m_selected) {
        --m_selected;
    }
    m_pager->requestLayout(true);
    stopSlideshow();
    m_itemRemovedListeners.invokeAll(index);
    m_selectedItemChangedListeners.invokeAll(m_selected);
}

// ---- The slide show

void ZVGLMultiViewerRenderer::slideshowSetPeriod(double seconds)
{
    if (seconds > 0) {
        m_slideShow->setPeriod(float(seconds));
        m_slideShow->start();
    } else {
        m_slideShow->stop();
    }
}

void ZVGLMultiViewerRenderer::slideshowNextPage()
{
    if (m_zoomed) {
        navigateSelection(kRight, true);
        return;
    }
    int64_t pages = m_pager->pageCount();
    if (pages < 2)
        return;
    int64_t next = m_pager->currentPage() + 1;
    if (next >= pages)
        m_pager->crossFadeToPage(0, kPageDuration, 0);
    else
        m_pager->scrollToPage(next, kPageDuration, 0);
}

void ZVGLMultiViewerRenderer::slideshowPrevPage()
{
    if (m_zoomed) {
        navigateSelection(kLeft, true);
        return;
    }
    int64_t pages = m_pager->pageCount();
    if (pages < 2)
        return;
    int64_t previous = m_pager->currentPage() - 1;
    if (previous < 0)
        m_pager->crossFadeToPage(pages - 1, kPageDuration, 0);
    else
        m_pager->scrollToPage(previous, kPageDuration, 0);
}
