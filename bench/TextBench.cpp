// Measuring a 20-character label through the canvas of a 1 x 1 platform bitmap, next to a cached
// bare PangoLayout measuring the same text in the same font (goal: at most 1.5 times its time).
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/imaging/NFont.h"

namespace {

const char* const kLabel = "Connection settings.";

void MeasureTextCanvas(benchmark::State& state)
{
    auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    bitmap->setSize(1, 1);
    auto canvas = NBitmapCanvas::create(bitmap);
    auto font = NFont::defaultFont(13);
    auto text = NString::stringWithUTF8String(kLabel);
    for (auto _ : state)
        benchmark::DoNotOptimize(canvas->measureTextUnbounded(text, font));
}
BENCHMARK(MeasureTextCanvas);

void MeasureTextPangoLayout(benchmark::State& state)
{
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("Helvetica");
    pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    for (auto _ : state) {
        pango_layout_set_text(layout, kLabel, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        benchmark::DoNotOptimize(logical);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
}
BENCHMARK(MeasureTextPangoLayout);

} // namespace
