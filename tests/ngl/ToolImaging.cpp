// zvtool img: pixels through the bitmap canvas, and colours, so that conversions can be checked
// from a shell. Pixels travel on stdin/stdout as W x H, rows top first, tightly packed, words
// little-endian.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NImageCoding.h"
#include "ngl/imaging/NThumbnailer.h"

namespace {

using Wide = __int128;
using Words = std::vector<std::string>;

// The lookup is exact and case-sensitive, so "rgba32" is refused. On failure format keeps the
// value it had.
bool parseFormat(const std::string& text, int32_t& format)
{
    // Built on the first call and shared by later ones; constant, so nothing can change it between
    // commands.
    static const std::map<std::string, int32_t> formats = { { "RGBA32", kNBitmapFormatRGBA32 },
        { "RGB555", kNBitmapFormatRGB555 }, { "BGRA32", kNBitmapFormatBGRA32 }, { "RGB565", kNBitmapFormatRGB565 } };
    auto found = formats.find(text);
    if (found == formats.end())
        return false;
    format = found->second;
    return true;
}

// Accepts exactly "0" or "1", so "true" or "01" fails and leaves flag unchanged.
bool parseFlag(const std::string& text, bool& flag)
{
    if (text != "0" && text != "1")
        return false;
    flag = text == "1";
    return true;
}

// Decimal integers of a line, from index first on, all 64-bit signed.
bool parseIntegers(const Words& words, size_t first, size_t count, std::vector<int64_t>& values)
{
    // Sized before the checks, so values holds count entries even when parsing fails, and nothing
    // from an earlier use remains.
    values.assign(count, 0);
    if (words.size() < first + count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (!zvtool::parseInteger(words[first + i], INT64_MIN, INT64_MAX, values[i]))
            return false;
    }
    return true;
}

// Bytes a block of rows needs: (height - 1) x advance + the bytes of one row.
Wide blockBytes(int64_t width, int64_t height, int64_t advance, Wide rowBytes)
{
    // An empty or negative block needs no bytes, so such a command passes the length check even
    // with short data and reaches the canvas. It also keeps height - 1 from going below zero.
    if (width <= 0 || height <= 0)
        return 0;
    // The last row counts only its own bytes, not the full advance: 5 pixels of 3 bytes, 3 rows,
    // advance 16 gives 2 x 16 + 15 = 47. Widening comes before the multiplication, as the product
    // of two 64-bit numbers may not fit in 64 bits.
    return Wide(height - 1) * advance + rowBytes;
}

// A source bitmap over the command's bytes: FMT SW SH, the bytes at words[hexIndex].
bool parseSource(const Words& words, size_t formatIndex, size_t hexIndex, std::string& bytes,
    NSmartPtr<NBitmapGeneric>& source, bool bottomUp = false)
{
    int32_t format = 0;
    std::vector<int64_t> size;
    // The count is tested first because it guards the indexing that follows; callers pass a
    // formatIndex below hexIndex. The bytes land in the caller's string, which must live as long
    // as source is in use.
    if (words.size() <= hexIndex || !parseFormat(words[formatIndex], format)
        || !parseIntegers(words, formatIndex + 1, 2, size) || !zvtool::parseHexBytes(words[hexIndex], bytes))
        return false;
    int64_t bytesPerPixel = NBitmapFormatBytesPerPixel(format);
    // Rows are tightly packed here, with no stride: a 2 x 3 RGB565 source needs 2 x 3 x 2 = 12
    // bytes. Sizes of zero or less need none and go on to createWithBytes as they are.
    Wide needed = size[0] > 0 && size[1] > 0 ? Wide(size[0]) * size[1] * bytesPerPixel : 0;
    if (Wide(bytes.size()) < needed)
        return false;
    source = NBitmapGeneric::createWithBytes(
        format, size[0], size[1], size[0] * bytesPerPixel, bottomUp, bytes.data(), false);
    return true;
}

// Takes four consecutive values in order. v must hold at least first + 4 entries, which the
// callers ensure by the count they give to parseIntegers.
NIntRect rectOf(const std::vector<int64_t>& v, size_t first)
{
    return { v[first], v[first + 1], v[first + 2], v[first + 3] };
}

// Line layout: fill KIND COLOR, then the four numbers of the rectangle. False means the line was
// malformed, and then nothing has been drawn.
bool fillCommand(NBitmapCanvas* canvas, const Words& words)
{
    std::vector<int64_t> v;
    uint32_t color = 0;
    if (words.size() != 7 || !parseIntegers(words, 3, 4, v))
        return false;
    const std::string& kind = words[1];
    // The limit follows the width of the word each kind takes, so the casts to uint16_t and
    // uint8_t below drop no bits. An unknown kind gets the 32-bit limit here and is refused at the
    // end of the chain.
    uint32_t max = kind == "rgb555" || kind == "rgb565" ? 0xFFFF : kind == "bgr233" ? 0xFF : 0xFFFFFFFF;
    if (!zvtool::parseHexWord(words[2], max, color))
        return false;
    NIntRect rect = rectOf(v, 0);
    if (kind == "rect")
        canvas->fillRect(color, rect);
    else if (kind == "converted")
        canvas->fillRectConverted(color, rect);
    else if (kind == "swaprb")
        canvas->fillRectSwapRB(color, rect);
    else if (kind == "rgb555")
        canvas->fillRectRGB555(uint16_t(color), rect);
    else if (kind == "rgb565")
        canvas->fillRectRGB565(uint16_t(color), rect);
    else if (kind == "bgr233")
        canvas->fillRectBGR233(uint8_t(color), rect);
    else
        return false;
    return true;
}

// Line layout: put KIND X Y W H STRIDE FLIP HEX. FLIP must be present and valid for all kinds,
// though the 32, 24, 8 and 4 kinds don't use it.
bool putCommand(NBitmapCanvas* canvas, const Words& words)
{
    std::vector<int64_t> v;
    bool flip = false;
    std::string bytes;
    // A negative stride is refused because blockBytes would then subtract for each further row and
    // ask for too few bytes.
    if (words.size() != 9 || !parseIntegers(words, 2, 5, v) || !parseFlag(words[7], flip)
        || !zvtool::parseHexBytes(words[8], bytes) || v[4] < 0)
        return false;
    const std::string& kind = words[1];
    int64_t x = v[0], y = v[1], w = v[2], h = v[3], stride = v[4];
    // What blockBytes needs for one kind: the step from row to row, and the bytes read within a
    // row.
    struct Kind {
        int64_t advance;
        Wide rowBytes;
    };
    // Kinds made of 32-bit or 16-bit words step by the stride rounded down to whole words: stride
    // 10 advances 8 for rgba32, stride 11 advances 10 for rgb555. Two pixels share a byte in kind
    // 4, so 5 pixels need (5 + 1) / 2 = 3 bytes. The table depends on stride and w, so it is
    // rebuilt for each command.
    std::map<std::string, Kind> kinds = { { "rgba32", { stride & ~int64_t(3), Wide(w) * 4 } },
        { "bgra32", { stride & ~int64_t(3), Wide(w) * 4 } }, { "rgb555", { stride & ~int64_t(1), Wide(w) * 2 } },
        { "rgb565", { stride & ~int64_t(1), Wide(w) * 2 } }, { "32", { stride & ~int64_t(3), Wide(w) * 4 } },
        { "24", { stride, Wide(w) * 3 } }, { "8", { stride, Wide(w) } }, { "4", { stride, (Wide(w) + 1) / 2 } } };
    auto found = kinds.find(kind);
    // The end test must come first, since found->second exists only for a known kind. Having
    // passed it, the last else below can stand for "4" alone; a new kind needs both a table entry
    // and a branch.
    if (found == kinds.end() || Wide(bytes.size()) < blockBytes(w, h, found->second.advance, found->second.rowBytes))
        return false;
    const char* p = bytes.data();
    if (kind == "rgba32")
        canvas->blitFromRGBA32(p, w, h, stride, x, y, flip);
    else if (kind == "bgra32")
        canvas->blitFromBGRA32(p, w, h, stride, x, y, flip);
    else if (kind == "rgb555")
        canvas->putPixelsRGB555(p, w, h, stride, x, y, flip);
    else if (kind == "rgb565")
        canvas->putPixelsRGB565(p, w, h, stride, x, y, flip);
    else if (kind == "32")
        canvas->putPixels32(p, w, h, stride, x, y);
    else if (kind == "24")
        canvas->putPixels24(p, w, h, stride, x, y);
    else if (kind == "8")
        canvas->putPixels8(p, w, h, stride, x, y);
    else
        canvas->putPixels4(p, w, h, stride, x, y);
    return true;
}

// Line layout: put1 X Y W H STRIDE FOREGROUND BACKGROUND OPAQUE HEX.
bool put1Command(NBitmapCanvas* canvas, const Words& words)
{
    std::vector<int64_t> v;
    uint32_t foreground = 0, background = 0;
    bool opaque = false;
    std::string bytes;
    if (words.size() != 10 || !parseIntegers(words, 1, 5, v) || !zvtool::parseHexWord(words[6], 0xFFFFFFFF, foreground)
        || !zvtool::parseHexWord(words[7], 0xFFFFFFFF, background) || !parseFlag(words[8], opaque)
        || !zvtool::parseHexBytes(words[9], bytes) || v[4] < 0)
        return false;
    // Eight pixels share a byte and a partial byte counts whole: 9 pixels need (9 + 7) / 8 = 2
    // bytes, so 3 rows at stride 4 need 2 x 4 + 2 = 10.
    if (Wide(bytes.size()) < blockBytes(v[2], v[3], v[4], (Wide(v[2]) + 7) / 8))
        return false;
    // The line gives the position before the size, while the call takes size and stride first,
    // hence the changed order of indexes.
    canvas->putPixels1(bytes.data(), v[2], v[3], v[4], v[0], v[1], foreground, background, opaque);
    return true;
}

// Runs one line, chosen by its first word. words must not be empty; canvasCommand skips blank
// lines for that reason. False means the line wasn't understood; what the canvas makes of valid
// arguments isn't reported.
bool runLine(NBitmapCanvas* canvas, const Words& words)
{
    const std::string& name = words[0];
    std::vector<int64_t> v;
    // Declared before source so that it is destroyed after it: the bitmap is created over this
    // buffer.
    std::string bytes;
    NSmartPtr<NBitmapGeneric> source;
    if (name == "fill")
        return fillCommand(canvas, words);
    if (name == "put")
        return putCommand(canvas, words);
    if (name == "put1")
        return put1Command(canvas, words);
    if (name == "copyrect") {
        if (words.size() != 7 || !parseIntegers(words, 1, 6, v))
            return false;
        canvas->copyRect(rectOf(v, 0), v[4], v[5]);
        return true;
    }
    if (name == "tile") {
        if (words.size() != 5 || !parseIntegers(words, 1, 4, v))
            return false;
        canvas->copyTile8x8(v[0], v[1], v[2], v[3]);
        return true;
    }
    if (name == "draw") {
        bool bottomUp = false;
        // Layout: draw FMT SW SH BOTTOMUP X Y HEX. The flag is parsed before parseSource because
        // it is one of its arguments.
        if (words.size() != 8 || !parseFlag(words[4], bottomUp) || !parseIntegers(words, 5, 2, v)
            || !parseSource(words, 1, 7, bytes, source, bottomUp))
            return false;
        canvas->drawBitmap(source, v[0], v[1]);
        return true;
    }
    if (name == "scale") {
        // Layout: scale FMT SW SH, two rectangles of four numbers each, HEX. The rectangles fill
        // words 4 to 11, which leaves the pixels at 12.
        if (words.size() != 13 || !parseIntegers(words, 4, 8, v) || !parseSource(words, 1, 12, bytes, source))
            return false;
        canvas->drawBitmapRect(source, rectOf(v, 0), rectOf(v, 4));
        return true;
    }
    if (name == "stretch") {
        double f[4];
        if (words.size() != 9)
            return false;
        // The four numbers are words 4 to 7 and may be fractions, unlike the integer rectangles of
        // scale.
        for (int i = 0; i < 4; ++i) {
            if (!zvtool::parseDouble(words[4 + size_t(i)], -1e9, 1e9, f[i]))
                return false;
        }
        if (!parseSource(words, 1, 8, bytes, source))
            return false;
        canvas->drawStretchedBitmap(source, f[0], f[1], f[2], f[3]);
        return true;
    }
    if (name == "blend") {
        bool premultiplied = false;
        if (words.size() != 8 || !parseIntegers(words, 4, 2, v) || !parseFlag(words[6], premultiplied)
            || !parseSource(words, 1, 7, bytes, source))
            return false;
        canvas->drawBitmapBlended(source, v[0], v[1], premultiplied);
        return true;
    }
    // An unknown command is reported just like a malformed one.
    return false;
}

void writePixels(NBitmap* bitmap)
{
    NIntSize size = bitmap->size();
    std::string out;
    size_t rowBytes = size_t(size.width * bitmap->bytesPerPixel());
    // Copies rowBytes from each row's own address, so padding between rows, if there is some,
    // stays out of the output and the row order is the one rowAddress gives.
    for (int64_t y = 0; y < size.height; ++y)
        out.append(reinterpret_cast<const char*>(bitmap->rowAddress(y)), rowBytes);
    zvtool::writeStdout(out);
}

// A size that setSize refuses is not an error: the commands still run against the unsized bitmap,
// no pixels are written and the result is 0. That lets a shell check how the canvas takes such a
// bitmap.
int canvasCommand(const zvtool::Arguments& arguments)
{
    int32_t format = 0;
    int64_t width = 0, height = 0;
    if (arguments.size() != 4 || !parseFormat(arguments[1], format)
        || !zvtool::parseInteger(arguments[2], INT64_MIN, INT64_MAX, width)
        || !zvtool::parseInteger(arguments[3], INT64_MIN, INT64_MAX, height))
        return zvtool::usageError("usage: img canvas FMT W H");
    auto bitmap = NBitmapGeneric::bitmapWithFormat(format);
    bool sized = bitmap->setSize(width, height) == 0;
    // Pixels that no command touches must come out as zero bytes, so that output can be compared.
    if (sized)
        std::memset(bitmap->data(), 0, size_t(bitmap->byteSize()));
    auto canvas = NBitmapCanvas::create(bitmap);
    std::istringstream lines(zvtool::readStdin());
    std::string line;
    // Blank lines are counted too, so the number in the error message matches the line on stdin.
    for (int number = 1; std::getline(lines, line); ++number) {
        Words words;
        std::istringstream split(line);
        for (std::string word; split >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        // The first bad line ends the run. Pixels are written after the loop, so stdout gets none
        // of them in that case.
        if (!runLine(canvas, words))
            return zvtool::usageError("bad canvas command on line " + std::to_string(number));
    }
    if (sized)
        writePixels(bitmap);
    return 0;
}

int convertCommand(const zvtool::Arguments& arguments)
{
    int32_t from = 0, to = 0;
    int64_t width = 0, height = 0;
    // Zero is the default handed over for a missing width or height and lies outside the permitted
    // range, so the tests against 0 catch an option that wasn't given.
    if (!parseFormat(zvtool::option(arguments, "--from"), from) || !parseFormat(zvtool::option(arguments, "--to"), to)
        || !zvtool::integerOption(arguments, "--width", 0, 1, kNBitmapMaxDimension, width)
        || !zvtool::integerOption(arguments, "--height", 0, 1, kNBitmapMaxDimension, height) || width == 0
        || height == 0)
        return zvtool::usageError("usage: img convert --from FMT --to FMT --width W --height H");
    std::string input = zvtool::readStdin();
    int64_t rowBytes = width * NBitmapFormatBytesPerPixel(from);
    // Input longer than needed is accepted and the rest ignored: 3 x 2 in RGB565 uses 3 x 2 x 2 =
    // 12 bytes.
    if (Wide(input.size()) < Wide(rowBytes) * height)
        return zvtool::usageError("input too short");
    auto source = NBitmapGeneric::createWithBytes(from, width, height, rowBytes, false, input.data(), false);
    auto target = NBitmapGeneric::bitmapWithFormat(to);
    if (target->setSize(width, height) != 0)
        return zvtool::resultError(-1);
    // The conversion is a plain draw at the origin into a target of equal size and the other
    // format.
    NBitmapCanvas::create(target)->drawBitmap(source, 0, 0);
    writePixels(target);
    return 0;
}

int colorCommand(const zvtool::Arguments& arguments)
{
    const std::string kind = arguments.size() > 1 ? arguments[1] : "";
    // The counts include "color" and the kind itself, so one text makes 3 and four numbers make 6.
    // A wrong count falls through to the usage message.
    if (kind == "hex" && arguments.size() == 3) {
        auto color = NColor::colorWithHexString(NString::stringWithUTF8String(arguments[2].c_str()));
        std::printf("%s\n", color->hexString()->UTF8String());
        return 0;
    }
    if (kind == "hsv" && arguments.size() == 6) {
        int64_t c[4];
        for (int i = 0; i < 4; ++i) {
            if (!zvtool::parseInteger(arguments[2 + size_t(i)], 0, 255, c[i]))
                return zvtool::usageError("channels are 0 to 255");
        }
        auto hsv
            = NColor::colorWithRGBA(uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]), uint32_t(c[3]))->hsvComponents();
        std::printf("%g %g %g %g\n", hsv[0], hsv[1], hsv[2], hsv[3]);
        return 0;
    }
    if (kind == "sethsv" && arguments.size() == 6) {
        double v[4];
        for (int i = 0; i < 4; ++i) {
            if (!zvtool::parseDouble(arguments[2 + size_t(i)], -1e9, 1e9, v[i]))
                return zvtool::usageError("bad number");
        }
        auto color = NColor::clearColor();
        color->setHSV(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
        std::printf("%s\n", color->hexString()->UTF8String());
        return 0;
    }
    return zvtool::usageError("usage: img color hex TEXT | hsv R G B A | sethsv H S V A");
}

// ---- Image coding: files in, files out.

NSmartPtr<NData> readFile(const std::string& path)
{
    return NData::dataWithContentsOfFile(NString::stringWithUTF8String(path.c_str()));
}

// A failed open leaves the stream in a failed state in which write does nothing, so the test at
// the end covers opening as well. An existing file is replaced.
bool writeFile(const std::string& path, const NData* data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data->bytes()), std::streamsize(data->length()));
    return bool(out);
}

