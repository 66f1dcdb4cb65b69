/*
 * Keeps the values that a text label shows, paints them and measures the text. A setter wraps its
 * value in an object and passes it to request, which hands it to the render manager or, without
 * one, straight to setProperty. From there an apply method drops an unchanged value, or stores it
 * and asks for a redraw, and drawContent later paints from the stored fields. The current getters
 * read through the render manager instead, so they can answer before a change is applied. The
 * scaled font is derived from the font and two scales and has to be rebuilt when one of them
 * changes.
 */
#include "ngl/widgets/NGLTextLabel.h"

#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NBitmapCanvas.h"

namespace {

// The default face of the platform font class at 16 points; fontconfig resolves it on Linux.
NSmartPtr<NFont> defaultLabelFont()
{
    return NFont::defaultFont(16);
}

// Compares identity, not content: two separate colour objects with equal values count as different
// and cost one extra redraw.
bool sameOrBothNull(NObject* a, NObject* b)
{
    return a == b;
}

// Null passes straight through, so a request that clears a property reaches its apply method as
// null.
template <class T> T* as(NObject* value)
{
    return value != nullptr ? queryInterfaceAs<T>(value) : nullptr;
}

// Whether a scaled font still fits: the same face and traits, and a size within 0.1 of the wanted one.
// A font resized from a resolved face is named by its PostScript name, so faces compare by descriptor.
bool matchesScaledFont(NFont* scaled, NFont* font, float factor)
{
    // For a 16 point font and a factor of 2 the wanted size is 32, so 32.05 still fits and 32.2
    // does not.
    if (std::fabs(double(scaled->size()) - double(font->size()) * factor) >= 0.1)
        return false;
    const NFontDescriptor* a = scaled->descriptor();
    const NFontDescriptor* b = font->descriptor();
    if (a != nullptr && b != nullptr)
        return a->postScriptName == b->postScriptName && a->weight == b->weight && a->slant == b->slant;
    // Without both descriptors the render manager compares the fonts. The factor already holds
    // content scale times text scale, so the second scale is passed as 1.
    return NGLRenderManager::isSameScaledFont(scaled, font, factor, 1);
}

} // namespace

void NGLTextLabel::create(NSmartPtr<NGLTextLabel>& label, NGLRenderManager* renderManager)
{
    // The caller's pointer owns the label before set-up starts, so the label is already held while
    // initWithRenderManager runs.
    label = nMake<NGLTextLabel>();
    label->initWithRenderManager(renderManager);
}

// The scaled font is not built here. Until attaching or a font or scale change builds it,
// drawContent paints only the background and the text sizes come out as zero.
NGLTextLabel::NGLTextLabel()
    : m_font(defaultLabelFont())
    , m_textColor(NColor::colorWithRGBA(0, 0, 0, 255))
{
}

NGLTextLabel::~NGLTextLabel()
{
    m_backgroundColor = nullptr;
    m_backgroundBitmap = nullptr;
    m_textColor = nullptr;
    m_scaledFont = nullptr;
    m_font = nullptr;
    m_text = nullptr;
}

// ---- Render side

