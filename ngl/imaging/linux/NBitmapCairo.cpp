/*
 * Draws shapes, gradients and text with cairo and Pango into a 32-bit BGRA image surface that
 * setSize creates. Shape methods turn their arguments into path elements in a bottom-up space, and
 * replayPath feeds these to cairo, for plain shapes between beginShape and endShape, which set up
 * and undo the flip and the transform. Other methods record into m_path, which stays until it is
 * cleared or the bitmap is resized. Plain text goes through one cached Pango layout that layoutFor
 * resets for each use under npango::lock(); attributed text builds a layout of its own.
 */
#include "ngl/imaging/linux/NBitmapCairo.h"

#include <algorithm>
#include <cairo.h>
#include <climits>
#include <cmath>
#include <cstring>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NAttributedString.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NStringConversion.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/linux/NFontPango.h"
#include "ngl/imaging/linux/NPangoText.h"

N_REGISTER_CLASS(NBitmapCairo, NBitmapPlatform)

namespace {

constexpr double kPi = 3.14159265358979323846;

// Pango lengths are ints of 1/1024 pixel: larger maxima mean "no limit".
int pangoLength(double pixels)
{
    // 100.5 pixels become 102912 units. A negative length becomes 0, because Pango reads a
    // negative width as no width at all.
    double units = pixels * PANGO_SCALE;
    return units >= double(INT_MAX) ? INT_MAX : units <= 0 ? 0 : int(units);
}

double pixels(int units)
{
    return double(units) / PANGO_SCALE;
}

// Halves away from zero.
double roundHalfAway(double v)
{
    return std::round(v);
}

// A null font gives null, and both callers test the result before using it.
NFontPango* pangoFont(NFont* font)
{
    return font != nullptr ? queryInterfaceAs<NFontPango>(font) : nullptr;
}

} // namespace

// The Pango objects are released under the same lock that the text methods hold while using them.
// They may be null, as they are created on first use.
NBitmapCairo::~NBitmapCairo()
{
    releaseSurface();
    std::lock_guard<std::mutex> guard(npango::lock());
    if (m_layout != nullptr)
        g_object_unref(m_layout);
    if (m_layoutAttributes != nullptr)
        pango_attr_list_unref(m_layoutAttributes);
    if (m_pango != nullptr)
        g_object_unref(m_pango);
}

// Both pointers are nulled because the drawing methods take a null m_cairo or m_surface to mean
// that there is nothing to draw on. A second call does nothing.
void NBitmapCairo::releaseSurface()
{
    if (m_cairo != nullptr)
        cairo_destroy(m_cairo);
    if (m_surface != nullptr)
        cairo_surface_destroy(m_surface);
    m_cairo = nullptr;
    m_surface = nullptr;
}

// The format goes first, since setSize decides by it whether a surface can be made. Colours, path,
// transform and text state are not carried over, and a source without a surface gives an empty
// copy rather than null.
NSmartPtr<NObject> NBitmapCairo::copy() const
{
    auto other = nMake<NBitmapCairo>();
    other->setFormat(m_format);
    other->m_bottomUp = m_bottomUp;
    if (m_surface != nullptr && other->setSize(m_width, m_height) == kNResultOK) {
        // The flush completes pending drawing before the rows are read; the mark after the loop
        // tells cairo that the copy's pixels were written without it.
        cairo_surface_flush(m_surface);
        for (int64_t y = 0; y < m_height; ++y)
            std::memcpy(other->rowAddress(y), rowAddress(y), size_t(m_width * m_bytesPerPixel));
        cairo_surface_mark_dirty(other->m_surface);
    }
    return other;
}

// An existing surface is left as it is; the format decides what the next setSize does.
void NBitmapCairo::setFormat(int32_t format)
{
    m_format = format;
    m_bytesPerPixel = format == kNBitmapFormatRGB555 ? 2 : 4;
}

