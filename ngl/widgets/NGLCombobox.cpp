/*
 * Runs a drop-down box whose state is split between requested properties and the values applied
 * for drawing. Setters go through request, values arrive in setProperty, and the apply methods
 * store them and raise m_needsLayout or m_needsItemImages. updateWorldTransform then redoes what
 * is flagged: label and stretched mesh first, item images next, list position last, and render
 * draws the box. The item buttons live in m_list, a scene object of its own that setOpen hands to
 * the notifier renderer. While the list is open the box takes the pointer events and passes them
 * to the item under the pointer, and a chosen item comes back through itemChosen.
 */
#include "ngl/widgets/NGLCombobox.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLPlatformObject.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/imaging/NFont.h"
#include "ngl/widgets/NGLWidgetSupport.h"

using namespace nglwidgets;

namespace {

// Floats per mesh vertex: x, y, z and then the texture coordinates u, v.
constexpr uint32_t kVertexFloats = 5;
constexpr uint32_t kTruncateTail = 4;

} // namespace

// Replaces whatever the caller's pointer held. The object is made first and initialised second, so
// the pointer is already set while initialisation runs.
void NGLCombobox::create(NSmartPtr<NGLCombobox>& combobox, NGLRenderManager* renderManager)
{
    combobox = nMake<NGLCombobox>();
    combobox->initWithRenderManager(renderManager);
}

NGLCombobox::~NGLCombobox()
{
    // An open list may outlive the box in the notifier: its items must not call back into it.
    for (uint64_t i = 0; i < itemButtonCount(); ++i) {
        itemAt(i)->m_releaseInsideHandlers.removeTarget(this);
        itemAt(i)->m_releaseOutsideHandlers.removeTarget(this);
    }
    m_selectionHandlers.removeAll();
    m_list = nullptr;
    m_hoveredItem = nullptr;
    m_highlightColor = nullptr;
    m_listColor = nullptr;
    m_items = nullptr;
    m_label = nullptr;
}

// The null checks let this run again without losing the label or the list with its buttons. It
// must run before items are applied or the box is updated, since rebuildItems uses m_list and
// updateWorldTransform uses m_label unchecked.
void NGLCombobox::attachToRenderManager(NGLRenderManager* renderManager)
{
    NGLButton::attachToRenderManager(renderManager);
    if (m_label == nullptr) {
        NGLTextLabel::create(m_label, renderManager);
        m_label->applyFont(NFont::defaultBoldFont(12));
        m_label->applyAlignment(0);
        m_label->applyLineBreakMode(kTruncateTail);
        addChildNow(m_label);
    }
    // The list is not added as a child of the box. It belongs to the notifier renderer while open,
    // so placeList has to give it the box's position.
    if (m_list == nullptr) {
        m_list = nMake<NGLSceneObject>();
        m_list->attachToRenderManager(renderManager);
    }
}

// ---- Properties