bool NGLTextLabel::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kTextKey:
        applyText(as<NString>(value));
        return true;
    case kFontKey:
        applyFont(as<NFont>(value));
        return true;
    case kTextColorKey:
        applyTextColor(as<NColor>(value));
        return true;
    case kAlignmentKey: {
        NNumber* number = as<NNumber>(value);
        // A missing number stores 0, which differs from the 2 a new label starts with, so clearing
        // the alignment does not restore the initial one.
        applyAlignment(number != nullptr ? uint32_t(number->intValue()) : 0);
        return true;
    }
    case kLineBreakModeKey: {
        NNumber* number = as<NNumber>(value);
        applyLineBreakMode(number != nullptr ? uint32_t(number->intValue()) : 0);
        return true;
    }
    case kBackgroundBitmapKey:
        applyBackgroundBitmap(as<NBitmap>(value));
        return true;
    case kBackgroundColorKey:
        applyBackgroundColor(as<NColor>(value));
        return true;
    case kTextRectKey: {
        NGLRectValue* rect = as<NGLRectValue>(value);
        // A missing rectangle becomes the all-zero one, which drawContent takes to mean the whole
        // label.
        applyTextRect(rect != nullptr ? rect->value() : NRect {});
        return true;
    }
    case kTextOptionKey: {
        NNumber* number = as<NNumber>(value);
        applyTextOption(number != nullptr && number->boolValue());
        return true;
    }
    default:
        // The scaled font is derived: a request of it goes to the layer, which ignores it.
        return NGLLayer::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLTextLabel::getProperty(uint32_t key)
{
    switch (key) {
    case kTextKey:
        return NSmartPtr<NObject>(m_text.get());
    case kFontKey:
        return NSmartPtr<NObject>(m_font.get());
    // The derived font can be read by key although setProperty does not accept it;
    // currentScaledFont relies on this.
    case kScaledFontKey:
        return NSmartPtr<NObject>(m_scaledFont.get());
    case kTextColorKey:
        return NSmartPtr<NObject>(m_textColor.get());
    case kAlignmentKey:
        return NNumber::numberWithInt(int32_t(m_alignment));
    case kLineBreakModeKey:
        return NNumber::numberWithInt(int32_t(m_lineBreakMode));
    case kBackgroundBitmapKey:
        return NSmartPtr<NObject>(m_backgroundBitmap.get());
    case kBackgroundColorKey:
        return NSmartPtr<NObject>(m_backgroundColor.get());
    case kTextRectKey:
        return NGLRectValue::create(m_textRect);
    case kTextOptionKey:
        return NNumber::numberWithBool(m_textOption);
    default:
        return NGLLayer::getProperty(key);
    }
}

void NGLTextLabel::attachToRenderManager(NGLRenderManager* renderManager)
{
    // The base class goes first so that the rebuild uses the scales in force once the label is
    // attached.
    NGLLayer::attachToRenderManager(renderManager);
    rebuildScaledFont();
}

void NGLTextLabel::applyContentScale(float scale)
{
    // The rebuild reads m_contentScale, so the base class must store the new scale first; in the
    // other order the font would keep the old size.
    NGLLayer::applyContentScale(scale);
    rebuildScaledFont();
}

void NGLTextLabel::applyTextScale(float scale)
{
    NGLLayer::applyTextScale(scale);
    rebuildScaledFont();
}

void NGLTextLabel::rebuildScaledFont()
{
    m_scaledFont = NGLRenderManager::scaledFont(m_font, m_contentScale, m_textScale);
}

void NGLTextLabel::applyText(NString* text)
{
    // Text is compared by content too, so a new string object with the same characters keeps the
    // old one and causes no repaint. Both null checks must come before isEqual.
    if (text == m_text.get() || (text != nullptr && m_text != nullptr && text->isEqual(m_text)))
        return;
    m_text = text;
    setNeedsRedrawNow();
}

void NGLTextLabel::applyFont(NFont* font)
{
    if (font == m_font.get())
        return;
    m_font = font;
    // Drawing and measuring use only the scaled font, so it must follow m_font at once or the
    // label would go on showing the old face.
    rebuildScaledFont();
    setNeedsRedrawNow();
}

void NGLTextLabel::applyTextColor(NColor* color)
{
    if (sameOrBothNull(color, m_textColor))
        return;
    m_textColor = color;
    setNeedsRedrawNow();
}

void NGLTextLabel::applyAlignment(uint32_t alignment)
{
    if (alignment == m_alignment)
        return;
    // The raw value is stored and mapped only when drawn. A change from 7 to 9 therefore still
    // repaints, though both are drawn as 0.
    m_alignment = alignment;
    setNeedsRedrawNow();
}

