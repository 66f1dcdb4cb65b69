#include "ngl/imaging/linux/NPangoText.h"

namespace npango {

std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

PangoFontMap* fontMap()
{
    // Made once and kept for the life of the process, like fontconfig's own caches.
    static PangoFontMap* map = pango_cairo_font_map_new();
    return map;
}

PangoContext* createContext()
{
    PangoContext* context = pango_font_map_create_context(fontMap());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
}

Utf8Text toUtf8(std::u16string_view units)
{
    Utf8Text text;
    text.bytes.reserve(units.size());
    text.offsets.reserve(units.size() + 1);
    for (size_t i = 0; i < units.size(); ++i) {
        text.offsets.push_back(int(text.bytes.size()));
        uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            text.offsets.push_back(int(text.bytes.size()));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // a lone surrogate
        }
        char out[4];
        int length = g_unichar_to_utf8(c, out);
        text.bytes.append(out, size_t(length));
    }
    text.offsets.push_back(int(text.bytes.size()));
    return text;
}

} // namespace npango

// fontconfig keeps its configuration and the patterns it matched for the life of the process
// and frees them only in FcFini, which Pango never calls: not leaks of ours.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((used)) const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
