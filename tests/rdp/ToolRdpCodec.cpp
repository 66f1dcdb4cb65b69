// zvtool rdp decode and rdp region: one RemoteFX, NSCodec or planar message on stdin decoded into a zeroed BGRX
// buffer on stdout, and regions built from union and intersect lines, for the checks against Python encoders.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ZvTool.h"
#include "rdp/codec/Clear.h"
#include "rdp/codec/H264.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/NSCodec.h"
#include "rdp/codec/Planar.h"
#include "rdp/codec/Progressive.h"
#include "rdp/codec/Region16.h"
#include "rdp/codec/RemoteFX.h"

namespace {

using zvtool::Arguments;

// The RemoteFX tiles of a message copied into the buffer, clipped by its rectangles and the buffer.
bool drawRfx(const uint8_t* data, uint32_t size, std::vector<uint8_t>& out, int64_t width, int64_t height)
{
    RfxContext* context = rfx_context_create(false);
    if (!context)
        return false;
    RfxMessage* message = rfx_process_message(context, data, size);
    if (!message) {
        rfx_context_destroy(context);
        return false;
    }
    for (uint32_t r = 0; r < rfx_message_rect_count(message); ++r) {
        const RfxRect* rect = rfx_message_rect(message, r);
        for (uint32_t t = 0; t < rfx_message_tile_count(message); ++t) {
            const RfxTile* tile = rfx_message_tile(message, t);
            int64_t x0 = std::max<int64_t>({ rect->x, tile->x, 0 });
            int64_t y0 = std::max<int64_t>({ rect->y, tile->y, 0 });
            int64_t x1 = std::min<int64_t>({ int64_t(rect->x) + rect->width, int64_t(tile->x) + 64, width });
            int64_t y1 = std::min<int64_t>({ int64_t(rect->y) + rect->height, int64_t(tile->y) + 64, height });
            for (int64_t y = y0; y < y1; ++y)
                if (x1 > x0)
                    std::memcpy(&out[size_t((y * width + x0) * 4)],
                        tile->data + size_t(y - tile->y) * 256 + size_t(x0 - tile->x) * 4, size_t(x1 - x0) * 4);
        }
    }
    rfx_message_free(context, message);
    rfx_context_destroy(context);
    return true;
}

// Hex messages one a line through one progressive context and surface; after each, the region's decoded tiles
// are copied in, clipped by its rectangles and the buffer. 1, the codec's code, or -2 for a line that is not hex.
int drawProgressive(const std::string& input, std::vector<uint8_t>& out, int64_t width, int64_t height)
{
    ProgressiveContext* context = progressive_context_new(false);
    if (!context || progressive_create_surface_context(context, 0, uint32_t(width), uint32_t(height)) != 1) {
        progressive_context_free(context);
        return -1;
    }
    std::istringstream lines(input);
    std::string line;
    int rc = 1;
    while (rc == 1 && std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string bytes;
        if (!zvtool::parseHexBytes(line, bytes)) {
            rc = -2;
            break;
        }
        rc = progressive_decompress(context, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()),
            out.data(), 0x20010888, uint32_t(width * 4), 0, 0, nullptr, 0);
        if (rc != 1 || bytes.empty())
            continue;
        const ProgressiveRegion& region = context->region;
        for (uint32_t r = 0; r < region.numRects; ++r) {
            const ProgressiveRect& rect = region.rects[r];
            for (uint32_t t = 0; t < region.numTiles; ++t) {
                const ProgressiveTile* tile = region.tiles[t];
                int64_t x0 = std::max<int64_t>(rect.x, tile->x), y0 = std::max<int64_t>(rect.y, tile->y);
                int64_t x1 = std::min<int64_t>({ int64_t(rect.x) + rect.width, int64_t(tile->x) + 64, width });
                int64_t y1 = std::min<int64_t>({ int64_t(rect.y) + rect.height, int64_t(tile->y) + 64, height });
                for (int64_t y = y0; y < y1; ++y)
                    if (x1 > x0)
                        std::memcpy(&out[size_t((y * width + x0) * 4)],
                            tile->data + size_t(y - tile->y) * 256 + size_t(x0 - tile->x) * 4, size_t(x1 - x0) * 4);
            }
        }
    }
    progressive_context_free(context);
    return rc;
}