bool NGLCombobox::setProperty(NObject* value, uint32_t key)
{
    // A value that is not a number counts as closed for the open key and as index 0 for the
    // selection key.
    switch (key) {
    case kOpenKey: {
        NNumber* number = as<NNumber>(value);
        applyOpen(number != nullptr && number->boolValue());
        return true;
    }
    case kSelectedIndexKey: {
        NNumber* number = as<NNumber>(value);
        applySelectedIndex(number != nullptr ? number->intValue() : 0);
        return true;
    }
    case kItemsKey:
        // Anything but an array leaves m_items null, which rebuildItems treats as an empty list.
        m_items = as<NArray>(value);
        rebuildItems();
        return true;
    default:
        return NGLButton::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLCombobox::getProperty(uint32_t key)
{
    switch (key) {
    case kItemsKey:
        return NSmartPtr<NObject>(m_items.get());
    case kSelectedIndexKey:
        // These are the applied values. The public getters ask the render manager instead when
        // there is one.
        return NNumber::numberWithInt(m_selectedIndex);
    case kOpenKey:
        return NNumber::numberWithBool(m_isOpen);
    default:
        return NGLButton::getProperty(key);
    }
}

void NGLCombobox::setItems(NArray* items)
{
    request(items, kItemsKey);
}

NSmartPtr<NArray> NGLCombobox::currentItems()
{
    if (m_renderManager == nullptr)
        return m_items;
    return m_renderManager->currentArrayValue(this, kItemsKey);
}

void NGLCombobox::setSelectedIndex(int32_t index)
{
    // No range check happens here; applySelectedIndex drops an index that has no button. Items
    // therefore have to be applied before the index: index 2 applied while there are no buttons is
    // ignored.
    request(NNumber::numberWithInt(index), kSelectedIndexKey);
}

int32_t NGLCombobox::currentSelectedIndex()
{
    if (m_renderManager == nullptr)
        return m_selectedIndex;
    NSmartPtr<NNumber> number = m_renderManager->currentNumberValue(this, kSelectedIndexKey);
    return number != nullptr ? number->intValue() : 0;
}

// Opening has two halves. The property switches the buttons' visibility through applyOpen, and
// adding the list to the notifier gets it drawn. Without a notifier only the property changes.
void NGLCombobox::setOpen(bool open)
{
    request(NNumber::numberWithBool(open), kOpenKey);
    NGLNotifierRenderer* notifier = m_renderManager != nullptr ? m_renderManager->notifierRenderer() : nullptr;
    if (notifier == nullptr)
        return;
    if (open)
        notifier->addChild(m_list);
    else
        notifier->removeChild(m_list);
}

bool NGLCombobox::isOpen()
{
    return currentBool(kOpenKey);
}

uint64_t NGLCombobox::itemButtonCount() const
{
    return m_list != nullptr ? m_list->children()->count() : 0;
}

// The index must be below itemButtonCount. That count is 0 while m_list is null, so loops bounded
// by it never reach the unchecked access here.
NGLButton* NGLCombobox::itemAt(uint64_t index) const
{
    return queryInterfaceAs<NGLButton>(m_list->children()->rawObjectAtIndex(index));
}

// Returns null when there are no items or the index is past the end, and callers treat null as no
// text. The pointer is borrowed from m_items, so it must not be kept across a change of items.
NString* NGLCombobox::itemText(uint64_t index) const
{
    if (m_items == nullptr || index >= m_items->count())
        return nullptr;
    return queryInterfaceAs<NString>(m_items->rawObjectAtIndex(index));
}

// With three buttons, 0 to 2 are taken, while -1 and 3 leave the earlier selection in place. The
// selection handlers do not run here; itemChosen alone calls them, so a selection set by code is
// silent.
void NGLCombobox::applySelectedIndex(int32_t index)
{
    if (index < 0 || uint64_t(index) >= itemButtonCount())
        return;
    m_selectedIndex = index;
    m_needsLayout = true;
}

void NGLCombobox::applyOpen(bool open)
{
    m_isOpen = open;
    for (uint64_t i = 0; i < itemButtonCount(); ++i)
        itemAt(i)->applyVisible(open);
    if (m_hoveredItem != nullptr) {
        // The local reference keeps the button alive while it handles the exit event. The event
        // resets its hovered state, so an item does not show its highlight when the list opens
        // next time.
        NSmartPtr<NGLButton> item = std::move(m_hoveredItem);
        item->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Exited, 0, 0));
    }
}

// Makes one hidden button for each entry. Images and frames are not set here, because they depend
// on the box size and label font; the flags leave that to the next updateWorldTransform.
void NGLCombobox::rebuildItems()
{
    m_list->removeAllChildrenNow();
    for (uint64_t i = 0; m_items != nullptr && i < m_items->count(); ++i) {
        NSmartPtr<NGLButton> item;
        NGLButton::create(item, m_renderManager);
        // The tag carries the position in the list back to itemChosen, which uses it as the
        // selected index.
        item->m_tag = int32_t(i);
        item->applyVisible(false);
        item->m_releaseInsideHandlers.add(this, &NGLCombobox::itemChosen);
        item->m_releaseOutsideHandlers.add(this, &NGLCombobox::itemReleasedOutside);
        m_list->addChildNow(item);
    }
    m_needsLayout = true;
    m_needsItemImages = true;
}

// ---- Invalidation

void NGLCombobox::invalidate()
{
    // Item images and frames are computed from the box size and scale, so a change of either
    // closes the list and has everything redone at the next update.
    applyOpen(false);
    m_needsLayout = true;
    m_needsItemImages = true;
}

