// Painting a 20-character text label (background fill, Pango layout and cairo fill into its bitmap) next
// to the same text drawn with a cached bare PangoLayout on a cairo image surface of the same size.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/widgets/NGLTextLabel.h"

namespace {

const char* const kLabel = "Connection settings.";
constexpr int kWidth = 180;
constexpr int kHeight = 24;

void PaintTextLabel(benchmark::State& state)
{
    auto manager = NGLRenderManager::create();
    NSmartPtr<NGLTextLabel> label;
    NGLTextLabel::create(label, manager);
    NRect frame { 0, 0, kWidth, kHeight };
    label->applyFrame(&frame);
    label->applyText(NString::stringWithUTF8String(kLabel));
    label->applyFont(NFont::defaultFont(13));
    auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    bitmap->setSize(kWidth, kHeight);
    auto canvas = NBitmapCanvas::create(bitmap);
    NRect pixels { 0, 0, kWidth, kHeight };
    for (auto _ : state) {
        label->drawContent(&pixels, canvas);
        benchmark::DoNotOptimize(bitmap->rowAddress(0));
    }
    canvas = nullptr;
    label = nullptr;
    manager->shutdown();
}
BENCHMARK(PaintTextLabel);

void PaintPangoLayout(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Helvetica");
    pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, kWidth * PANGO_SCALE);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    for (auto _ : state) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        pango_layout_set_text(layout, kLabel, -1);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, layout);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(PaintPangoLayout);

} // namespace
