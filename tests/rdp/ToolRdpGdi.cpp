// zvtool rdp gdi / image / pointer: the GDI's drawing, the image copy and the pointer conversion from the shell, for
// the checks against numpy. Pixels and masks are hex in memory order; colours are 24-bit hex words as orders carry
// them; a failure ends with "zvtool: error CODE".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ZvTool.h"
#include "rdp/codec/ColorConv.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/gdi/Gdi.h"

namespace {

using zvtool::Arguments;

std::string toHex(const uint8_t* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

bool parseSize(const std::string& text, int64_t& width, int64_t& height)
{
    size_t x = text.find('x');
    return x != std::string::npos && zvtool::parseInteger(text.substr(0, x), 1, 4096, width)
        && zvtool::parseInteger(text.substr(x + 1), 1, 4096, height);
}

// A hex word with or without "0x".
bool parseWord(std::string text, uint32_t& value)
{
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
        text = text.substr(2);
    return zvtool::parseHexWord(text, UINT32_MAX, value);
}

struct Surface {
    GdiDC* dc = nullptr;
    GdiBitmap* bitmap = nullptr;

    Surface(uint32_t bpp, uint32_t width, uint32_t height, const GdiDC* like)
    {
        dc = like ? gdi_create_compatible_dc(like) : gdi_create_dc();
        dc->bitsPerPixel = bpp;
        dc->bytesPerPixel = (bpp + 1) / 8;
        bitmap = gdi_create_compatible_bitmap(dc, width, height);
        std::memset(bitmap->data, 0, size_t(width) * height * dc->bytesPerPixel);
        gdi_select_object(dc, bitmap);
    }
    ~Surface()
    {
        gdi_delete_object(bitmap);
        gdi_delete_dc(dc);
    }
    size_t size() const { return size_t(bitmap->width) * bitmap->height * dc->bytesPerPixel; }
};

class Script {
public:
    Script(uint32_t bpp, uint32_t width, uint32_t height, bool rgb555, bool alpha)
        : m_bpp(bpp)
        , m_dst(bpp, width, height, nullptr)
    {
        m_dst.dc->rgb555 = rgb555;
        m_dst.dc->alpha = alpha;
        m_dst.dc->window = gdi_create_window();
        m_pen = gdi_create_pen(0, 1, 0);
        gdi_select_object(m_dst.dc, m_pen);
    }
    ~Script()
    {
        setBrush(nullptr);
        gdi_delete_object(m_pen);
        delete m_src;
    }

    // False with a message for a line that is not a command.
    bool run(const std::string& line, std::string& error)
    {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            return true;
        const std::string& command = w[0];
        std::vector<int64_t> n;
        auto numbers = [&](size_t from, size_t count) {
            if (w.size() < from + count)
                return false;
            n.assign(count, 0);
            for (size_t i = 0; i < count; ++i)
                if (!zvtool::parseInteger(w[from + i], -100000, 100000, n[i]))
                    return false;
            return true;
        };
        uint32_t word = 0;
        if (command == "dst" && w.size() == 2) {
            std::string bytes;
            if (!zvtool::parseHexBytes(w[1], bytes) || bytes.size() != m_dst.size())
                return fail(error, "dst takes every pixel of the destination");
            std::memcpy(m_dst.bitmap->data, bytes.data(), bytes.size());
        } else if (command == "src" && w.size() == 4 && numbers(1, 2) && n[0] > 0 && n[1] > 0 && n[0] <= 4096
            && n[1] <= 4096) {
            delete m_src;
            m_src = new Surface(m_bpp, uint32_t(n[0]), uint32_t(n[1]), m_dst.dc);
            std::string bytes;
            if (!zvtool::parseHexBytes(w[3], bytes) || bytes.size() != m_src->size())
                return fail(error, "src W H takes W x H pixels");
            std::memcpy(m_src->bitmap->data, bytes.data(), bytes.size());
        } else if (command == "brush" && w.size() == 3 && w[1] == "solid" && parseWord(w[2], word)) {
            setBrush(gdi_create_solid_brush(word));
        } else if (command == "brush" && (w.size() == 3 || w.size() == 5) && w[1] == "pattern") {
            std::string bytes;
            Surface probe(m_bpp, 8, 8, m_dst.dc);
            if (!zvtool::parseHexBytes(w[2], bytes) || bytes.size() != probe.size())
                return fail(error, "a pattern is 8 x 8 pixels");
            if (w.size() == 5 && !numbers(3, 2))
                return fail(error, "bad brush origin");
            GdiBitmap* pattern = gdi_create_compatible_bitmap(m_dst.dc, 8, 8);
            std::memcpy(pattern->data, bytes.data(), bytes.size());
            GdiBrush* brush = gdi_create_pattern_brush(pattern);
            if (w.size() == 5) {
                brush->originX = int32_t(n[0]);
                brush->originY = int32_t(n[1]);
            }
            setBrush(brush);
        } else if (command == "text-color" && w.size() == 2 && parseWord(w[1], word)) {
            gdi_set_text_color(m_dst.dc, word);
        } else if (command == "bk-color" && w.size() == 2 && parseWord(w[1], word)) {
            gdi_set_bk_color(m_dst.dc, word);
        } else if (command == "clip" && w.size() == 2 && w[1] == "none") {
            gdi_set_null_clip_rgn(m_dst.dc);
        } else if (command == "clip" && w.size() == 5 && numbers(1, 4)) {
            gdi_set_clip_rgn(m_dst.dc, int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]));
        } else if (command == "bitblt" && w.size() == 8 && numbers(1, 6) && parseWord(w[7], word)) {
            result(gdi_bit_blt(m_dst.dc, int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]),
                m_src ? m_src->dc : nullptr, int32_t(n[4]), int32_t(n[5]), word));
        } else if (command == "srcblt-self" && w.size() == 7 && numbers(1, 6)) {
            result(gdi_bit_blt(m_dst.dc, int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]), m_dst.dc,
                int32_t(n[4]), int32_t(n[5]), kGdiSrcCopy));
        } else if (command == "patblt" && w.size() == 6 && numbers(1, 4) && parseWord(w[5], word)) {
            result(gdi_pat_blt(m_dst.dc, int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]), word));
        } else if (command == "fillrect" && w.size() == 5 && numbers(1, 4)) {
            if (!m_brush)
                return fail(error, "fillrect needs a brush");
            GdiRect rect = { int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]) };
            result(gdi_fill_rect(m_dst.dc, &rect, m_brush));
        } else if (command == "line" && w.size() == 7 && numbers(1, 5) && parseWord(w[6], word)) {
            m_pen->colour = word;
            gdi_move_to(m_dst.dc, int32_t(n[0]), int32_t(n[1]), nullptr, nullptr);
            gdi_set_rop2(m_dst.dc, uint32_t(n[4]));
            result(gdi_line_to(m_dst.dc, int32_t(n[2]), int32_t(n[3])));
        } else if (command == "dump" && w.size() == 1) {
            GdiWindow* window = m_dst.dc->window;
            for (int32_t i = 0; i < window->count; ++i) {
                const GdiRegion& r = window->rectangles[i];
                std::printf("invalid %d %d %d %d\n", r.x, r.y, r.width, r.height);
            }
            window->count = 0;
            window->invalid->null = 1;
            std::printf("pixels %s\n", toHex(m_dst.bitmap->data, m_dst.size()).c_str());
        } else {
            return fail(error, "unknown command: " + line);
        }
        return true;
    }

