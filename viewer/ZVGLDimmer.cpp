/*
 * Moves and draws a sliding dock, fills a frame with one premultiplied colour, and builds a
 * reconnect screen on top of that fill. The dock keeps a target and a current displacement:
 * setTargetDisplacement changes the first, updateWorldTransform moves the second towards it frame
 * by frame, and render draws at the second. The dimmer stores its colour already multiplied by
 * alpha and scales it again when drawing. The reconnect screen adds a spinner, an image and a
 * label as children, and layoutInRect has to run while it is visible to place them.
 */
#include "viewer/ZVGLDimmer.h"

#include <cmath>
#include <cstdlib>

#include "ngl/NGLModel.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "viewer/ZVGLDrawing.h"

namespace {

constexpr uint32_t kSolidFillEffect = 4;
constexpr uint32_t kUnitSquareFormat = 2;

// Lets a null value pass through as null, so that setProperty can take it as no colour.
template <class T> T* as(NObject* value)
{
    return value != nullptr ? queryInterfaceAs<T>(value) : nullptr;
}

// One axis of the dock's slide: towards the target by 4 sizes a second, snapping within 0.9 points.
bool stepAxis(double& current, double target, double size, double dt)
{
    double d = target - current;
    // Arrival is the only case that returns false, which lets the frames stop.
    if (std::fabs(d) <= 0.9) {
        current = target;
        return false;
    }
    // With size 100 and a frame of 0.016 seconds the step is 6.4 points. A zero dt moves nothing
    // beyond the snap above.
    double step = 4 * size * dt;
    // A step longer than the remaining distance lands on the target instead of overshooting and
    // swinging back. It still returns true, so one more frame follows and finds the axis at rest.
    current = std::fabs(d) <= step ? target : current + (d > 0 ? step : -step);
    return true;
}

} // namespace

// ---- Dock

void ZVGLDock::create(NSmartPtr<ZVGLDock>& dock, NGLRenderManager* renderManager)
{
    dock = nMake<ZVGLDock>();
    dock->initWithRenderManager(renderManager);
}

bool ZVGLDock::setTargetDisplacement(const NPoint& target)
{
    NIntSize size = currentBitmapSizeInPoints();
    // Keeps the sign: with limit 100, -130 becomes -100. Only whole points are compared, so a
    // fraction above the limit passes unchanged.
    auto clamp = [](double value, int64_t limit) {
        if (std::abs(int64_t(value)) > limit)
            return value < 0 ? -double(limit) : double(limit);
        return value;
    };
    m_targetDisplacement = { clamp(target.x, size.width), clamp(target.y, size.height) };
    // Tests the pull as given, before clamping. For a width of 100, a pull of 50 is not yet past
    // half, and 51 is.
    return std::abs(int64_t(target.x)) > size.width / 2 || std::abs(int64_t(target.y)) > size.height / 2;
}

NGLMatrix4 ZVGLDock::updateWorldTransform(const NGLPrepareInfo* info)
{
    // Without info the matrices of the last frame stay, and the zero dt below holds the slide
    // still.
    if (info != nullptr) {
        m_projectionMatrix = info->projection;
        m_worldMatrix = info->parentWorld;
    }
    NIntSize size = bitmapSizeInPoints();
    double dt = info != nullptr ? double(info->frameDelta) : 0;
    bool moving = stepAxis(m_displacement.x, m_targetDisplacement.x, double(size.width), dt);
    // The call stands before the "or" so that y is stepped even while x is moving; the other way
    // round, short-circuiting would hold y back until x had arrived.
    moving = stepAxis(m_displacement.y, m_targetDisplacement.y, double(size.height), dt) || moving;
    // The flag in the info is the way to ask for the next frame, hence the cast. Without it the
    // slide would halt after one step if nothing else caused a frame.
    if (moving && info != nullptr)
        const_cast<NGLPrepareInfo*>(info)->needsAnotherFrame = true;
    return m_worldMatrix;
}

