/*
 * Provides a slider that settles on evenly spaced positions, a variant with tick marks behind the
 * knob, and a progress bar drawn as one stretched mesh. Setters mostly post a request under a
 * property key, and setProperty stores the value in the field that layout and drawing use. Getters
 * ask the render manager for the current value and, where there is none, fall back to the field. A
 * drag passes through setValueWhileDragging, which frees the knob, and finishes in setValueAtEnd,
 * which rounds the value and snaps the knob again.
 */
#include "ngl/widgets/NGLSliders.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLPlatformObject.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/widgets/NGLWidgetSupport.h"

using namespace nglwidgets;

// ---- Discrete slider

void NGLDiscreteSlider::create(NSmartPtr<NGLDiscreteSlider>& slider, NGLRenderManager* renderManager)
{
    slider = nMake<NGLDiscreteSlider>();
    slider->initWithRenderManager(renderManager);
}

bool NGLDiscreteSlider::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    // A value that is not a number counts as zero positions. Snapping and index selection need at
    // least two, so this turns both off.
    case kNumberOfPositionsKey: {
        NNumber* number = as<NNumber>(value);
        applyNumberOfPositions(number != nullptr ? number->intValue() : 0);
        return true;
    }
    case kSnappedKey:
        m_snapped = boolOf(value);
        return true;
    default:
        return NGLSlider::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLDiscreteSlider::getProperty(uint32_t key)
{
    switch (key) {
    case kNumberOfPositionsKey:
        return NNumber::numberWithInt(m_numberOfPositions);
    case kSnappedKey:
        return NNumber::numberWithBool(m_snapped);
    default:
        return NGLSlider::getProperty(key);
    }
}

void NGLDiscreteSlider::applyNumberOfPositions(int32_t count)
{
    m_numberOfPositions = count;
}

int32_t NGLDiscreteSlider::numberOfPositions()
{
    if (m_renderManager == nullptr)
        return m_numberOfPositions;
    NSmartPtr<NNumber> number = m_renderManager->currentNumberValue(this, kNumberOfPositionsKey);
    return number != nullptr ? number->intValue() : 0;
}

void NGLDiscreteSlider::setNumberOfPositions(int32_t count)
{
    request(NNumber::numberWithInt(count), kNumberOfPositionsKey);
}

bool NGLDiscreteSlider::isSnapped()
{
    return currentBool(kSnappedKey);
}

void NGLDiscreteSlider::setSnapped(bool snapped)
{
    request(NNumber::numberWithBool(snapped), kSnappedKey);
}

void NGLDiscreteSlider::setValueWhileDragging(float value)
{
    if (numberOfPositions() < 2)
        return;
    // Snapping is switched off before the value moves, so that knobOrigin follows the finger's
    // value instead of jumping between positions.
    setSnapped(false);
    NGLSlider::setValueWhileDragging(value);
}

void NGLDiscreteSlider::setValueAtEnd(float value)
{
    int32_t n = numberOfPositions();
    if (n < 2)
        return;
    // n positions leave n - 1 gaps over the range 0 to 1. With five positions the step is 0.25, so
    // a drag released at 0.6 gives 2.4, rounds to 2 and settles at 0.5.
    float step = 1.0f / float(n - 1);
    value = step * std::round(value / step);
    setSnapped(true);
    NGLSlider::setValueAtEnd(value);
}

void NGLDiscreteSlider::selectFirst()
{
    if (numberOfPositions() >= 2)
        setValue(0);
}

void NGLDiscreteSlider::selectLast()
{
    if (numberOfPositions() >= 2)
        setValue(1);
}

void NGLDiscreteSlider::setSelectedIndex(int32_t index)
{
    int32_t n = numberOfPositions();
    // The index is clamped, not rejected: with five positions, index 3 gives 0.75 and index 7
    // becomes 4, which gives 1.
    if (n >= 2)
        setValue(float(std::clamp(index, 0, n - 1)) / float(n - 1));
}