void NGLTextLabel::applyLineBreakMode(uint32_t mode)
{
    if (mode == m_lineBreakMode)
        return;
    m_lineBreakMode = mode;
    setNeedsRedrawNow();
}

void NGLTextLabel::applyBackgroundBitmap(NBitmap* bitmap)
{
    // Only the pointer is compared, so setting the same bitmap again after changing its pixels
    // asks for no redraw.
    if (sameOrBothNull(bitmap, m_backgroundBitmap))
        return;
    m_backgroundBitmap = bitmap;
    setNeedsRedrawNow();
}

void NGLTextLabel::applyBackgroundColor(NColor* color)
{
    if (sameOrBothNull(color, m_backgroundColor))
        return;
    m_backgroundColor = color;
    setNeedsRedrawNow();
}

void NGLTextLabel::applyTextRect(const NRect& rect)
{
    if (rect.x == m_textRect.x && rect.y == m_textRect.y && rect.width == m_textRect.width
        && rect.height == m_textRect.height)
        return;
    m_textRect = rect;
    setNeedsRedrawNow();
}

void NGLTextLabel::applyTextOption(bool option)
{
    if (option == m_textOption)
        return;
    m_textOption = option;
    setNeedsRedrawNow();
}

int32_t NGLTextLabel::drawnAlignment(uint32_t alignment)
{
    // Values 0 to 3 pass unchanged and larger ones become 0. A negative number from a request also
    // ends up as 0, because it turns into a huge unsigned value.
    return alignment <= 3 ? int32_t(alignment) : 0;
}

int32_t NGLTextLabel::drawnLineBreakMode(uint32_t mode)
{
    // Modes 0 to 5 pass unchanged, 6 and 7 become 4, and 8 or more becomes 2.
    if (mode <= 5)
        return int32_t(mode);
    return mode <= 7 ? 4 : 2;
}

void NGLTextLabel::drawContent(const NRect* pixelRect, NBitmapCanvas* canvas)
{
    if (canvas == nullptr || pixelRect == nullptr)
        return;
    float scale = m_contentScale;
    // All four fields must be zero to select the whole label; a rectangle with only x set is used
    // as given, with zero width. For bounds of 100 by 20 points at scale 2 the text area is 200 by
    // 40 pixels, starting at 0, 0 whatever the origin of the bounds.
    bool zero = m_textRect.x == 0 && m_textRect.y == 0 && m_textRect.width == 0 && m_textRect.height == 0;
    NRect textPixels = zero
        ? NRect { 0, 0, m_bounds.width * scale, m_bounds.height * scale }
        : NRect { m_textRect.x * scale, m_textRect.y * scale, m_textRect.width * scale, m_textRect.height * scale };
    // The background comes before the early return, so a label without text still shows it, and
    // before the text, which would otherwise be covered.
    paintBackground(canvas);
    if (m_text == nullptr || m_scaledFont == nullptr)
        return;
    // A label whose colour was dropped draws as a new one does, in opaque black.
    NSmartPtr<NColor> color = m_textColor != nullptr ? m_textColor : NColor::colorWithRGBA(0, 0, 0, 255);
    canvas->setTextColor(color);
    canvas->setTextOption(m_textOption);
    canvas->drawTextInRect(
        m_text, m_scaledFont, drawnAlignment(m_alignment), drawnLineBreakMode(m_lineBreakMode), textPixels);
}

void NGLTextLabel::paintBackground(NBitmapCanvas* canvas)
{
    NBitmap* target = canvas->bitmap();
    // A bitmap takes precedence, and the colour is then not painted even beneath it. The bitmap
    // being read or filled stays locked for the whole canvas call.
    if (m_backgroundBitmap != nullptr) {
        m_backgroundBitmap->lock();
        canvas->drawBitmap(m_backgroundBitmap, 0, 0);
        m_backgroundBitmap->unlock();
    } else if (target != nullptr) {
        NIntSize size = target->size();
        // Without a colour the fill still runs, with the value 0.
        uint32_t fill = m_backgroundColor != nullptr ? m_backgroundColor->value() : 0;
        target->lock();
        canvas->fillRectConverted(fill, { 0, 0, size.width, size.height });
        target->unlock();
    }
}