// Each call discards the old pixels, even when the size is unchanged. Members are cleared before
// the checks, so a failed call leaves a bitmap of size 0 without a surface. The text colour and
// the transform are not reset.
int32_t NBitmapCairo::setSize(int64_t width, int64_t height)
{
    releaseSurface();
    // Recorded points depend on the old height through m_height - y, so a path kept across a
    // resize would end up shifted.
    m_path.clear();
    m_fill = {};
    m_stroke = {};
    m_strokeWidth = 1;
    m_dash.clear();
    m_width = 0;
    m_height = 0;
    m_bytesPerRow = 0;
    if (width <= 0 || height <= 0 || width > kNBitmapMaxDimension || height > kNBitmapMaxDimension)
        return kNResultInvalidArguments;
    // cairo has no 5-5-5 nor 5-6-5 format, and its 32-bit one is BGRA in memory.
    if (m_format != kNBitmapFormatBGRA32) {
        if (m_format == kNBitmapFormatRGBA32)
            NDebugPrint("unsupported format\n");
        return kNResultFail;
    }
    // A new image surface is all zero: blank and transparent.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    // Rows are taken to be exactly width * 4 bytes apart, so a padded surface is refused. On
    // failure cairo returns an error surface rather than null, and that is destroyed like any
    // other.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_stride(surface) != width * 4) {
        cairo_surface_destroy(surface);
        return kNResultFail;
    }
    m_surface = surface;
    // The context takes its own reference to the surface, so releaseSurface has two references to
    // drop.
    m_cairo = cairo_create(surface);
    m_width = width;
    m_height = height;
    m_bytesPerRow = width * 4;
    return kNResultOK;
}

uint8_t* NBitmapCairo::data() const
{
    return m_surface != nullptr ? cairo_image_surface_get_data(m_surface) : nullptr;
}

// The pixels may have been written through data() while the bitmap was locked, so cairo must be
// told to discard anything it cached about them.
void NBitmapCairo::unlock()
{
    if (m_surface != nullptr)
        cairo_surface_mark_dirty(m_surface);
}

namespace {

// Bytes are scaled to the range 0 to 1, so 51 gives 0.2. A null colour gives four zeros, which is
// fully transparent.
void colorComponents(NColor* color, double& red, double& green, double& blue, double& alpha)
{
    red = color != nullptr ? color->red() / 255.0 : 0;
    green = color != nullptr ? color->green() / 255.0 : 0;
    blue = color != nullptr ? color->blue() / 255.0 : 0;
    alpha = color != nullptr ? color->alpha() / 255.0 : 0;
}

} // namespace

void NBitmapCairo::setFillColor(NColor* color)
{
    colorComponents(color, m_fill.red, m_fill.green, m_fill.blue, m_fill.alpha);
}

void NBitmapCairo::setStrokeColor(NColor* color)
{
    colorComponents(color, m_stroke.red, m_stroke.green, m_stroke.blue, m_stroke.alpha);
}

void NBitmapCairo::setTextColor(NColor* color)
{
    // Without a surface the call is ignored and m_hasTextColor stays as it was, so
    // prepareForMeasuring can still supply a default later.
    if (m_surface == nullptr)
        return;
    colorComponents(color, m_text.red, m_text.green, m_text.blue, m_text.alpha);
    m_hasTextColor = true;
}

void NBitmapCairo::setLineWidth(float width)
{
    m_lineWidthField = width;
    m_strokeWidth = width;
}

// The lengths are copied, so the caller's array need not outlive the call. An empty m_dash means a
// solid line, which is the result for a null array, a count of 0 or less, or a pattern such as {
// 0, 0 } whose sum is 0.
void NBitmapCairo::setLineDash(const float* lengths, int32_t count)
{
    m_dash.clear();
    if (lengths == nullptr || count <= 0)
        return;
    double total = 0;
    for (int32_t i = 0; i < count; ++i) {
        // The comparison is negated so that NaN is refused along with negative lengths.
        if (!(lengths[i] >= 0) || !std::isfinite(lengths[i]))
            return m_dash.clear(); // cairo refuses such a pattern; draw solid
        m_dash.push_back(lengths[i]);
        total += lengths[i];
    }
    if (total <= 0)
        m_dash.clear();
}

void NBitmapCairo::setTransform(const NGLMatrix4& transform)
{
    m_transform = transform;
    // The comparison is exact, so a matrix that differs from identity by a mere rounding error
    // still counts as a transform.
    m_transformed = !(transform.m == NGLMatrix4::identity().m);
}

// Cairo's y runs down, so the flip maps y to height - y: in a bitmap 100 high, a circle given at
// cy = 10 is recorded at 90 and lands at 10 again. The detour lets the transform act in a
// bottom-up space. Needs a non-null m_cairo and a matching endShape, which undoes the cairo_save.
void NBitmapCairo::beginShape()
{
    cairo_save(m_cairo);
    cairo_new_path(m_cairo);
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, double(m_height));
    cairo_set_matrix(m_cairo, &flip);
    if (m_transformed) {
        const auto& m = m_transform.m;
        cairo_matrix_t affine;
        // Elements 12 and 13 are the translation, so x becomes m[0] * x + m[4] * y + m[12] and y
        // becomes m[1] * x + m[5] * y + m[13]. The other elements have no effect on shapes.
        cairo_matrix_init(&affine, m[0], m[1], m[4], m[5], m[12], m[13]);
        // A singular matrix would put cairo in an error state for good: draw nothing instead.
        if (cairo_matrix_invert(&affine) == CAIRO_STATUS_SUCCESS) {
            // The inversion served as the test but overwrote affine, so it is filled again.
            cairo_matrix_init(&affine, m[0], m[1], m[4], m[5], m[12], m[13]);
            cairo_transform(m_cairo, &affine);
        } else {
            // An empty clip hides whatever is drawn until endShape restores the state.
            cairo_rectangle(m_cairo, 0, 0, 0, 0);
            cairo_clip(m_cairo);
        }
    }
}