void NGLCombobox::setContentScale(float scale)
{
    NGLButton::setContentScale(scale);
    invalidate();
}

void NGLCombobox::setTextScale(float scale)
{
    NGLButton::setTextScale(scale);
    invalidate();
}

// The base runs first so that the next layout reads the new frame. Applying a frame closes an open
// list even when the frame is the same as before.
void NGLCombobox::applyFrame(const NRect* frame)
{
    NGLButton::applyFrame(frame);
    invalidate();
}

// The mesh columns and the label's text area depend on the texture width, so a new image asks for
// a layout. If the sizes turn out equal, the layout keeps the existing mesh.
void NGLCombobox::applyNormalImage(NBitmap* bitmap, bool selectedSet)
{
    NGLButton::applyNormalImage(bitmap, selectedSet);
    m_needsLayout = true;
}

void NGLCombobox::applyPushedImage(NBitmap* bitmap, bool selectedSet)
{
    NGLButton::applyPushedImage(bitmap, selectedSet);
    m_needsLayout = true;
}

void NGLCombobox::applyDisabledImage(NBitmap* bitmap, bool selectedSet)
{
    NGLButton::applyDisabledImage(bitmap, selectedSet);
    m_needsLayout = true;
}

void NGLCombobox::applyHoveredImage(NBitmap* bitmap, bool selectedSet)
{
    NGLButton::applyHoveredImage(bitmap, selectedSet);
    m_needsLayout = true;
}

// ---- Layout and drawing (render side)

void NGLCombobox::layoutLabelAndMesh(double W, double H)
{
    // An index beyond a shorter item list shows no text.
    m_label->applyText(itemText(uint64_t(std::max(m_selectedIndex, 0))));
    NRect labelFrame { 0, 0, W, H };
    m_label->applyFrame(&labelFrame);
    NGLTexture* texture = this->texture();
    NIntSize pixels = texture != nullptr ? texture->size() : NIntSize {};
    double scale = m_contentScale > 0 ? double(m_contentScale) : 1.0;
    // Pixel widths become points here. With a 40 pixel texture, scale 2, split 0.5 and a box 100
    // by 30, t is 20 and x is 10, so the text is 80 wide between the caps. Text 14 high starts at
    // y 8.
    double t = double(pixels.width) / scale;
    double x = std::trunc(double(m_splitFraction) * double(pixels.width)) / scale;
    double h = m_label->textSize().height;
    m_label->applyTextRect({ x, (H - h) / 2, W - t, h });
    if (texture == nullptr)
        return;
    auto w = int64_t(W), hh = int64_t(H);
    // The mesh is rebuilt when the whole-number frame size or the texture size differs from the
    // last build, not at each layout.
    if (m_meshModel != nullptr && w == m_meshFrameWidth && hh == m_meshFrameHeight && pixels.width == m_meshTextureWidth
        && pixels.height == m_meshTextureHeight)
        return;
    m_meshFrameWidth = w;
    m_meshFrameHeight = hh;
    m_meshTextureWidth = pixels.width;
    m_meshTextureHeight = pixels.height;
    // Three columns: the caps keep their width and the middle stretches. For T 20, s 0.5 and a box
    // 100 wide, x runs 0, 10, 90, 100 and u runs 0, 0.5, 0.5, 1, so the middle repeats a single
    // column of the texture.
    float T = float(double(pixels.width) * double(m_imageScale) / scale);
    float s = m_splitFraction, fw = float(w), fh = float(hh);
    const float xs[4] = { 0, T * s, fw - T + T * s, fw };
    const float us[4] = { 0, s, s, 1 };
    float vertices[8 * kVertexFloats];
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 2; ++row) {
            // Vertices go column by column, bottom and top together, so column c owns vertices 2c
            // and 2c + 1. The index table below relies on this order.
            float* v = vertices + (column * 2 + row) * kVertexFloats;
            v[0] = xs[column];
            v[1] = row == 0 ? 0 : fh;
            v[2] = 0;
            v[3] = us[column];
            v[4] = row == 0 ? 1.0f : 0.0f;
        }
    }
    static const uint32_t indices[18] = { 0, 2, 3, 3, 1, 0, 2, 4, 5, 5, 3, 2, 4, 6, 7, 7, 5, 4 };
    NGLVertexFormat format = NGLVertexFormat::positionTexture(2);
    if (m_meshModel != nullptr)
        releaseOnRenderSide(m_meshModel);
    m_meshModel = NGLModel::create(&format, vertices, 8 * kVertexFloats, indices, 18, false);
    // If there is no state manager yet, the mesh stays without buffers and render prepares it.
    if (m_renderManager != nullptr && m_renderManager->stateManager() != nullptr)
        m_meshModel->prepare(m_renderManager->stateManager());
}