NSize NGLTextLabel::toPoints(const NSize& pixels, float contentScale)
{
    // A zero or negative scale counts as 1, which keeps the division defined.
    if (contentScale <= 0)
        contentScale = 1;
    // Rounding up keeps the text from being cut off: 101 pixels at scale 2 are 50.5 points and
    // give 51.
    return { std::ceil(pixels.width / contentScale), std::ceil(pixels.height / contentScale) };
}

NSize NGLTextLabel::textSize()
{
    if (m_text == nullptr || m_scaledFont == nullptr || m_renderManager == nullptr)
        return {};
    return toPoints(m_renderManager->measureText(m_text, m_scaledFont), m_contentScale);
}

NSize NGLTextLabel::textSizeInBox(const NSize& maximum)
{
    if (m_text == nullptr || m_scaledFont == nullptr || m_renderManager == nullptr)
        return {};
    // The font is in pixels, so the box must be too: a limit of 100 points at scale 2 is passed as
    // 200, and the result is converted back.
    NSize pixels = m_renderManager->measureTextInSize(m_text, m_scaledFont, drawnLineBreakMode(m_lineBreakMode),
        maximum.width * m_contentScale, maximum.height * m_contentScale);
    return toPoints(pixels, m_contentScale);
}

void NGLTextLabel::sizeToFitNow()
{
    NSize size = textSize();
    // Only the size changes and the origin stays. With no text the size is zero, so the frame
    // collapses.
    NRect frame { m_bounds.x, m_bounds.y, size.width, size.height };
    applyFrame(&frame);
}

// ---- User-interface side

void NGLTextLabel::request(NObject* value, uint32_t key)
{
    // Without a render manager the change takes effect before this returns; with one, the manager
    // decides when setProperty runs.
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, value, key);
    else
        setProperty(value, key);
}

void NGLTextLabel::setText(NString* text)
{
    request(text, kTextKey);
}

void NGLTextLabel::setFont(NFont* font)
{
    request(font, kFontKey);
}

void NGLTextLabel::setTextColor(NColor* color)
{
    request(color, kTextColorKey);
}

void NGLTextLabel::setAlignment(uint32_t alignment)
{
    // The cast to a signed number is undone by the cast in setProperty, so large unsigned values
    // survive the trip.
    request(NNumber::numberWithInt(int32_t(alignment)), kAlignmentKey);
}

void NGLTextLabel::setLineBreakMode(uint32_t mode)
{
    request(NNumber::numberWithInt(int32_t(mode)), kLineBreakModeKey);
}

void NGLTextLabel::setBackgroundBitmap(NBitmap* bitmap)
{
    request(bitmap, kBackgroundBitmapKey);
}

void NGLTextLabel::setBackgroundColor(NColor* color)
{
    request(color, kBackgroundColorKey);
}

void NGLTextLabel::setTextRect(const NRect& rect)
{
    request(NGLRectValue::create(rect), kTextRectKey);
}

void NGLTextLabel::setTextOption(bool option)
{
    request(NNumber::numberWithBool(option), kTextOptionKey);
}

void NGLTextLabel::sizeToFit()
{
    // Frame and text size are both read through pending changes, so calling setText and then
    // sizeToFit measures the new text even if it is not yet applied.
    NRect current = currentFrame();
    NSize size = currentTextSize();
    NRect frame { current.x, current.y, size.width, size.height };
    setFrame(&frame);
}