// The current path is not part of the state that cairo_restore brings back, so it is cleared
// separately. The flush completes the drawing so that reads through data() see it.
void NBitmapCairo::endShape()
{
    cairo_new_path(m_cairo);
    cairo_restore(m_cairo);
    cairo_surface_flush(m_surface);
}

void NBitmapCairo::setSource(const Rgba& color)
{
    cairo_set_source_rgba(m_cairo, color.red, color.green, color.blue, color.alpha);
}

// Width and dashes are measured in the space in force at the time of stroking, so the transform
// set by beginShape scales them too. A dash count of 0 turns dashing off.
void NBitmapCairo::strokeCurrent()
{
    setSource(m_stroke);
    cairo_set_line_width(m_cairo, m_strokeWidth);
    cairo_set_dash(m_cairo, m_dash.data(), int(m_dash.size()), 0);
    cairo_stroke_preserve(m_cairo);
}

void NBitmapCairo::replayPath(const std::vector<PathElement>& path)
{
    for (const PathElement& e : path) {
        switch (e.kind) {
        case PathElement::Move:
            cairo_move_to(m_cairo, e.a, e.b);
            break;
        case PathElement::Line:
            cairo_line_to(m_cairo, e.a, e.b);
            break;
        case PathElement::Arc:
            cairo_arc(m_cairo, e.a, e.b, e.c, e.d, e.e);
            break;
        case PathElement::ArcNegative:
            cairo_arc_negative(m_cairo, e.a, e.b, e.c, e.d, e.e);
            break;
        case PathElement::Circle:
            // Without a new sub-path cairo would draw a line from the current point to the
            // circle's start at angle 0.
            cairo_new_sub_path(m_cairo);
            cairo_arc(m_cairo, e.a, e.b, e.c, 0, 2 * kPi);
            cairo_close_path(m_cairo);
            break;
        case PathElement::Rectangle:
            cairo_rectangle(m_cairo, e.a, e.b, e.c, e.d);
            break;
        case PathElement::Close:
            cairo_close_path(m_cairo);
            break;
        }
    }
}

// The stroke comes after the fill so that the fill does not cover its inner half. Both steps
// preserve the path, so one replay serves the two. m_path is not touched unless it is the
// argument.
void NBitmapCairo::shapeFromPath(const std::vector<PathElement>& path, bool fill, bool stroke)
{
    if (m_cairo == nullptr)
        return;
    beginShape();
    replayPath(path);
    if (fill) {
        setSource(m_fill);
        cairo_fill_preserve(m_cairo);
    }
    if (stroke)
        strokeCurrent();
    endShape();
}

void NBitmapCairo::drawCircle(float cx, float cy, float radius)
{
    std::vector<PathElement> path { { PathElement::Arc, cx, double(m_height) - cy, radius, 0, 2 * kPi } };
    shapeFromPath(path, true, true);
}

void NBitmapCairo::fillCircle(float cx, float cy, float radius)
{
    std::vector<PathElement> path { { PathElement::Arc, cx, double(m_height) - cy, radius, 0, 2 * kPi } };
    shapeFromPath(path, true, false);
}

void NBitmapCairo::strokeCircle(float cx, float cy, float radius)
{
    std::vector<PathElement> path { { PathElement::Arc, cx, double(m_height) - cy, radius, 0, 2 * kPi } };
    shapeFromPath(path, false, true);
}

void NBitmapCairo::drawLine(float x1, float y1, float x2, float y2)
{
    std::vector<PathElement> path { { PathElement::Move, x1, double(m_height) - y1 },
        { PathElement::Line, x2, double(m_height) - y2 } };
    shapeFromPath(path, false, true);
}

// Angles are radians in the bottom-up space, where growing angles turn counterclockwise on screen;
// a clockwise arc therefore runs in the negative direction.
void NBitmapCairo::strokeArc(int32_t clockwise, float cx, float cy, float radius, float start, float end)
{
    std::vector<PathElement> path { { clockwise != 0 ? PathElement::ArcNegative : PathElement::Arc, cx,
        double(m_height) - cy, radius, start, end } };
    shapeFromPath(path, false, true);
}