// Works in pixels, unlike the layout, which works in points. All items get one width: the box, or
// the widest text plus the normal image's width. A box 100 wide at scale 2 gives 200; a text of
// 180 with a 40 pixel image raises it to 220.
void NGLCombobox::paintItemImages(double W, double H)
{
    NSmartPtr<NFont> font(m_label->scaledFont() != nullptr ? m_label->scaledFont() : m_label->font());
    double scale = m_contentScale > 0 ? double(m_contentScale) : 1.0;
    NBitmap* normal = storedImage(kNormal, false);
    double imageWidth = normal != nullptr ? double(normal->size().width) : 0;
    double listWidth = W * scale;
    for (uint64_t i = 0; i < itemButtonCount(); ++i) {
        NString* text = itemText(i);
        double textWidth
            = text != nullptr && m_renderManager != nullptr ? m_renderManager->measureText(text, font).width : 0;
        listWidth = std::max(listWidth, textWidth + imageWidth);
    }
    auto bw = int64_t(std::trunc(listWidth)), bh = int64_t(std::trunc(H * scale));
    if (bw <= 0 || bh <= 0)
        return;
    NGLTexture* texture = this->texture();
    double textureWidth = texture != nullptr ? double(texture->size().width) : 0;
    double capHeight = font != nullptr ? double(font->capHeight()) : 0;
    // The left edge is the same split position the label uses, so list texts line up with the text
    // in the box. Vertically the capital height is centred: 60 high with capitals of 17 starts at
    // 21.
    NRect textRect { std::trunc(double(m_splitFraction) * textureWidth), std::trunc((double(bh) - capHeight) / 2),
        double(bw), double(bh) };
    NSmartPtr<NColor> black = NColor::colorWithRGBA(0, 0, 0, 255);
    uint64_t count = itemButtonCount();
    for (uint64_t i = 0; i < count; ++i) {
        // Each image gets a bitmap of its own, so no texture ever shares pixels that are painted over.
        auto paint = [&](NColor* background, NColor* textColor) {
            NSmartPtr<NBitmap> bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
            if (bitmap == nullptr)
                return bitmap;
            bitmap->lock();
            bitmap->setSize(bw, bh);
            NSmartPtr<NBitmapCanvas> canvas = NBitmapCanvas::create(bitmap);
            canvas->clear(background);
            canvas->setTextColor(textColor);
            if (NString* text = itemText(i))
                canvas->drawTextInRect(text, font, 0, 0, textRect);
            canvas->setStrokeColor(black);
            canvas->setLineWidth(1.0f);
            float w = float(bw), h = float(bh);
            // Half-pixel positions make a line of width 1 fill exactly one pixel column. The sides
            // run past both ends so that they join between stacked items, and only the first and
            // last item close the frame.
            canvas->drawLine(0.5f, -1.5f, 0.5f, h + 0.5f);
            canvas->drawLine(w - 0.5f, -1.5f, w - 0.5f, h + 0.5f);
            if (i == 0)
                canvas->drawLine(0.5f, 0.5f, w - 0.5f, 0.5f);
            if (i + 1 == count)
                canvas->drawLine(0.5f, h - 0.5f, w - 0.5f, h - 0.5f);
            // The canvas is let go while the bitmap is still locked, so it cannot draw into the
            // pixels after the unlock.
            canvas = nullptr;
            bitmap->unlock();
            return bitmap;
        };
        NGLButton* item = itemAt(i);
        NColor* labelColor = m_label->textColor();
        item->applyNormalImage(paint(m_listColor, labelColor), false);
        // The pushed and hovered states look alike and share this bitmap: the highlight colour
        // behind, the list colour for the text.
        NSmartPtr<NBitmap> highlighted = paint(m_highlightColor, m_listColor);
        item->applyPushedImage(highlighted, false);
        item->applyHoveredImage(highlighted, false);
        // Frames are in points relative to the box origin, stacked downwards: for H 30 the first
        // item is at -30, directly below the box, and the second at -60.
        NRect placed { 0, std::trunc(-double(i + 1) * H), std::trunc(double(bw) / scale), std::trunc(H) };
        item->applyFrame(&placed);
    }
}