private:
    static bool fail(std::string& error, const std::string& message)
    {
        error = message;
        return false;
    }
    static void result(int value) { std::printf("result %d\n", value); }
    void setBrush(GdiBrush* brush)
    {
        if (m_brush)
            gdi_delete_object(m_brush);
        m_brush = brush;
        m_dst.dc->brush = brush;
    }

    uint32_t m_bpp;
    Surface m_dst;
    Surface* m_src = nullptr;
    GdiBrush* m_brush = nullptr;
    GdiPen* m_pen = nullptr;
};

int gdiRun(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--bpp", "--size" }, { "--555", "--alpha" }, 1, 1 }, &words))
        return 2;
    if (words[0] != "run")
        return zvtool::usageError("gdi takes run");
    int64_t bpp = 0, width = 0, height = 0;
    if (!zvtool::integerOption(arguments, "--bpp", 32, 8, 32, bpp))
        return 2;
    if (bpp != 8 && bpp != 16 && bpp != 32)
        return zvtool::usageError("--bpp is 8, 16 or 32");
    if (!parseSize(zvtool::option(arguments, "--size"), width, height))
        return zvtool::usageError("--size takes WxH (1 to 4096)");
    Script script(uint32_t(bpp), uint32_t(width), uint32_t(height), zvtool::hasFlag(arguments, "--555"),
        zvtool::hasFlag(arguments, "--alpha"));
    std::istringstream input(zvtool::readStdin());
    int number = 0;
    for (std::string line; std::getline(input, line);) {
        ++number;
        std::string error;
        if (!script.run(line, error))
            return zvtool::usageError("line " + std::to_string(number) + ": " + error);
    }
    return 0;
}