// The Annex B stream cut into access units: a unit ends before a delimiter, parameter set or SEI, or before a
// slice that starts a picture, once it holds a slice.
std::vector<std::pair<size_t, size_t>> accessUnits(const std::string& stream)
{
    std::vector<size_t> starts; // offsets of the start codes
    for (size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<std::pair<size_t, size_t>> units;
    size_t unitStart = starts.empty() ? 0 : starts[0];
    bool hasSlice = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t header = stream[starts[n]] == 0 && stream[starts[n] + 1] == 0 && stream[starts[n] + 2] == 0
            ? starts[n] + 4
            : starts[n] + 3;
        if (header >= stream.size())
            break;
        const int type = stream[header] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool firstSlice = slice && header + 1 < stream.size() && (uint8_t(stream[header + 1]) & 0x80);
        if (hasSlice && (type == 9 || type == 7 || type == 8 || type == 6 || firstSlice)) {
            units.emplace_back(unitStart, starts[n] - unitStart);
            unitStart = starts[n];
            hasSlice = false;
        }
        hasSlice |= slice;
    }
    if (unitStart < stream.size())
        units.emplace_back(unitStart, stream.size() - unitStart);
    return units;
}

// zvtool rdp decode h264 FILE --size WxH [--yuv OUT] [--bgrx OUT] [--chroma FILE [--v2]]: each access unit an
// AVC420 command of one full-surface rectangle; with a chroma stream AVC444 (AVC444v2) commands of both.
int decodeH264(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(
            arguments, { { "--size", "--yuv", "--bgrx", "--decoder", "--chroma" }, { "--v2" }, 2, 2 }, &words))
        return 2;
    int64_t width = 0, height = 0;
    std::string size = zvtool::option(arguments, "--size");
    size_t x = size.find('x');
    if (x == std::string::npos || !zvtool::parseInteger(size.substr(0, x), 1, 8192, width)
        || !zvtool::parseInteger(size.substr(x + 1), 1, 8192, height))
        return zvtool::usageError("--size takes WxH (1 to 8192)");
    const std::string which = zvtool::option(arguments, "--decoder", "libavcodec");
    if (which != "libavcodec" && which != "openh264")
        return zvtool::usageError("--decoder takes libavcodec or openh264");
    std::ifstream file(words[1], std::ios::binary);
    if (!file)
        return zvtool::usageError("cannot read " + words[1]);
    const std::string stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::ofstream yuv, bgrx;
    if (!zvtool::option(arguments, "--yuv").empty())
        yuv.open(zvtool::option(arguments, "--yuv"), std::ios::binary | std::ios::trunc);
    if (!zvtool::option(arguments, "--bgrx").empty())
        bgrx.open(zvtool::option(arguments, "--bgrx"), std::ios::binary | std::ios::trunc);
    H264Context* context
        = h264_context_create(false, which == "openh264" ? H264Decoder::OpenH264 : H264Decoder::LibAVCodec);
    if (!context || h264_context_set_size(context, uint32_t(width), uint32_t(height)) != 1) {
        h264_context_destroy(context);
        return zvtool::resultError(-1);
    }
    std::vector<uint8_t> surface(size_t(width) * size_t(height) * 4, 0);
    const H264Rect rect { 0, 0, uint16_t(width), uint16_t(height) };
    uint32_t pictures = 0;
    if (!zvtool::option(arguments, "--chroma").empty()) {
        // AVC444: the n-th access units of the two files are one command with both streams.
        std::ifstream chromaFile(zvtool::option(arguments, "--chroma"), std::ios::binary);
        if (!chromaFile) {
            h264_context_destroy(context);
            return zvtool::usageError("cannot read the chroma stream");
        }
        const std::string chroma((std::istreambuf_iterator<char>(chromaFile)), std::istreambuf_iterator<char>());
        const auto lumaUnits = accessUnits(stream), chromaUnits = accessUnits(chroma);
        const auto decompress = zvtool::hasFlag(arguments, "--v2") ? avc444v2_decompress : avc444_decompress;
        for (size_t n = 0; n < std::min(lumaUnits.size(), chromaUnits.size()); ++n) {
            const int rc = decompress(context, 0, &rect, 1,
                reinterpret_cast<const uint8_t*>(stream.data() + lumaUnits[n].first), uint32_t(lumaUnits[n].second),
                &rect, 1, reinterpret_cast<const uint8_t*>(chroma.data() + chromaUnits[n].first),
                uint32_t(chromaUnits[n].second), surface.data(), 0, int(width * 4), uint32_t(width), uint32_t(height));
            if (rc != 1) {
                h264_context_destroy(context);
                return zvtool::resultError(rc);
            }
            if (!context->planes[0] || !context->planes[3])
                continue;
            ++pictures;
            if (bgrx.is_open())
                bgrx.write(reinterpret_cast<const char*>(surface.data()), std::streamsize(surface.size()));
        }
        h264_context_destroy(context);
        zvtool::writeStdout("pictures=" + std::to_string(pictures) + "\n");
        return 0;
    }
    for (const auto& [at, length] : accessUnits(stream)) {
        const int rc = avc420_decompress(context, reinterpret_cast<const uint8_t*>(stream.data() + at),
            uint32_t(length), surface.data(), 0, int(width * 4), uint32_t(width), uint32_t(height), &rect, 1);
        if (rc != 1) {
            h264_context_destroy(context);
            return zvtool::resultError(rc);
        }
        if (!context->planes[0])
            continue; // parameter sets only
        ++pictures;
        if (yuv.is_open()) {
            const uint32_t w = uint32_t(width), h = uint32_t(height);
            for (uint32_t p = 0; p < 3; ++p) {
                const uint32_t pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
                for (uint32_t row = 0; row < ph; ++row)
                    yuv.write(reinterpret_cast<const char*>(context->planes[p] + size_t(row) * context->strides[p]),
                        pw);
            }
        }
        if (bgrx.is_open())
            bgrx.write(reinterpret_cast<const char*>(surface.data()), std::streamsize(surface.size()));
    }
    h264_context_destroy(context);
    if ((yuv.is_open() && !yuv.good()) || (bgrx.is_open() && !bgrx.good()))
        return zvtool::usageError("cannot write the output");
    zvtool::writeStdout("pictures=" + std::to_string(pictures) + "\n");
    return 0;
}