void NGLCombobox::placeList(const NPoint& parentOffset)
{
    if (itemButtonCount() == 0)
        return;
    NRect f = frame();
    double x = f.x + parentOffset.x, y = f.y + parentOffset.y;
    NGLNotifierRenderer* notifier = m_renderManager != nullptr ? m_renderManager->notifierRenderer() : nullptr;
    if (notifier != nullptr) {
        NRect view = notifier->viewFrame();
        // The items share one width, so the first stands for the list. With a view ending at 800,
        // a box at 700 and items 110 wide, the list moves left by 10 to 690.
        double overrun = x + itemAt(0)->frame().width - (view.x + view.width);
        if (overrun > 0)
            x -= overrun;
    }
    m_list->m_localMatrix = NGLMatrix4::translation(float(x), float(y), 0);
}

// A box without area returns early and keeps its flags, so the work is done once it has a size.
// The images come before placeList, because painting sets the item width that placeList reads.
NGLMatrix4 NGLCombobox::updateWorldTransform(const NGLPrepareInfo* info)
{
    NRect f = frame();
    if (f.width == 0 || f.height == 0)
        return info->parentWorld;
    // A label that needs redrawing may have a new font or colour, and the item images are painted
    // with both.
    if (m_label->needsRedraw()) {
        m_needsLayout = true;
        m_needsItemImages = true;
    }
    double W = std::trunc(f.width), H = std::trunc(f.height);
    if (m_needsLayout) {
        layoutLabelAndMesh(W, H);
        m_needsLayout = false;
    }
    if (m_items != nullptr && m_items->count() > 0 && m_needsItemImages && itemButtonCount() > 0) {
        paintItemImages(W, H);
        m_needsItemImages = false;
    }
    placeList(info->offset);
    return NGLButton::updateWorldTransform(info);
}

void NGLCombobox::render(const NGLRenderInfo* info)
{
    NGLTexture* texture = this->texture();
    NGLEffect* effect = this->effect();
    NGLModel* model = m_meshModel;
    if (!isVisibleNow() || texture == nullptr || effect == nullptr || model == nullptr)
        return;
    if (model->vertexBuffer() == nullptr && m_renderManager != nullptr && m_renderManager->stateManager() != nullptr)
        model->prepare(m_renderManager->stateManager());
    // The mesh starts at 0, 0, so this matrix carries the box's position, measured from the
    // viewport origin.
    NGLMatrix4 placement = NGLMatrix4::translation(
        float(m_bounds.x + m_offset.x - m_viewportOrigin.x), float(m_bounds.y + m_offset.y - m_viewportOrigin.y), 0);
    NGLMatrix4 mvp = NGLMatrix4::multiply(
        NGLMatrix4::multiply(info->adjustment, m_projectionMatrix), NGLMatrix4::multiply(m_worldMatrix, placement));
    // Size of one pixel as a fraction of the box: 100 points at scale 2 give 0.005.
    const float pixelSize[2]
        = { 1.0f / (float(m_bounds.width) * m_contentScale), 1.0f / (float(m_bounds.height) * m_contentScale) };
    drawTexturedModel(effect, model, texture, mvp, m_alpha, pixelSize);
}

// ---- Opening and choosing

void NGLCombobox::performClick()
{
    // Handlers run inside this call and may drop the last outside reference to the box.
    NSmartPtr<NGLCombobox> keep(this);
    NGLButton::performClick();
    // Read after the base call, so a click handler that opens or closes the box has its say before
    // the toggle.
    if (isOpen()) {
        setOpen(false);
        if (m_renderManager != nullptr && m_renderManager->mouseCapture().get() == this)
            m_renderManager->setHoveredObject(nullptr);
    } else {
        setOpen(true);
        // The button's release code gives up the capture before it calls this method. The box
        // takes it again so that events outside its frame still reach it and can be passed to the
        // items.
        if (m_renderManager != nullptr)
            m_renderManager->setHoveredObject(this);
    }
}