void ZVGLDock::render(const NGLRenderInfo* info)
{
    ZVGLDrawParts parts;
    if (info == nullptr || !zvglTexturedParts(this, parts))
        return;
    // Less than one whole point on both axes counts as fully withdrawn, so 0.8 draws nothing.
    if (int64_t(m_displacement.x) == 0 && int64_t(m_displacement.y) == 0)
        return;
    const NGLBBox& b = m_bounds;
    // The displacement is rounded only for drawing; the field keeps its fraction, so slow steps
    // still add up.
    NGLMatrix4 placement = NGLMatrix4::scaleTranslation(float(b.width), float(b.height), 1.0f,
        float(b.x + std::round(m_displacement.x)), float(b.y + std::round(m_displacement.y)), 0.0f);
    parts.program->use(0);
    parts.effect->setMVPMatrix(NGLMatrix4::multiply(NGLMatrix4::multiply(info->adjustment, m_projectionMatrix),
        NGLMatrix4::multiply(m_worldMatrix, placement)));
    parts.effect->setAlpha(m_alpha);
    const float pixelSize[2] = { 1.0f / (float(b.width) * m_contentScale), 1.0f / (float(b.height) * m_contentScale) };
    parts.effect->setPixelSize(pixelSize);
    parts.effect->setTexture(parts.texture, 0);
    zvglDrawTriangles(parts.program, parts.vertices);
}

// ---- Dimmer

void ZVGLDimmer::create(NSmartPtr<ZVGLDimmer>& dimmer, NGLRenderManager* renderManager)
{
    dimmer = nMake<ZVGLDimmer>();
    dimmer->initWithRenderManager(renderManager);
}

void ZVGLDimmer::initWithRenderManager(NGLRenderManager* renderManager)
{
    // The fill has no texture, so a vertex format and the solid fill effect are all that is set up
    // for render.
    attachToRenderManager(renderManager);
    setVertexFormat(kUnitSquareFormat);
    setEffectType(kSolidFillEffect);
}

std::array<float, 4> ZVGLDimmer::premultiplied(const NColor* color)
{
    // All zeros is full transparency, so clearing the colour makes the fill invisible.
    if (color == nullptr)
        return {};
    uint32_t a = color->alpha();
    // 65025 is 255 times 255, which scales colour times alpha to the range 0 to 1. Red 200 with
    // alpha 128 gives 25600 / 65025, about 0.39, and the alpha itself about 0.50.
    return { float(color->red() * a) / 65025.0f, float(color->green() * a) / 65025.0f,
        float(color->blue() * a) / 65025.0f, float(a) / 255.0f };
}

bool ZVGLDimmer::setProperty(NObject* value, uint32_t key)
{
    if (key != kFillColorKey)
        return NGLSprite::setProperty(value, key);
    m_fillColor = premultiplied(as<NColor>(value));
    return true;
}

void ZVGLDimmer::setFillColor(NColor* color)
{
    // Without a manager there is nothing to queue the change with, so it takes effect at once.
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, color, kFillColorKey);
    else
        setFillColorNow(color);
}

void ZVGLDimmer::setFillColorNow(NColor* color)
{
    m_fillColor = premultiplied(color);
}

std::array<float, 4> ZVGLDimmer::drawnColor() const
{
    // A premultiplied colour fades only if all four components are scaled alike. Alpha 0.5 with
    // reduced opacity gives a factor of 0.35.
    float factor = m_alpha * (m_reducedOpacity ? kReducedOpacity : 1.0f);
    return { m_fillColor[0] * factor, m_fillColor[1] * factor, m_fillColor[2] * factor, m_fillColor[3] * factor };
}

