// Per-depth pixel rules shared by the raster operations and the lines.
#pragma once

#include <cstdint>
#include <cstring>

#include "rdp/gdi/Gdi.h"

template <class T> inline T gdi_load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <class T> inline void gdi_store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

// A colour word as a pixel of the depth: 32 and 16 bpp through the DC's conversion, 8 bpp its byte 2.
template <class T> inline T gdi_convert_color(const GdiDC* dc, uint32_t colour)
{
    if constexpr (sizeof(T) == 4)
        return gdi_color_to_argb(dc, colour);
    else if constexpr (sizeof(T) == 2)
        return gdi_color_to_rgb16(dc, colour);
    else
        return T(colour >> 16 & 0xFF);
}

// The depth of a DC as an index of the five-entry dispatch: 1 for 8 bpp, 2 for 15 and 16, 4 for 32.
inline uint32_t gdi_depth_index(const GdiDC* dc)
{
    return ((dc->bitsPerPixel + 1) / 8) % 5;
}

// The selected bitmap when it is one and its pixels are as wide as the depth's; null otherwise.
inline const GdiBitmap* gdi_selected_bitmap(const GdiDC* dc, uint32_t bytesPerPixel)
{
    const auto* bitmap = static_cast<const GdiBitmap*>(dc->selectedObject);
    if (!bitmap || bitmap->objectType != kGdiObjectBitmap || !bitmap->data)
        return nullptr;
    if (bitmap->bytesPerPixel != bytesPerPixel || dc->bytesPerPixel != bytesPerPixel)
        return nullptr;
    return bitmap;
}