int32_t NGLDiscreteSlider::selectedIndex()
{
    int32_t n = numberOfPositions();
    if (n < 2)
        return 0;
    float step = 1.0f / float(n - 1);
    // A step such as 1/3 is inexact in float, so the quotient can fall just short of a whole
    // number. Rounding still gives the right index where truncation could give the one before.
    return int32_t(std::round(value() / step));
}

// Does the same sum as selectedIndex from the stored fields, without asking the render manager for
// current values.
int32_t NGLDiscreteSlider::selectedIndexNow() const
{
    if (m_numberOfPositions < 2)
        return 0;
    float step = 1.0f / float(m_numberOfPositions - 1);
    return int32_t(std::round(valueNow() / step));
}

// Sets the value directly through applyValue, where setSelectedIndex goes through setValue.
void NGLDiscreteSlider::applySelectedIndex(int32_t index)
{
    int32_t n = m_numberOfPositions;
    if (n >= 2)
        applyValue(float(std::clamp(index, 0, n - 1)) / float(n - 1));
}

NPoint NGLDiscreteSlider::knobOrigin(const NSize& knobSize, float value)
{
    // The stored fields are read on the render side or when there is no manager; elsewhere the
    // current values are asked for, so count, snapping and width all come from the same side.
    bool renderSide = m_renderManager == nullptr || onRenderSide();
    bool snapped = renderSide ? m_snapped : isSnapped();
    int32_t n = renderSide ? m_numberOfPositions : numberOfPositions();
    if (!snapped || n < 2)
        return NGLSlider::knobOrigin(knobSize, value);
    double width = renderSide ? m_bounds.width : currentFrame().width;
    float step = 1.0f / float(n - 1);
    double index = std::round(value / step);
    double scale = m_contentScale > 0 ? double(m_contentScale) : 1.0;
    // The position is rounded in pixels and then turned back into points, so the knob starts on a
    // whole pixel. With width 205, knob 20, scale 2, five positions and index 1, 185 * 2 * 0.25 =
    // 92.5 rounds to 93 and gives 46.5 points.
    return { std::round((width - knobSize.width) * scale * double(step) * index) / scale, 0 };
}

// ---- Tick layer

double NGLSliderTicks::tickX(int32_t i, int32_t n, double w, float scale, double kw, float lw)
{
    // Here w is in pixels and kw in points. The first tick lies half a knob in, under the knob's
    // centre, and an odd line width adds half a pixel so that the stroke covers whole pixels. For
    // w 400, scale 2, kw 20, lw 1 and five ticks, tick 0 is at 20.5, tick 1 at 110.5 and tick 4 at
    // 380.5.
    double x = (int64_t(std::trunc(lw)) % 2 != 0 ? 0.5 : 0.0) + std::trunc(double(scale) * kw * 0.5);
    // One position has no spacing: its tick stays at the knob's centre on the left.
    if (n > 1)
        x += std::round((w - double(scale) * kw) * double(i) / double(n - 1));
    return x;
}

void NGLSliderTicks::drawContent(const NRect*, NBitmapCanvas* canvas)
{
    // The layer holds no tick settings of its own; it reads them from its parent at drawing time,
    // and under another kind of parent it draws nothing.
    auto* slider = queryInterfaceAs<NGLTickedSlider>(parent());
    if (slider == nullptr || canvas == nullptr || canvas->bitmap() == nullptr)
        return;
    float scale = slider->m_contentScale;
    float lw = scale * slider->tickWidthNow();
    double kw = slider->knob() != nullptr ? double(slider->knob()->bitmapSizeInPoints().width) : 0;
    NIntSize size = canvas->bitmap()->size();
    NColor transparent(0);
    // The strokes only add to the bitmap, so whatever it holds has to be cleared first.
    canvas->clear(&transparent);
    canvas->setLineWidth(lw);
    canvas->setStrokeColor(slider->tickColorNow());
    int32_t n = slider->numberOfPositionsNow();
    for (int32_t i = 0; i < n; ++i) {
        auto x = float(tickX(i, n, double(size.width), scale, kw, lw));
        // The line starts one pixel outside the bitmap so that the stroke crosses its full height.
        canvas->drawLine(x, -1, x, float(size.height));
    }
}