// Two separate shapes, with the fill first so that it does not cover the outline.
void NBitmapCairo::drawRect(const NRect& rect)
{
    fillRect(rect);
    strokeRect(rect);
}

void NBitmapCairo::fillRect(const NRect& rect)
{
    // The lower edge becomes the origin in the bottom-up space: in a bitmap 100 high, y = 10 and
    // height 20 give a rectangle from 70 up to 90.
    std::vector<PathElement> path { { PathElement::Rectangle, rect.x, double(m_height) - rect.y - rect.height,
        rect.width, rect.height } };
    shapeFromPath(path, true, false);
}

void NBitmapCairo::strokeRect(const NRect& rect)
{
    std::vector<PathElement> path { { PathElement::Rectangle, rect.x, double(m_height) - rect.y - rect.height,
        rect.width, rect.height } };
    shapeFromPath(path, false, true);
}

void NBitmapCairo::appendRoundedRect(std::vector<PathElement>& path, const NRect& rect, float radius) const
{
    double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    // A radius of 0 gives a plain rectangle, with neither rounding nor half-pixel offset.
    if (radius == 0) {
        path.push_back({ PathElement::Rectangle, x, double(m_height) - y - h, w, h });
        return;
    }
    // Taken in the bottom-up space as given, on half pixels for odd line widths so that strokes
    // stay sharp.
    double offset = (int64_t(m_lineWidthField) % 2 != 0) ? 0.5 : 0;
    // With a line width of 1, 10.2 becomes 10.5, the middle of a pixel; with 2 it becomes 10. The
    // width is truncated before the test, so 2.7 counts as 2.
    auto at = [offset](double v) { return roundHalfAway(v) + offset; };
    double r = radius;
    double rr = roundHalfAway(r);
    path.push_back({ PathElement::Move, at(x), at(y + r) });
    path.push_back({ PathElement::Line, at(x), at(y + h - r) });
    // cairo lowers the end angle by full turns until it is below the start, so -pi to pi / 2
    // really ends at -3 pi / 2 and sweeps a quarter turn. The last corner does the same, from -pi
    // / 2 to -pi.
    path.push_back({ PathElement::ArcNegative, at(x + r), at(y + h - r), rr, -kPi, kPi / 2 });
    path.push_back({ PathElement::Line, at(x + w - r), at(y + h) });
    path.push_back({ PathElement::ArcNegative, at(x + w - r), at(y + h - r), rr, kPi / 2, 0 });
    path.push_back({ PathElement::Line, at(x + w), at(y + r) });
    path.push_back({ PathElement::ArcNegative, at(x + w - r), at(y + r), rr, 0, -kPi / 2 });
    path.push_back({ PathElement::Line, at(x + r), at(y) });
    path.push_back({ PathElement::ArcNegative, at(x + r), at(y + r), rr, -kPi / 2, kPi });
    path.push_back({ PathElement::Close });
}

void NBitmapCairo::fillRoundedRect(const NRect& rect, float radius)
{
    std::vector<PathElement> path;
    appendRoundedRect(path, rect, radius);
    shapeFromPath(path, true, false);
}

void NBitmapCairo::strokeRoundedRect(const NRect& rect, float radius)
{
    std::vector<PathElement> path;
    appendRoundedRect(path, rect, radius);
    shapeFromPath(path, false, true);
}

// Points are recorded with the current m_height, so setSize has to come before the path is built.
void NBitmapCairo::moveTo(float x, float y)
{
    m_path.push_back({ PathElement::Move, x, double(m_height) - y });
}

void NBitmapCairo::lineTo(float x, float y)
{
    m_path.push_back({ PathElement::Line, x, double(m_height) - y });
}

// The circle is a closed sub-path of its own, not joined to earlier points, and a negative radius
// counts as its absolute value.
void NBitmapCairo::addCircle(float cx, float cy, float radius)
{
    m_path.push_back({ PathElement::Circle, cx, double(m_height) - cy, std::fabs(double(radius)) });
}

void NBitmapCairo::addRect(const NRect& rect)
{
    m_path.push_back(
        { PathElement::Rectangle, rect.x, double(m_height) - rect.y - rect.height, rect.width, rect.height });
}

void NBitmapCairo::addRoundedRect(const NRect& rect, float radius)
{
    appendRoundedRect(m_path, rect, radius);
}

// Unlike a circle, an arc continues the open sub-path, with a straight line from the last point to
// the arc's start.
void NBitmapCairo::addArc(int32_t clockwise, float cx, float cy, float radius, float start, float end)
{
    m_path.push_back({ clockwise != 0 ? PathElement::ArcNegative : PathElement::Arc, cx, double(m_height) - cy, radius,
        start, end });
}