int imageConvert(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--from", "--to", "--size", "--palette" }, {}, 1, 1 }, &words))
        return 2;
    if (words[0] != "convert")
        return zvtool::usageError("image takes convert");
    uint32_t from = 0, to = 0;
    int64_t width = 0, height = 0;
    if (!parseWord(zvtool::option(arguments, "--from"), from) || !parseWord(zvtool::option(arguments, "--to"), to))
        return zvtool::usageError("--from and --to take format words");
    if (!parseSize(zvtool::option(arguments, "--size"), width, height))
        return zvtool::usageError("--size takes WxH (1 to 4096)");
    std::string palette;
    bool hasPalette = !zvtool::option(arguments, "--palette").empty();
    if (hasPalette && !zvtool::parseHexBytes(zvtool::option(arguments, "--palette"), palette))
        return zvtool::usageError("--palette takes hexadecimal bytes");
    // 8-bpp palettes are 256 four-byte entries, 4-bpp ones 16.
    if (hasPalette)
        palette.resize(1024, '\0');
    auto packedBytes = [&](uint32_t format) {
        uint32_t bytes = rdp_format_bytes(format);
        if (bytes)
            return size_t(bytes) * size_t(width) * size_t(height);
        uint32_t bits = rdp_format_color_bits(format);
        size_t row = bits == 4 ? size_t(width + 1) / 2 : size_t(width + 7) / 8;
        return row * size_t(height);
    };
    std::string input = zvtool::readStdin();
    if (input.size() < packedBytes(from))
        return zvtool::usageError("stdin holds fewer pixels than --size needs");
    if (rdp_format_bytes(to) == 0)
        return zvtool::resultError(-1);
    std::vector<uint8_t> out(packedBytes(to));
    int32_t result = image_copy_convert(out.data(), to, -1, 0, 0, int32_t(width), int32_t(height),
        reinterpret_cast<const uint8_t*>(input.data()), from, -1, 0, 0,
        hasPalette ? reinterpret_cast<const uint8_t*>(palette.data()) : nullptr);
    if (result != 1)
        return zvtool::resultError(result);
    zvtool::writeStdout(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    return 0;
}

int pointer(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--width", "--height", "--bpp", "--xor", "--and" }, {}, 0, 0 }))
        return 2;
    int64_t width = 0, height = 0, bpp = 0;
    if (!zvtool::integerOption(arguments, "--width", 0, 1, 384, width)
        || !zvtool::integerOption(arguments, "--height", 0, 1, 384, height)
        || !zvtool::integerOption(arguments, "--bpp", 0, 1, 32, bpp))
        return 2;
    std::string xorMask, andMask;
    if (!zvtool::parseHexBytes(zvtool::option(arguments, "--xor"), xorMask)
        || !zvtool::parseHexBytes(zvtool::option(arguments, "--and"), andMask))
        return zvtool::usageError("--xor and --and take hexadecimal bytes");
    ColorConv* conv = color_conv_create(1);
    std::vector<uint8_t> argb(size_t(width) * size_t(height) * 4);
    bool ok = pointer_convert_to_argb(argb.data(), reinterpret_cast<const uint8_t*>(xorMask.data()), xorMask.size(),
        reinterpret_cast<const uint8_t*>(andMask.empty() ? nullptr : andMask.data()), andMask.size(), int(width),
        int(height), int(bpp), conv);
    color_conv_destroy(conv);
    if (!ok)
        return zvtool::resultError(-1);
    std::printf("%s\n", toHex(argb.data(), argb.size()).c_str());
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp gdi",
    "run --bpp 8|16|32 --size WxH [--555] [--alpha] (commands on stdin, one a line: dst HEX | src W H HEX | brush "
    "solid C | brush pattern HEX [ORGX ORGY] | text-color C | bk-color C | clip X Y W H | clip none | bitblt X Y W H "
    "XSRC YSRC ROP3 | srcblt-self X Y W H XSRC YSRC | patblt X Y W H ROP3 | fillrect L T R B | line X1 Y1 X2 Y2 ROP2 "
    "C | dump; drawing commands print \"result N\", dump prints \"invalid X Y W H\" lines and \"pixels HEX\")",
    gdiRun);
ZV_TOOL_COMMAND("rdp image",
    "convert --from WORD --to WORD --size WxH [--palette HEX] (packed pixels on stdin to stdout through "
    "image_copy_convert)",
    imageConvert);
ZV_TOOL_COMMAND("rdp pointer",
    "--width W --height H --bpp N --xor HEX --and HEX (the pointer as top-down ARGB pixels in hex; short masks fail)",
    pointer);