// The items of an open list count as part of the box. Code that means the box alone calls
// NGLButton::hitTestMouse, as mouseEvent does when it decides on closing.
bool NGLCombobox::hitTestMouse(NGLMouseEvent* event)
{
    if (NGLButton::hitTestMouse(event))
        return true;
    if (!m_isOpen)
        return false;
    for (uint64_t i = 0; i < itemButtonCount(); ++i) {
        if (itemAt(i)->hitTestMouse(event))
            return true;
    }
    return false;
}

bool NGLCombobox::hitTestTablet(NGLTabletEvent* event)
{
    if (NGLButton::hitTestTablet(event))
        return true;
    if (!m_isOpen)
        return false;
    for (uint64_t i = 0; i < itemButtonCount(); ++i) {
        if (itemAt(i)->hitTestTablet(event))
            return true;
    }
    return false;
}

// Turns pointer moves into hover events for the items. The old item is left before the new one is
// entered, so two items are not highlighted at once.
void NGLCombobox::hoverItem(NGLButton* item, const NPoint& at)
{
    bool same = m_hoveredItem.get() == item;
    if (!same && m_hoveredItem != nullptr)
        m_hoveredItem->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Exited, at.x, at.y));
    item->handleEvent(NGLHoverEvent::create(same ? NGLHoverEvent::MovedInside : NGLHoverEvent::Entered, at.x, at.y));
    m_hoveredItem = item;
}

void NGLCombobox::mouseEvent(NGLMouseEvent* event)
{
    NSmartPtr<NGLCombobox> keep(this);
    if (m_isOpen) {
        for (uint64_t i = 0; i < itemButtonCount(); ++i) {
            // The item is held because choosing it runs handlers that may rebuild the list.
            NSmartPtr<NGLButton> item(itemAt(i));
            if (!item->hitTestMouse(event))
                continue;
            if (event->kind == NGLMouseEvent::Move)
                hoverItem(item, event->location);
            item->mouseEvent(event);
            return;
        }
        // Releasing button 1 outside both the items and the box closes the list. A release on the
        // box itself is left to the button code below, where a click toggles the list.
        bool release = event->kind == NGLMouseEvent::Button && event->button == 1 && !event->pressed;
        if (release && !NGLButton::hitTestMouse(event))
            setOpen(false);
    }
    NGLButton::mouseEvent(event);
}

void NGLCombobox::tabletEvent(NGLTabletEvent* event)
{
    NSmartPtr<NGLCombobox> keep(this);
    if (m_isOpen) {
        for (uint64_t i = 0; i < itemButtonCount(); ++i) {
            NSmartPtr<NGLButton> item(itemAt(i));
            if (!item->hitTestTablet(event))
                continue;
            if (event->isHovering())
                hoverItem(item, event->location());
            item->tabletEvent(event);
            return;
        }
        // m_tracking was set by the button code at an earlier pen event, so a press outside closes
        // the list at the event after the one that began it. A pen merely hovering outside leaves
        // it open.
        if (m_tracking && !NGLButton::hitTestTablet(event))
            setOpen(false);
    }
    NGLButton::tabletEvent(event);
}

void NGLCombobox::handleEvent(NGLHiLevelEvent* event)
{
    // The pointer leaving the view keeps the capture and the open list.
    if (queryInterfaceAs<NGLMouseOverWindowEvent>(event) != nullptr)
        return;
    NGLButton::handleEvent(event);
}

// The index is set, the capture released and the list closed before the handlers run, so they see
// the finished state.
void NGLCombobox::itemChosen(NGLControl* item)
{
    NSmartPtr<NGLCombobox> keep(this);
    setSelectedIndex(item->m_tag);
    if (m_renderManager != nullptr)
        m_renderManager->setHoveredObject(nullptr);
    setOpen(false);
    m_selectionHandlers.invokeAll(this);
}

void NGLCombobox::itemReleasedOutside(NGLControl*)
{
    // A pressed item can take the capture for itself and gives it up on release. The box takes it
    // back so that the list, which stays open, keeps getting events. Forgetting the hovered item
    // makes the next move enter it afresh.
    if (m_renderManager != nullptr)
        m_renderManager->setHoveredObject(this);
    m_hoveredItem = nullptr;
}