void NBitmapCairo::closePath()
{
    m_path.push_back({ PathElement::Close });
}

// m_path is kept, so strokePath can outline the same path afterwards. The transform is applied at
// replay, so one set after the path was recorded still counts.
void NBitmapCairo::fillPath()
{
    if (m_cairo == nullptr)
        return;
    beginShape();
    replayPath(m_path);
    setSource(m_fill);
    cairo_fill_preserve(m_cairo);
    endShape();
}

void NBitmapCairo::strokePath()
{
    if (m_cairo == nullptr)
        return;
    beginShape();
    replayPath(m_path);
    strokeCurrent();
    endShape();
}

void NBitmapCairo::clearPath()
{
    m_path.clear();
}

// start and end are fractions of the path's bounding box, with (0, 0) at its lower left: for a box
// from x = 20 to 120, start.x = 0.25 begins the gradient at x = 45. When given, locations needs
// one entry per colour. The path is kept, and the fill colour plays no part.
void NBitmapCairo::fillPathWithGradient(const NPoint& start, const NPoint& end, NArray* colors, const float* locations)
{
    if (m_cairo == nullptr || colors == nullptr || m_path.empty())
        return;
    // Without the transform: the bottom-up space, clipped to the path.
    cairo_save(m_cairo);
    cairo_new_path(m_cairo);
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, double(m_height));
    cairo_set_matrix(m_cairo, &flip);
    replayPath(m_path);
    double x1, y1, x2, y2;
    // The extents must be read before cairo_clip, which consumes the path.
    cairo_path_extents(m_cairo, &x1, &y1, &x2, &y2);
    cairo_clip(m_cairo);
    double bw = x2 - x1, bh = y2 - y1;
    cairo_pattern_t* gradient
        = cairo_pattern_create_linear(x1 + bw * start.x, y1 + bh * start.y, x1 + bw * end.x, y1 + bh * end.y);
    uint64_t count = colors->count();
    for (uint64_t i = 0; i < count; ++i) {
        auto* color = queryInterfaceAs<NColor>(colors->objectAtIndex(i).get());
        double r, g, b, a;
        colorComponents(color, r, g, b, a);
        // Without locations the stops are spread evenly, three colours at 0, 0.5 and 1. A single
        // colour goes to 0, which avoids dividing by count - 1 = 0.
        double location = locations != nullptr ? double(locations[i]) : (count > 1 ? double(i) / double(count - 1) : 0);
        cairo_pattern_add_color_stop_rgba(gradient, location, r, g, b, a);
    }
    // Parts of the path that lie before start or beyond end stay unpainted.
    cairo_pattern_set_extend(gradient, CAIRO_EXTEND_NONE);
    // cairo ties a pattern to the space in force when it is set, so this has to happen while the
    // flip still holds. The context takes its own reference, which is why the pattern can be
    // destroyed before the restore.
    cairo_set_source(m_cairo, gradient);
    cairo_paint(m_cairo);
    cairo_pattern_destroy(gradient);
    cairo_restore(m_cairo);
    cairo_surface_flush(m_surface);
}

// ---- Text --------------------------------------------------------------------------------------