int decode(const Arguments& arguments)
{
    if (arguments.size() > 0 && arguments[0] == "h264")
        return decodeH264(arguments);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--size" }, {}, 1, 1 }, &words))
        return 2;
    int64_t width = 0, height = 0;
    std::string size = zvtool::option(arguments, "--size");
    size_t x = size.find('x');
    if (x == std::string::npos || !zvtool::parseInteger(size.substr(0, x), 1, 8192, width)
        || !zvtool::parseInteger(size.substr(x + 1), 1, 8192, height))
        return zvtool::usageError("--size takes WxH (1 to 8192)");
    std::string input = zvtool::readStdin();
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    const auto length = uint32_t(input.size());
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4, 0);
    bool ok = false;
    if (words[0] == "rfx") {
        ok = drawRfx(data, length, out, width, height);
    } else if (words[0] == "nsc") {
        NSCodecContext* context = nscodec_context_create();
        ok = context && width <= 0xFFFF && height <= 0xFFFF
            && nscodec_decode_message(context, 32, uint16_t(width), uint16_t(height), data, length) == 1;
        if (ok)
            std::memcpy(out.data(), context->pixels, out.size());
        nscodec_context_destroy(context);
    } else if (words[0] == "planar") {
        PlanarContext* context = planar_context_create(0, 64, 64);
        uint8_t* dst = out.data();
        ok = context
            && planar_decompress(context, data, length, &dst, 0x20010888, int(width * 4), 0, 0, int(width), int(height),
                   false)
                == 1;
        planar_context_destroy(context);
    } else if (words[0] == "clear") {
        ClearContext* context = clearcodec_context_create(false);
        uint8_t* dst = out.data();
        const int rc = context ? clear_decompress(context, data, length, &dst, kRdpFormatXRGB32, int(width * 4), 0, 0,
                                     int(width), int(height))
                               : -1;
        clearcodec_context_destroy(context);
        if (rc != 1)
            return zvtool::resultError(rc);
        ok = true;
    } else if (words[0] == "progressive") {
        const int rc = drawProgressive(input, out, width, height);
        if (rc != 1)
            return rc == -2 ? zvtool::usageError("progressive lines are hex bytes") : zvtool::resultError(rc);
        ok = true;
    } else if (words[0] == "alpha") {
        // The surface starts opaque black; the update lands in its alpha bytes.
        std::vector<uint8_t> plane(size_t(width) * size_t(height), 0xFF);
        const int rc = alpha_decompress(
            data, length, plane.data(), 0, 0, int(width), int(height), int(width * 4), kRdpFormatARGB32);
        if (rc != 1)
            return zvtool::resultError(rc);
        for (size_t i = 0; i < plane.size(); ++i)
            out[i * 4 + 3] = plane[i];
        ok = true;
    } else {
        return zvtool::usageError("decode takes rfx, nsc, planar, clear, alpha or progressive");
    }
    if (!ok)
        return zvtool::resultError(-1);
    zvtool::writeStdout(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    return 0;
}