void ZVGLDimmer::render(const NGLRenderInfo* info)
{
    NGLModel* model = this->model();
    NGLEffect* effect = this->effect();
    // Checked here and not through zvglTexturedParts, which would refuse a sprite without texture
    // content.
    if (info == nullptr || model == nullptr || effect == nullptr || model->vertexBuffer() == nullptr
        || effect->program() == nullptr)
        return;
    const NGLBBox& b = m_bounds;
    NGLMatrix4 placement = NGLMatrix4::scaleTranslation(float(b.width), float(b.height), 1.0f,
        float(b.x + m_offset.x - m_viewportOrigin.x), float(b.y + m_offset.y - m_viewportOrigin.y), 0.0f);
    NGLProgram* program = effect->program();
    program->use(0);
    effect->setMVPMatrix(NGLMatrix4::multiply(NGLMatrix4::multiply(info->adjustment, m_projectionMatrix),
        NGLMatrix4::multiply(m_worldMatrix, placement)));
    std::array<float, 4> color = drawnColor();
    effect->setColor(color.data());
    effect->setAlpha(m_alpha);
    zvglDrawTriangles(program, model->vertexBuffer());
}

void ZVGLDimmer::handleEvent(NGLHiLevelEvent* event)
{
    // When blocking, the event ends here and the base class does not get to handle it.
    if (!m_blocksEvents)
        NGLSprite::handleEvent(event);
}

// ---- Reconnect screen

void ZVGLReconnectScreen::create(NSmartPtr<ZVGLReconnectScreen>& screen, NGLRenderManager* renderManager)
{
    screen = nMake<ZVGLReconnectScreen>();
    screen->initWithRenderManager(renderManager);
}

void ZVGLReconnectScreen::initWithRenderManager(NGLRenderManager* renderManager)
{
    // Runs first because it attaches the manager and sets up the fill that the rest builds on.
    ZVGLDimmer::initWithRenderManager(renderManager);
    m_reducedOpacity = true;
    setFillColorNow(NColor::colorWithRGBA(48, 48, 48, 255));
    m_blocksEvents = true;
    ZVGLSpinner::create(m_spinner, renderManager);
    // Spinner and image both start hidden, and showing one is left to the owner. layoutInRect
    // places the spinner if it is visible and the image otherwise.
    m_spinner->applyVisible(false);
    addChildNow(m_spinner);
    NGLSprite::create(m_image, renderManager);
    m_image->applyVisible(false);
    addChildNow(m_image);
    NGLTextLabel::create(m_label, renderManager);
    m_label->applyFont(NFont::defaultFont(13));
    m_label->applyTextColor(NColor::colorWithRGBA(255, 255, 255, 255));
    addChildNow(m_label);
}

void ZVGLReconnectScreen::layoutInRect(const NRect& r)
{
    if (!isVisibleNow())
        return;
    NSize text = m_label->textSize();
    double tw = text.width, th = text.height;
    NGLSprite* graphic = m_spinner->isVisibleNow() ? static_cast<NGLSprite*>(m_spinner.get()) : m_image.get();
    // A graphic without a bitmap counts as 0 by 0, which leaves the label centred alone.
    NIntSize points = graphic->storedBitmap() != nullptr ? graphic->bitmapSizeInPoints() : NIntSize {};
    double gw = double(points.width), gh = double(points.height);
    // With y growing upwards, the label's height is added to lift the graphic above it. In a 400
    // by 300 rectangle at the origin, a 40 by 40 graphic and a 100 by 20 label put the graphic at
    // (180, 140) and the label at (150, 120), whose top edge at 140 meets the graphic.
    NRect graphicFrame { std::trunc(r.x + (r.width - gw) / 2), std::trunc(r.y + th + (r.height - gh - th) / 2), gw,
        gh };
    graphic->applyFrame(&graphicFrame);
    NRect labelFrame { std::trunc(r.x + (r.width - std::trunc(tw)) / 2),
        std::trunc(r.y + (r.height - gh - std::trunc(th)) / 2), std::trunc(tw), std::trunc(th) };
    m_label->applyFrame(&labelFrame);
    // The fill covers the notifier renderer's view frame, while the rectangle only centres the
    // contents; it serves as the frame when there is no such renderer.
    NRect view = m_renderManager != nullptr && m_renderManager->notifierRenderer() != nullptr
        ? m_renderManager->notifierRenderer()->viewFrame()
        : r;
    applyFrame(&view);
}