PangoLayout* NBitmapCairo::layoutFor(NString* text, NFont* font)
{
    // The caller must hold npango::lock(). The result is the bitmap's single cached layout, which
    // callers neither free nor keep, since the next call gives it new text and settings. Null
    // means that the font has no Pango description to use.
    NFontPango* face = pangoFont(font);
    if (face == nullptr || face->pangoDescription() == nullptr)
        return nullptr;
    if (m_pango == nullptr)
        m_pango = npango::createContext();
    if (m_layout == nullptr)
        m_layout = pango_layout_new(m_pango);
    // Words broken at characters get no hyphen.
    if (m_layoutAttributes == nullptr) {
        m_layoutAttributes = pango_attr_list_new();
        pango_attr_list_insert(m_layoutAttributes, pango_attr_insert_hyphens_new(FALSE));
    }
    // glyphWidths puts other attributes on the shared layout; this brings the usual ones back.
    if (pango_layout_get_attributes(m_layout) != m_layoutAttributes)
        pango_layout_set_attributes(m_layout, m_layoutAttributes);
    // The previous use may have left a width, wrapping, ellipsis or alignment behind, so these are
    // all set afresh before the new text goes in.
    pango_layout_set_width(m_layout, -1);
    pango_layout_set_height(m_layout, -1);
    pango_layout_set_wrap(m_layout, PANGO_WRAP_WORD);
    pango_layout_set_ellipsize(m_layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_alignment(m_layout, PANGO_ALIGN_LEFT);
    pango_layout_set_justify(m_layout, FALSE);
    pango_layout_set_font_description(m_layout, face->pangoDescription());
    // Text that cannot be encoded is laid out as empty.
    m_utf8.clear();
    if (text != nullptr)
        NStringEncodeUnits(text->view(), kNStringEncodingUTF8, m_utf8, false);
    pango_layout_set_text(m_layout, m_utf8.data(), int(m_utf8.size()));
    return m_layout;
}

namespace {

// Wrapping and truncation of a layout by line-break mode; width in pixels.
void applyLineBreakMode(PangoLayout* layout, int32_t mode, double width)
{
    if (mode == 0)
        return; // one line per paragraph, clipped by the caller
    // Wrapping and ellipsis need a width to work against. With the height of -1 from layoutFor, an
    // ellipsized paragraph keeps to one line.
    pango_layout_set_width(layout, pangoLength(width));
    switch (mode) {
    case 1:
        pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
        break;
    case 3:
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START);
        break;
    case 4:
    case 6:
    case 7:
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        break;
    case 5:
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
        break;
    // Mode 2 and unknown modes wrap at words.
    default:
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        break;
    }
}

// The widest line and the height of all lines, in Pango units.
void layoutSize(PangoLayout* layout, int& width, int& height)
{
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    height = logical.height;
    // One line: the layout's extents are that line's.
    if (pango_layout_get_line_count(layout) == 1) {
        width = logical.width;
        return;
    }
    // The widest line is sought one by one, as the box around all placed lines can be wider than
    // any single line.
    width = 0;
    for (GSList* line = pango_layout_get_lines_readonly(layout); line != nullptr; line = line->next) {
        PangoRectangle lineLogical;
        pango_layout_line_get_extents(static_cast<PangoLayoutLine*>(line->data), nullptr, &lineLogical);
        width = std::max(width, lineLogical.width);
    }
}

} // namespace

void NBitmapCairo::drawText(NString* text, NFont* font, float x, float y)
{
    if (m_cairo == nullptr)
        return;
    std::lock_guard<std::mutex> guard(npango::lock());
    PangoLayout* layout = layoutFor(text, font);
    if (layout == nullptr)
        return;
    cairo_save(m_cairo);
    cairo_matrix_t matrix;
    if (m_transformed) {
        // The transform of the bottom-up space, carried into this top-down one.
        const auto& m = m_transform.m;
        // Turning the y axis over changes the sign of the two mixed terms, so a rotation keeps its
        // direction on screen.
        cairo_matrix_init(&matrix, m[0], -m[1], -m[4], m[5], m[12] + x, m[13] + y);
    } else {
        cairo_matrix_init_translate(&matrix, x, y);
    }
    // The first inversion detects a singular matrix, with which nothing is drawn; the second one
    // turns the matrix back before it is used.
    if (cairo_matrix_invert(&matrix) == CAIRO_STATUS_SUCCESS) {
        cairo_matrix_invert(&matrix);
        cairo_set_matrix(m_cairo, &matrix);
        setSource(m_text);
        // Pango draws from the layout's top left, so moving up by the baseline puts the first
        // line's baseline, not its top, at the origin of the matrix.
        cairo_move_to(m_cairo, 0, -pixels(pango_layout_get_baseline(layout)));
        pango_cairo_show_layout(m_cairo, layout);
    }
    cairo_new_path(m_cairo);
    cairo_restore(m_cairo);
    cairo_surface_flush(m_surface);
}