int region(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    Region16 region;
    region16_init(&region);
    std::istringstream lines(zvtool::readStdin());
    std::string line;
    std::string output;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        std::istringstream words(line);
        std::string verb;
        long v[4];
        if (!(words >> verb >> v[0] >> v[1] >> v[2] >> v[3]) || (verb != "union" && verb != "intersect")) {
            region16_uninit(&region);
            return zvtool::usageError("lines are union|intersect X1 Y1 X2 Y2");
        }
        for (long c : v)
            if (c < 0 || c > 0xFFFF) {
                region16_uninit(&region);
                return zvtool::usageError("edges are 0 to 65535");
            }
        Rect16 rect { uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]), uint16_t(v[3]) };
        bool ok = verb == "union" ? region16_union_rect(&region, &region, &rect)
                                  : region16_intersect_rect(&region, &region, &rect);
        if (!ok) {
            region16_uninit(&region);
            return zvtool::resultError(-1);
        }
        uint32_t count = 0;
        const Rect16* rects = region16_rects(&region, &count);
        if (count == 0)
            output += "empty";
        for (uint32_t i = 0; i < count; ++i) {
            if (i)
                output += ';';
            output += std::to_string(rects[i].left) + ' ' + std::to_string(rects[i].top) + ' '
                + std::to_string(rects[i].right) + ' ' + std::to_string(rects[i].bottom);
        }
        output += '\n';
    }
    region16_uninit(&region);
    zvtool::writeStdout(output);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp decode",
    "h264 FILE --size WxH [--yuv OUT] [--bgrx OUT] [--decoder libavcodec|openh264] [--chroma FILE2 [--v2]] (an "
    "Annex B file as AVC420 commands of one full-surface rectangle per access unit, or with --chroma AVC444 "
    "commands of both streams, AVC444v2 with --v2; --yuv appends each picture's I420 planes, --bgrx the surface; "
    "prints pictures=N); "
    "rfx|nsc|planar|clear|alpha|progressive --size WxH (one message of that codec on stdin, planar one bitmap, "
    "progressive hex messages one a line on one surface, decoded into a zeroed WxH buffer of blue, green, red, pad "
    "bytes on stdout, alpha into the alpha bytes of an opaque black one; a refused message fails with the codec's "
    "error code)",
    decode);
ZV_TOOL_COMMAND("rdp region",
    "(stdin lines 'union X1 Y1 X2 Y2' and 'intersect X1 Y1 X2 Y2' applied to one region from empty; after each "
    "line the region's rectangles 'X1 Y1 X2 Y2' separated by ';', or 'empty')",
    region);
