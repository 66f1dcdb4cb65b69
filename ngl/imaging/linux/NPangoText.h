// What the Pango font and the cairo bitmap share: one font map for the process, the lock that
// serialises every use of it (Pango's font maps are not thread-safe), and the text options
// every layout is made with.
#pragma once

#include <mutex>
#include <pango/pangocairo.h>
#include <string>
#include <vector>

namespace npango {

// Held around every call into Pango.
std::mutex& lock();
PangoFontMap* fontMap();
// A new context with grey antialiasing, no hinting, no hinted metrics and unrounded glyph positions.
PangoContext* createContext();

// UTF-8 of UTF-16 text, with the byte offset of every UTF-16 index (one more entry than units).
struct Utf8Text {
    std::string bytes;
    std::vector<int> offsets;
};
Utf8Text toUtf8(std::u16string_view units);

} // namespace npango