void NBitmapCairo::drawTextInRect(
    NString* text, NFont* font, int32_t alignment, int32_t lineBreakMode, const NRect& rect)
{
    if (m_cairo == nullptr)
        return;
    // One pixel right and one font size longer downwards, top edge kept, out to whole pixels.
    double left = std::floor(rect.x + 1);
    // With x = 10.4, width 50, y = 5.5, height 20 and font size 12, the frame runs from 11 to 62
    // across and from 5 to 38 down.
    double top = std::floor(rect.y);
    double right = std::ceil(rect.x + 1 + rect.width);
    double bottom = std::ceil(rect.y + rect.height + (font != nullptr ? font->size() : 0));
    double frameWidth = right - left, frameHeight = bottom - top;
    // The negated form rejects NaN as well as empty frames.
    if (!(frameWidth > 0 && frameHeight > 0))
        return;

    std::lock_guard<std::mutex> guard(npango::lock());
    PangoLayout* layout = layoutFor(text, font);
    if (layout == nullptr)
        return;
    applyLineBreakMode(layout, lineBreakMode, frameWidth);
    bool fixedWidth = lineBreakMode != 0;
    if (fixedWidth) {
        // Alignment 0 is left, 1 right, 2 centre and 3 justified; other values fall back to left.
        // Pango can align these lines itself because the layout has a width.
        static const PangoAlignment alignments[] = { PANGO_ALIGN_LEFT, PANGO_ALIGN_RIGHT, PANGO_ALIGN_CENTER };
        pango_layout_set_alignment(layout, alignment >= 0 && alignment <= 2 ? alignments[alignment] : PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout, alignment == 3);
    }

    cairo_save(m_cairo);
    cairo_rectangle(m_cairo, left, top, frameWidth, frameHeight);
    cairo_clip(m_cairo);
    setSource(m_text);
    // Only lines that fit the frame whole are drawn.
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        // Lines come from top to bottom, so the first one that does not fit ends the loop. The
        // small tolerance keeps a line that ends exactly on the frame's edge from being lost to
        // rounding.
        if (pixels(logical.y + logical.height) > frameHeight + 1e-6)
            break;
        double lineX = pixels(logical.x);
        if (!fixedWidth) {
            // Unwrapped lines are aligned in the frame here.
            double slack = frameWidth - pixels(logical.width);
            // A 60-pixel line in a 100-pixel frame moves by 40 for right and by 20 for centre. A
            // line wider than the frame has negative slack and runs out on the left, where the
            // clip cuts it.
            lineX += alignment == 1 ? slack : alignment == 2 ? slack / 2 : 0;
        }
        cairo_move_to(m_cairo, left + lineX, top + pixels(pango_layout_iter_get_baseline(iter)));
        pango_cairo_show_layout_line(m_cairo, pango_layout_iter_get_line_readonly(iter));
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    cairo_new_path(m_cairo);
    cairo_restore(m_cairo);
    cairo_surface_flush(m_surface);
}

// A BGRA32 bitmap without a surface gets one of 128 x 128, with transparent as its text colour, so
// measuring can change the bitmap's size. In another format setTextColor finds no surface and
// ignores the black default.
void NBitmapCairo::prepareForMeasuring()
{
    if (m_surface == nullptr && m_format == kNBitmapFormatBGRA32) {
        setSize(128, 128);
        auto transparent = NColor::colorWithValue(0);
        setTextColor(transparent);
    }
    if (!m_hasTextColor) {
        auto black = NColor::blackColor();
        setTextColor(black);
    }
}

// Sizes are rounded up to whole pixels and then capped, so 40.2 x 15 within 100 x 12 gives 41 x
// 12. An empty text returns before any surface is created.
NSize NBitmapCairo::measureText(NString* text, NFont* font, int32_t lineBreakMode, double maxWidth, double maxHeight)
{
    if (text == nullptr || text->length() == 0)
        return { 0, 0 };
    prepareForMeasuring();
    std::lock_guard<std::mutex> guard(npango::lock());
    PangoLayout* layout = layoutFor(text, font);
    if (layout == nullptr)
        return { 0, 0 };
    applyLineBreakMode(layout, lineBreakMode, maxWidth);
    int width = 0, height = 0;
    layoutSize(layout, width, height);
    return { std::min(std::ceil(pixels(width)), maxWidth), std::min(std::ceil(pixels(height)), maxHeight) };
}

// Measures the ink, not the advance widths. With the baseline at 12 and ink from 3 down to 15, y
// is 12 - 3 - 12 = -3, so ink below the baseline gives a negative y. Text without ink gives an
// empty rectangle.
NRect NBitmapCairo::textBounds(NString* text, NFont* font)
{
    prepareForMeasuring();
    std::lock_guard<std::mutex> guard(npango::lock());
    PangoLayout* layout = layoutFor(text, font);
    if (layout == nullptr)
        return {};
    PangoRectangle ink;
    pango_layout_get_extents(layout, &ink, nullptr);
    if (ink.width == 0 || ink.height == 0)
        return {};
    // In the line's own space: origin on the baseline, y upwards.
    double baseline = pixels(pango_layout_get_baseline(layout));
    return { pixels(ink.x), baseline - pixels(ink.y) - pixels(ink.height), pixels(ink.width), pixels(ink.height) };
}

// Gives one entry per glyph, run by run within each line, so entries need not match characters one
// to one. A font that layoutFor refuses leaves the vector empty.
void NBitmapCairo::glyphWidths(NString* text, NFont* font, std::vector<double>& widths)
{
    widths.clear();
    std::lock_guard<std::mutex> guard(npango::lock());
    PangoLayout* layout = layoutFor(text, font);
    if (layout == nullptr)
        return;
    PangoAttrList* attributes = pango_attr_list_new();
    // Ligatures are switched off so that letters such as f and i keep a width each instead of
    // sharing one glyph.
    pango_attr_list_insert(attributes, pango_attr_font_features_new("liga=0,clig=0"));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    for (GSList* line = pango_layout_get_lines_readonly(layout); line != nullptr; line = line->next) {
        for (GSList* run = static_cast<PangoLayoutLine*>(line->data)->runs; run != nullptr; run = run->next) {
            PangoGlyphString* glyphs = static_cast<PangoGlyphItem*>(run->data)->glyphs;
            for (int i = 0; i < glyphs->num_glyphs; ++i)
                widths.push_back(pixels(glyphs->glyphs[i].geometry.width));
        }
    }
}