// Without a render manager nothing can be pending, so the stored property is the current one. In
// both cases the result may be null, and callers must check it.
template <class T> static NSmartPtr<T> currentOf(NGLTextLabel* label, uint32_t key)
{
    if (label->renderManager() == nullptr)
        return NSmartPtr<T>(as<T>(label->getProperty(key).get()));
    return label->renderManager()->currentValue<T>(label, key);
}

NSmartPtr<NString> NGLTextLabel::currentText()
{
    return currentOf<NString>(this, kTextKey);
}

NSmartPtr<NFont> NGLTextLabel::currentFont()
{
    return currentOf<NFont>(this, kFontKey);
}

NSmartPtr<NColor> NGLTextLabel::currentTextColor()
{
    return currentOf<NColor>(this, kTextColorKey);
}

uint32_t NGLTextLabel::currentNumber(uint32_t key, uint32_t stored)
{
    NSmartPtr<NNumber> number = currentOf<NNumber>(this, key);
    // The fallback covers a property with no number. The callers pass 0, the same value
    // setProperty stores for a missing number, so a pending clear reads as it will later be
    // stored.
    return number != nullptr ? uint32_t(number->intValue()) : stored;
}

uint32_t NGLTextLabel::currentAlignment()
{
    return currentNumber(kAlignmentKey, 0);
}

uint32_t NGLTextLabel::currentLineBreakMode()
{
    return currentNumber(kLineBreakModeKey, 0);
}

NSmartPtr<NBitmap> NGLTextLabel::currentBackgroundBitmap()
{
    return currentOf<NBitmap>(this, kBackgroundBitmapKey);
}

NSmartPtr<NColor> NGLTextLabel::currentBackgroundColor()
{
    return currentOf<NColor>(this, kBackgroundColorKey);
}

NRect NGLTextLabel::currentTextRect()
{
    NSmartPtr<NGLRectValue> rect = currentOf<NGLRectValue>(this, kTextRectKey);
    return rect != nullptr ? rect->value() : NRect {};
}

bool NGLTextLabel::currentTextOption()
{
    // The option travels as a boolean number, so it can share the integer reader; nonzero means
    // true.
    return currentNumber(kTextOptionKey, 0) != 0;
}

NSmartPtr<NFont> NGLTextLabel::currentScaledFont()
{
    NSmartPtr<NFont> font = currentFont();
    if (font == nullptr)
        return nullptr;
    NSmartPtr<NFont> scaled = currentOf<NFont>(this, kScaledFontKey);
    float content = contentScale();
    float text = textScale();
    // The stored scaled font can lag behind a pending font or scale. If it is 32 from a 16 point
    // font at scale 2 and a 20 point font is pending, the wanted size is 40, so a new font is
    // made. That font is only returned; m_scaledFont is left to the render side.
    if (scaled != nullptr && matchesScaledFont(scaled, font, content * text))
        return scaled;
    return NGLRenderManager::scaledFont(font, content, text);
}

NSize NGLTextLabel::currentTextSize()
{
    NSmartPtr<NString> text = currentText();
    NSmartPtr<NFont> font = currentScaledFont();
    if (text == nullptr || font == nullptr || m_renderManager == nullptr)
        return {};
    // The conversion uses contentScale() and not m_contentScale, because the font was sized with
    // the same current value; mixing the two would give wrong points while a scale change is
    // pending.
    return toPoints(m_renderManager->measureText(text, font), contentScale());
}

NSize NGLTextLabel::currentTextSizeInBox(const NSize& maximum)
{
    NSmartPtr<NString> text = currentText();
    NSmartPtr<NFont> font = currentScaledFont();
    if (text == nullptr || font == nullptr || m_renderManager == nullptr)
        return {};
    // One reading of the scale serves both the box and the conversion back, so the two cannot
    // disagree.
    float scale = contentScale();
    NSize pixels = m_renderManager->measureTextInSize(
        text, font, drawnLineBreakMode(currentLineBreakMode()), maximum.width * scale, maximum.height * scale);
    return toPoints(pixels, scale);
}