// ---- Ticked slider

void NGLTickedSlider::create(NSmartPtr<NGLTickedSlider>& slider, NGLRenderManager* renderManager)
{
    slider = nMake<NGLTickedSlider>();
    slider->initWithRenderManager(renderManager);
}

void NGLTickedSlider::initWithRenderManager(NGLRenderManager* renderManager)
{
    // The ticks come before the knob among the children, so the knob is drawn over them.
    NGLSceneObject::attachToRenderManager(renderManager);
    m_ticks = nMake<NGLSliderTicks>();
    m_ticks->initWithRenderManager(renderManager);
    addChildNow(m_ticks);
    NGLDiscreteSlider::initWithRenderManager(renderManager);
}

bool NGLTickedSlider::setProperty(NObject* value, uint32_t key)
{
    // Answers whether the field really changed, so equal values cause no redraw or layout. A value
    // that is not a number resets a positive field to 0 but leaves a negative one, such as an
    // offset of -3, alone.
    auto changeFloat = [&](float& field) {
        NNumber* number = as<NNumber>(value);
        float next = number != nullptr ? number->floatValue() : (field > 0 ? 0.0f : field);
        if (next == field)
            return false;
        field = next;
        return true;
    };
    switch (key) {
    case kTickColorKey: {
        if (m_ticks == nullptr)
            return true;
        NColor* color = as<NColor>(value);
        // Colours are compared by object, not by components, so another object of the same colour
        // still causes a redraw.
        if (color == m_tickColor.get())
            return true;
        m_tickColor = color;
        m_ticks->markForRedraw();
        return true;
    }
    case kTickWidthKey:
    case kTickHeightKey:
        // Width alters only the drawing, while height also alters the layer's frame.
        if (m_ticks != nullptr && changeFloat(key == kTickWidthKey ? m_tickWidth : m_tickHeight)) {
            m_ticks->markForRedraw();
            if (key == kTickHeightKey)
                layoutTicks();
        }
        return true;
    case kTickOffsetKey:
        // The offset merely moves the layer, so its content needs no redraw.
        if (m_ticks != nullptr && changeFloat(m_tickOffset))
            layoutTicks();
        return true;
    default:
        return NGLDiscreteSlider::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLTickedSlider::getProperty(uint32_t key)
{
    switch (key) {
    case kTickColorKey:
        return NSmartPtr<NObject>(m_tickColor.get());
    case kTickWidthKey:
        return NNumber::numberWithFloat(m_tickWidth);
    case kTickHeightKey:
        return NNumber::numberWithFloat(m_tickHeight);
    case kTickOffsetKey:
        return NNumber::numberWithFloat(m_tickOffset);
    default:
        return NGLDiscreteSlider::getProperty(key);
    }
}

void NGLTickedSlider::layoutTicks()
{
    if (m_ticks == nullptr || knob() == nullptr || knob()->storedBitmap() == nullptr || texture() == nullptr)
        return;
    // The layer ends m_tickOffset short of the frame's height: height 30, tick height 6 and offset
    // 4 put it at y 20.
    NRect frame { 0, m_bounds.height - double(m_tickHeight) - double(m_tickOffset), m_bounds.width,
        double(m_tickHeight) };
    m_ticks->applyFrame(&frame);
}

void NGLTickedSlider::applyFrame(const NRect* frame)
{
    // The base has to take the frame first, because layoutTicks reads m_bounds.
    NGLDiscreteSlider::applyFrame(frame);
    layoutTicks();
}

void NGLTickedSlider::applyAlpha(float alpha)
{
    NGLDiscreteSlider::applyAlpha(alpha);
    // The tick layer has an alpha of its own, so the slider's must be handed on for both to fade
    // together.
    if (m_ticks != nullptr)
        m_ticks->applyAlpha(alpha);
}

void NGLTickedSlider::applyNumberOfPositions(int32_t count)
{
    NGLDiscreteSlider::applyNumberOfPositions(count);
    // The count changes where the ticks are drawn, not the layer's frame, so a redraw is enough.
    if (m_ticks != nullptr)
        m_ticks->markForRedraw();
}

NSmartPtr<NColor> NGLTickedSlider::tickColor()
{
    if (m_renderManager == nullptr)
        return m_tickColor;
    return m_renderManager->currentColorValue(this, kTickColorKey);
}

void NGLTickedSlider::setTickColor(NColor* color)
{
    request(color, kTickColorKey);
}

float NGLTickedSlider::currentFloat(uint32_t key)
{
    if (m_renderManager == nullptr)
        return floatOf(getProperty(key));
    return floatOf(m_renderManager->currentNumberValue(this, key));
}

float NGLTickedSlider::tickWidth()
{
    return currentFloat(kTickWidthKey);
}

void NGLTickedSlider::setTickWidth(float width)
{
    request(NNumber::numberWithFloat(width), kTickWidthKey);
}

float NGLTickedSlider::tickHeight()
{
    return currentFloat(kTickHeightKey);
}

void NGLTickedSlider::setTickHeight(float height)
{
    request(NNumber::numberWithFloat(height), kTickHeightKey);
}

float NGLTickedSlider::tickOffset()
{
    return currentFloat(kTickOffsetKey);
}

void NGLTickedSlider::setTickOffset(float offset)
{
    request(NNumber::numberWithFloat(offset), kTickOffsetKey);
}

// ---- Progress bar

void NGLProgressBar::create(NSmartPtr<NGLProgressBar>& bar, NGLRenderManager* renderManager)
{
    bar = nMake<NGLProgressBar>();
    bar->initWithRenderManager(renderManager);
}

void NGLProgressBar::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLSceneObject::attachToRenderManager(renderManager);
    setEffectType(kTexturedPremultipliedEffect);
    // The mesh has two rows of eight vertices, and 24 indices make four quads: left cap, part
    // before the split, part after it and right cap. The vertices start at zero and are filled in
    // by updateWorldTransform.
    uint32_t indices[24];
    twoRowQuadIndices(indices);
    const float vertices[16 * kVertexFloats] = {};
    NGLVertexFormat format = dynamicMeshFormat();
    m_barModel = NGLModel::create(&format, vertices, 16 * kVertexFloats, indices, 24, false);
    m_textureSplit = { 0.42f, 0.42f, 0.58f, 0.58f };
}

bool NGLProgressBar::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kProgressKey:
        m_progress = floatOf(value);
        return true;
    case kReversedKey:
        m_reversed = boolOf(value);
        return true;
    default:
        return NGLBar::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLProgressBar::getProperty(uint32_t key)
{
    switch (key) {
    case kProgressKey:
        return NNumber::numberWithFloat(m_progress);
    case kReversedKey:
        return NNumber::numberWithBool(m_reversed);
    default:
        return NGLBar::getProperty(key);
    }
}

void NGLProgressBar::applyFrame(const NRect* frame)
{
    // Calls NGLControl directly, past NGLBar. The mesh is built from m_bounds during the transform
    // update, so nothing more has to be prepared here.
    NGLControl::applyFrame(frame);
}

void NGLProgressBar::buildMesh(float* out, double textureWidth) const
{
    auto [s0, s1, s2, s3] = m_textureSplit;
    double scale = m_contentScale > 0 ? double(m_contentScale) : 1.0;
    double T = textureWidth / scale;
    double W = std::trunc(m_bounds.width);
    // The split fractions stay single precision: 1 - s3 is taken in float before it scales T.
    double L = std::trunc(T * double(s0));
    double R = std::trunc(T * double(1.0f - s3));
    double I = W - (L + R);
    double f = m_reversed ? 1.0 - double(m_progress) : double(m_progress);
    double B = std::trunc(L + I * f);
    float c = (s1 + s2) / 2;
    // One point of the texture's width as a texture coordinate, or zero for an empty texture to
    // avoid dividing by zero.
    float e = T > 0 ? float(1.0 / T) : 0.0f;
    // Inner positions appear twice because neighbouring quads may need different texture
    // coordinates at the same x. At B the left quad ends at c - e and the right one starts at c +
    // e, which keeps both off the middle of the texture, where its halves meet.
    const double xs[8] = { 0, L, L, B, B, W - R, W - R, W };
    const float us[8] = { 0, s0, s1, c - e, c + e, s2, s3, 1.0f };
    auto top = float(std::trunc(m_bounds.height));
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 8; ++i) {
            float* v = out + (row * 8 + i) * kVertexFloats;
            v[0] = float(xs[i]);
            v[1] = row == 0 ? 0 : top;
            v[2] = 0;
            v[3] = us[i];
            v[4] = float(row);
        }
    }
}