// Reports the width of the ink rather than the advance, so a space gives 0. textBounds takes the
// Pango lock, a plain mutex, so the caller must not already hold it. Each output pointer may be
// null.
void NBitmapCairo::characterMetrics(uint16_t character, NFont* font, uint32_t* first, float* width, uint32_t* third)
{
    if (first != nullptr)
        *first = 0;
    if (third != nullptr)
        *third = 0;
    char16_t unit = char16_t(character);
    NRect bounds = textBounds(NString::stringWithCharacters(&unit, 1), font);
    if (width != nullptr)
        *width = float(bounds.width);
}

// Uses a layout of its own, so the attributes of the runs never reach the cached one. x and y
// place the start of the first line's baseline, and the transform is not applied.
void NBitmapCairo::drawAttributedText(NAttributedString* text, float x, float y)
{
    if (m_cairo == nullptr || text == nullptr || text->string() == nullptr)
        return;
    NSmartPtr<NString> plain = text->string();
    npango::Utf8Text utf8 = npango::toUtf8(plain->view());
    auto fontKey = NString::stringWithUTF8String("NSFont");
    auto foregroundKey = NString::stringWithUTF8String("CTForegroundColor");
    auto backgroundKey = NString::stringWithUTF8String("CTBackgroundColor");

    std::lock_guard<std::mutex> guard(npango::lock());
    if (m_pango == nullptr)
        m_pango = npango::createContext();
    PangoLayout* layout = pango_layout_new(m_pango);
    pango_layout_set_text(layout, utf8.bytes.data(), int(utf8.bytes.size()));
    PangoAttrList* attributes = pango_attr_list_new();
    uint64_t length = plain->length();
    for (uint64_t i = 0; i < text->runCount(); ++i) {
        NRange range = text->runAt(i);
        if (range.location >= length)
            continue;
        // A run that reaches past the end of the text is cut to it; one that starts there or
        // beyond was skipped above, before its offset is looked up.
        uint64_t end = std::min<uint64_t>(range.location + range.length, length);
        auto run = text->attributesAtIndex(range.location, nullptr);
        if (!run)
            continue;
        // Pango counts positions in UTF-8 bytes, so string positions are translated: in "éa" a run
        // at 1 starts at byte 2. end can equal length, so offsets must have an entry for that
        // position too.
        guint start = guint(utf8.offsets[range.location]), stop = guint(utf8.offsets[end]);
        auto add = [&](PangoAttribute* attribute) {
            attribute->start_index = start;
            attribute->end_index = stop;
            // The list takes ownership of the attribute, so it is not freed here.
            pango_attr_list_insert(attributes, attribute);
        };
        if (NFontPango* face = pangoFont(run->objectForKeyAs<NFont>(fontKey).get()))
            add(pango_attr_font_desc_new(face->pangoDescription()));
        if (auto color = run->objectForKeyAs<NColor>(foregroundKey)) {
            // Pango's colour channels have 16 bits; the factor 257 spreads 0 to 255 over the full
            // range, as 255 * 257 = 65535.
            add(pango_attr_foreground_new(color->red() * 257, color->green() * 257, color->blue() * 257));
            add(pango_attr_foreground_alpha_new(color->alpha() * 257));
        }
        if (auto color = run->objectForKeyAs<NColor>(backgroundKey)) {
            add(pango_attr_background_new(color->red() * 257, color->green() * 257, color->blue() * 257));
            add(pango_attr_background_alpha_new(color->alpha() * 257));
        }
    }
    pango_layout_set_attributes(layout, attributes);
    // The layout holds its own reference to the list, so this one can be dropped before drawing.
    pango_attr_list_unref(attributes);
    cairo_save(m_cairo);
    // Runs without a foreground colour of their own are drawn in the text colour.
    setSource(m_text);
    cairo_move_to(m_cairo, x, y - pixels(pango_layout_get_baseline(layout)));
    pango_cairo_show_layout(m_cairo, layout);
    cairo_new_path(m_cairo);
    cairo_restore(m_cairo);
    g_object_unref(layout);
    cairo_surface_flush(m_surface);
}
