// zvtool rdp bitmap decode: a compressed bitmap on stdin through bitmap_interleaved_decode, the top-down rows in
// the bitmap's depth on stdout, for the checks against a Python model.
#include <cstdint>
#include <string>
#include <vector>

#include "ZvTool.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/Interleaved.h"

namespace {

using zvtool::Arguments;

int bitmapDecode(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--bpp", "--size", "--palette" }, { "--swap" }, 1, 1 }, &words))
        return 2;
    if (words[0] != "decode")
        return zvtool::usageError("bitmap takes decode");
    int64_t bpp = 0, width = 0, height = 0;
    if (!zvtool::integerOption(arguments, "--bpp", 0, 8, 32, bpp))
        return 2;
    if (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32)
        return zvtool::usageError("--bpp takes 8, 15, 16, 24 or 32");
    std::string size = zvtool::option(arguments, "--size");
    size_t x = size.find('x');
    if (x == std::string::npos || !zvtool::parseInteger(size.substr(0, x), 1, kInterleavedMaxSide, width)
        || !zvtool::parseInteger(size.substr(x + 1), 1, kInterleavedMaxSide, height))
        return zvtool::usageError("--size takes WxH (1 to 8192)");
    // RRGGBB entries, as a palette update lists them; entries it leaves out are black.
    std::vector<uint8_t> palette;
    const std::string paletteText = zvtool::option(arguments, "--palette");
    if (!paletteText.empty()) {
        std::string rgb;
        if (bpp != 8 || paletteText.size() % 6 != 0 || paletteText.size() > 256 * 6
            || !zvtool::parseHexBytes(paletteText, rgb))
            return zvtool::usageError("--palette takes up to 256 RRGGBB entries in hex, with --bpp 8");
        palette.assign(256 * 4, 0);
        for (size_t i = 0; i * 3 < rgb.size(); ++i) {
            palette[i * 4] = uint8_t(rgb[i * 3 + 2]);
            palette[i * 4 + 1] = uint8_t(rgb[i * 3 + 1]);
            palette[i * 4 + 2] = uint8_t(rgb[i * 3]);
        }
    }
    size_t bytes = bpp == 8 ? 1 : bpp == 24 ? 3 : bpp == 32 ? 4 : 2;
    std::string input = zvtool::readStdin();
    std::vector<uint8_t> out(size_t(width) * size_t(height) * bytes);
    int result = bitmap_interleaved_decode(reinterpret_cast<const uint8_t*>(input.data()), out.data(), int(width),
        int(height), uint32_t(input.size()), int(bpp), int(bpp), zvtool::hasFlag(arguments, "--swap"));
    if (result != 1)
        return zvtool::resultError(-1);
    if (!palette.empty()) {
        // Through the palette as the GDI draws an 8-bpp bitmap.
        std::vector<uint8_t> colours(size_t(width) * size_t(height) * 4);
        if (image_copy_convert(colours.data(), kRdpFormatXRGB32, int32_t(width * 4), 0, 0, int32_t(width),
                int32_t(height), out.data(), kRdpFormatIndexed8, int32_t(width), 0, 0, palette.data())
            != 1)
            return zvtool::resultError(-1);
        out.swap(colours);
    }
    zvtool::writeStdout(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp bitmap",
    "decode --bpp 8|15|16|24|32 --size WxH [--swap] [--palette RRGGBB...] (a compressed bitmap on stdin; top-down "
    "rows in its depth on stdout, 32 bpp as blue, green, red, alpha bytes; an 8-bpp bitmap with a palette as 32 bpp "
    "through it; a refused bitmap fails with error -1)",
    bitmapDecode);