// Decodes IN into a generic bitmap of the format; the result code, or 2 on a file that can't be read.
int decodeFile(const std::string& path, int32_t format, NSmartPtr<NBitmapGeneric>& bitmap)
{
    auto bytes = readFile(path);
    if (!bytes)
        return zvtool::usageError("cannot read " + path);
    // bitmap is set before decoding and stays set when decoding fails, so callers must go by the
    // returned status, not by the pointer.
    bitmap = NBitmapGeneric::bitmapWithFormat(format);
    int32_t result = NImageDecoder::decodeImage(bytes, bitmap);
    return result == 0 ? 0 : zvtool::resultError(result);
}

int encodeFile(const NBitmap* bitmap, const std::string& path, int32_t type, float quality)
{
    auto encoder = NImageEncoder::encoderForType(type);
    if (!encoder)
        return zvtool::resultError(-1);
    encoder->setQuality(quality);
    auto out = NMutableData::data();
    int32_t result = encoder->encode(bitmap, out);
    if (result != 0)
        return zvtool::resultError(result);
    // The file is opened only once encoding has succeeded, so an encoding error leaves an existing
    // file at path as it was.
    if (!writeFile(path, out))
        return zvtool::usageError("cannot write " + path);
    return 0;
}

int decodeCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    int32_t format = kNBitmapFormatRGBA32;
    if (!zvtool::checkSyntax(arguments, { { "--format" }, {}, 3, 3 }, &words))
        return 2;
    if (!parseFormat(zvtool::option(arguments, "--format", "RGBA32"), format))
        return zvtool::usageError("--format takes RGBA32, RGB555, BGRA32 or RGB565");
    NSmartPtr<NBitmapGeneric> bitmap;
    if (int status = decodeFile(words[1], format, bitmap); status != 0)
        return status;
    // OUT is written as PNG whatever its name ends in. The format governs the bitmap in between,
    // so a 16-bit one shows its loss of colour depth in the PNG.
    return encodeFile(bitmap, words[2], kNImageTypePNG, 0.7f);
}

int roundtripCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    double quality = 0.7;
    if (!zvtool::checkSyntax(arguments, { { "--quality" }, {}, 3, 3 }, &words)
        || !zvtool::doubleOption(arguments, "--quality", 0.7, 0, 1, quality))
        return 2;
    // The length test must come first: for a name shorter than the suffix the unsigned subtraction
    // would wrap round. The match is case-sensitive, so "a.PNG" is refused.
    auto endsWith = [&](const std::string& suffix) {
        return words[2].size() >= suffix.size()
            && words[2].compare(words[2].size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Settled before decoding, so a bad name is reported without reading IN. The -1 for no match
    // relies on the type constants not being negative.
    int32_t type = endsWith(".png") ? kNImageTypePNG : endsWith(".jpg") || endsWith(".jpeg") ? kNImageTypeJPEG : -1;
    if (type < 0)
        return zvtool::usageError("OUT ends in .png, .jpg or .jpeg");
    NSmartPtr<NBitmapGeneric> bitmap;
    if (int status = decodeFile(words[1], kNBitmapFormatRGBA32, bitmap); status != 0)
        return status;
    return encodeFile(bitmap, words[2], type, float(quality));
}

int thumbnailCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--size", "--mode", "--color" }, {}, 3, 3 }, &words))
        return 2;
    static const std::map<std::string, int32_t> modes = { { "fill", kNThumbnailFill }, { "fit", kNThumbnailFit },
        { "stretch", kNThumbnailStretch }, { "letterbox", kNThumbnailLetterbox } };
    auto mode = modes.find(zvtool::option(arguments, "--mode"));
    std::string size = zvtool::option(arguments, "--size");
    size_t cross = size.find('x');
    int64_t width = 0, height = 0;
    // The test for a missing x must precede the substr calls, which use its position. The first x
    // splits the text: "64x48" has it at index 2 and gives 64 and 48, while "6x4x2" leaves "4x2"
    // as the height.
    if (mode == modes.end() || cross == std::string::npos
        || !zvtool::parseInteger(size.substr(0, cross), 1, kNImageMaxDimension, width)
        || !zvtool::parseInteger(size.substr(cross + 1), 1, kNImageMaxDimension, height))
        return zvtool::usageError("--size WxH and --mode fill|fit|stretch|letterbox are needed");
    auto color
        = NColor::colorWithHexString(NString::stringWithUTF8String(zvtool::option(arguments, "--color").c_str()));
    NSmartPtr<NBitmapGeneric> bitmap;
    if (int status = decodeFile(words[1], kNBitmapFormatRGBA32, bitmap); status != 0)
        return status;
    auto thumbnailer = NThumbnailer::create(width, height, NImageEncoder::encoderForType(kNImageTypePNG));
    auto data = thumbnailer->makeThumbnail(bitmap, mode->second, color->value());
    // No data means the thumbnail couldn't be made; OUT hasn't been opened by then.
    if (!data)
        return zvtool::resultError(-1);
    return writeFile(words[2], data) ? 0 : zvtool::usageError("cannot write " + words[2]);
}

// Each handler gets the whole list, subcommand included, so its own arguments start at index 1.
int img(const zvtool::Arguments& arguments)
{
    const std::string kind = arguments.empty() ? "" : arguments[0];
    if (kind == "canvas")
        return canvasCommand(arguments);
    if (kind == "convert")
        return convertCommand(arguments);
    if (kind == "color")
        return colorCommand(arguments);
    if (kind == "decode")
        return decodeCommand(arguments);
    if (kind == "roundtrip")
        return roundtripCommand(arguments);
    if (kind == "thumbnail")
        return thumbnailCommand(arguments);
    return zvtool::usageError("usage: img convert|canvas|color|decode|roundtrip|thumbnail ...");
}

} // namespace

// The subcommands are listed here, in the usage message of img and in its dispatch; a new one has
// to be added to all three.
ZV_TOOL_COMMAND("img",
    "convert --from FMT --to FMT --width W --height H | canvas FMT W H (commands on stdin) | color hex TEXT | "
    "color hsv R G B A | color sethsv H S V A | decode IN OUT [--format FMT] | roundtrip IN OUT [--quality Q] | "
    "thumbnail IN OUT --size WxH --mode fill|fit|stretch|letterbox [--color RRGGBBAA]",
    img);