NGLMatrix4 NGLProgressBar::updateWorldTransform(const NGLPrepareInfo* info)
{
    NGLMatrix4 world = spriteWorldTransform(info);
    NGLTexture* texture = this->texture();
    if (!isVisibleNow() || texture == nullptr || m_barModel == nullptr || effect() == nullptr)
        return world;
    // render passes this placement to drawMesh, so the transform update has to run before it in a
    // frame.
    m_placement = NGLMatrix4::translation(float(m_bounds.x + info->offset.x), float(m_bounds.y + info->offset.y), 0);
    m_meshMatrix = NGLMatrix4::multiply(world, m_placement);
    if (!m_vertical) {
        float vertices[16 * kVertexFloats];
        buildMesh(vertices, double(texture->size().width));
        // The mesh is rebuilt on each visible update, so changes to progress, frame or texture
        // need no dirty flag.
        m_barModel->setVertices(vertices, 16 * kVertexFloats, false);
        uploadMesh();
    }
    return world;
}

void NGLProgressBar::render(const NGLRenderInfo* info)
{
    drawMesh(info, m_placement);
}

void NGLProgressBar::setProgress(float progress)
{
    // Clamping takes place before the request; setProperty stores what it receives.
    request(NNumber::numberWithDouble(double(std::clamp(progress, 0.0f, 1.0f))), kProgressKey);
}

// The target is not clamped, so it must already lie within 0 to 1 for the split to stay between
// the caps. Without a render manager the bar jumps straight to it, and duration and delay have no
// effect.
void NGLProgressBar::animateProgress(float target, float duration, float delay)
{
    if (m_renderManager == nullptr) {
        m_progress = target;
        return;
    }
    // The animation starts from the current value, so a new one continues from there.
    m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(currentProgress()),
        NNumber::numberWithFloat(target), kProgressKey, false, false, duration, delay);
}

float NGLProgressBar::currentProgress()
{
    if (m_renderManager == nullptr)
        return m_progress;
    return floatOf(m_renderManager->currentNumberValue(this, kProgressKey));
}

float NGLProgressBar::scaledValue()
{
    return m_minimum + currentProgress() * (m_maximum - m_minimum);
}

void NGLProgressBar::setScaledValue(float value)
{
    // The inverse of scaledValue, for which the two limits must differ. With limits 10 and 30, a
    // value of 15 becomes 0.25, and 40 gives 1.5, which setProgress clamps to 1.
    setProgress((value - m_minimum) / (m_maximum - m_minimum));
}

void NGLProgressBar::setReversed(bool reversed)
{
    request(NNumber::numberWithBool(reversed), kReversedKey);
}

bool NGLProgressBar::isReversed()
{
    return currentBool(kReversedKey);
}
