// zvtool nvs decode, block and from-jpeg: the NVS decoder over frames in a file, its block routines
// over single blocks, and a baseline JPEG's coefficients turned into NVS frames.
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <jpeglib.h>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "NVSFrameWriter.h"
#include "ZvTool.h"
#include "ZvToolFiles.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"
#include "session/ZVPLayer.h"
#include "tilecodec/VNCBlocks.h"
#include "zvp/nvs/ZVPNVSDecoder.h"

namespace {

using zvtool::Arguments;

using zvtool::readFile;

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

std::string ppmOf(RFBFramebuffer* framebuffer)
{
    NIntSize size = framebuffer->size();
    std::vector<uint8_t> rgba(size_t(size.width * size.height * 4));
    if (!rgba.empty())
        framebuffer->readPixelsRGBA32({ 0, 0, size.width, size.height }, rgba.data(), size.width * 4);
    std::string out = "P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n";
    // Same-width formats are read back unconverted.
    bool swapped = framebuffer->internalFormat() == kNBitmapFormatBGRA32;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const char pixel[3]
            = { char(rgba[i + (swapped ? 2 : 0)]), char(rgba[i + 1]), char(rgba[i + (swapped ? 0 : 2)]) };
        out.append(pixel, 3);
    }
    return out;
}

int nvsDecode(const Arguments& arguments)
{
    zvtool::Syntax syntax({ "--size", "--format", "--each" }, {}, 2, 2);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    long long width = 0, height = 0;
    char x = 0;
    std::string sizeText = zvtool::option(arguments, "--size");
    std::istringstream sizeStream(sizeText);
    if (!(sizeStream >> width >> x >> height) || x != 'x' || width < 0 || height < 0 || width > 1 << 30
        || height > 1 << 30)
        return zvtool::usageError("--size needs WxH");
    std::string formatName = zvtool::option(arguments, "--format", "RGBA32");
    int32_t format = formatName == "RGBA32" ? kNBitmapFormatRGBA32
        : formatName == "BGRA32"            ? kNBitmapFormatBGRA32
        : formatName == "RGB565"            ? kNBitmapFormatRGB565
                                            : -1;
    if (format < 0)
        return zvtool::usageError("--format is RGBA32, BGRA32 or RGB565");
    std::string frames;
    if (!readFile(words[0], frames))
        return zvtool::usageError("cannot read " + words[0]);

    NSmartPtr<RFBFramebuffer> framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    framebuffer->setInternalFormat(format);
    // Black where no frame draws; the decoder's resize to the same size keeps the pixels.
    if (width > 0 && height > 0 && framebuffer->setPhysicalSize(width, height) == 0)
        framebuffer->fillRect(0, { 0, 0, width, height });
    NSmartPtr<ZVPPlainFrameBufferLayer> layer = ZVPPlainFrameBufferLayer::create(framebuffer);
    NSmartPtr<ZVPDecoder> decoder = NClassFactory::create<ZVPDecoder>();
    NSmartPtr<NMediaType> type = NMediaType::createVideoType(kNVSMediaSubtype);
    type->setInt(kNMediaTypeWidth, int32_t(width));
    type->setInt(kNMediaTypeHeight, int32_t(height));
    if (!decoder || decoder->setInputType(type) != 0)
        return zvtool::resultError(-1);
    decoder->setFrameBufferLayer(layer);
    std::string prefix = zvtool::option(arguments, "--each");
    size_t at = 0;
    for (int n = 0; at + 4 <= frames.size(); ++n) {
        const auto* p = reinterpret_cast<const uint8_t*>(frames.data() + at);
        uint64_t length = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
        at += 4;
        if (length > frames.size() - at)
            length = frames.size() - at;
        NSmartPtr<NMediaSample> sample
            = NMediaSample::createWithBytes(type, frames.data() + at, length, 0, nullptr, -1.0);
        at += length;
        int32_t result = decoder->pushSample(sample);
        std::printf("frame %d %d dirty ", n, result);
        if (framebuffer->isDirty()) {
            NIntRect dirty = framebuffer->dirtyRect();
            std::printf("%lld %lld %lld %lld\n", (long long)dirty.x, (long long)dirty.y, (long long)dirty.width,
                (long long)dirty.height);
        } else {
            std::printf("-\n");
        }
        framebuffer->clearDirtyRect();
        if (!prefix.empty() && !writeFile(prefix + "-" + std::to_string(n) + ".ppm", ppmOf(framebuffer)))
            return zvtool::usageError("cannot write " + prefix + "-" + std::to_string(n) + ".ppm");
    }
    if (!writeFile(words[1], ppmOf(framebuffer)))
        return zvtool::usageError("cannot write " + words[1]);
    return 0;
}

bool parseList(const std::string& text, std::vector<long long>& values)
{
    values.clear();
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        try {
            size_t used = 0;
            values.push_back(std::stoll(item, &used, 0));
            if (used != item.size())
                return false;
        } catch (...) {
            return false;
        }
    }
    return values.size() == 64;
}

int nvsBlock(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax()))
        return 2;
    std::istringstream input(zvtool::readStdin());
    std::string line;
    while (std::getline(input, line)) {
        if (line.empty())
            continue;
        std::istringstream words(line);
        std::string op;
        words >> op;
        std::vector<std::vector<long long>> lists;
        std::string word;
        while (words >> word) {
            lists.emplace_back();
            if (!parseList(word, lists.back()))
                return zvtool::usageError("64 comma-separated values expected: " + word);
        }
        if (op == "idct" && lists.size() == 2) {
            uint16_t quant[64];
            int16_t coef[64], out[64];
            for (int i = 0; i < 64; ++i) {
                quant[i] = uint16_t(lists[0][size_t(i)]);
                coef[i] = int16_t(lists[1][size_t(i)]);
            }
            idctBlock8x8(quant, coef, out);
            for (int i = 0; i < 64; ++i)
                std::printf("%s%d", i ? "," : "", out[i]);
            std::printf("\n");
        } else if ((op == "rgba" || op == "bgra") && lists.size() == 3) {
            int16_t planes[192];
            uint32_t out[64];
            for (int i = 0; i < 192; ++i)
                planes[i] = int16_t(lists[size_t(i / 64)][size_t(i % 64)]);
            (op == "rgba" ? convertYCbCrToRGBA32 : convertYCbCrToBGRA32)(planes, out);
            for (int i = 0; i < 64; ++i) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(&out[i]);
                std::printf("%s%02x%02x%02x%02x", i ? " " : "", bytes[0], bytes[1], bytes[2], bytes[3]);
            }
            std::printf("\n");
        } else {
            return zvtool::usageError("unknown block operation: " + line);
        }
    }
    return 0;
}

struct JPEGError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JPEGError*>(info->err)->jump, 1);
}

// Factor 16 gives steps of 16 x the Annex K value with its low bit cleared; JPEG stores rows of
// vertical frequency where the tile codec stores columns.
bool tableIsFactor16(const JQUANT_TBL* table, const uint8_t* annex)
{
    if (table == nullptr)
        return false;
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            if (table->quantval[8 * v + u] != (annex[8 * u + v] & ~1))
                return false;
        }
    }
    return true;
}

int nvsFromJPEG(const Arguments& arguments)
{
    zvtool::Syntax syntax({ "--passes" }, {}, 2, 2);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    int64_t passes = 1;
    if (!zvtool::integerOption(arguments, "--passes", 1, 1, 64, passes))
        return 2;
    std::string jpeg;
    if (!readFile(words[0], jpeg))
        return zvtool::usageError("cannot read " + words[0]);

    jpeg_decompress_struct info {};
    JPEGError error {};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    error.manager.output_message = [](j_common_ptr) {};
    std::vector<std::vector<uint8_t>> frames;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return zvtool::resultError(-1);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), (unsigned long)jpeg.size());
    jpeg_read_header(&info, TRUE);
    bool fits = info.num_components == 3 && !info.progressive_mode && !info.arith_code && info.data_precision == 8
        && info.image_width <= 16384 && info.image_height <= 16384;
    for (int c = 0; fits && c < 3; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        fits = component.h_samp_factor == 1 && component.v_samp_factor == 1
            && tableIsFactor16(
                info.quant_tbl_ptrs[component.quant_tbl_no], c == 0 ? nvstables::kLumaQuant : nvstables::kChromaQuant);
    }
    if (!fits) {
        jpeg_destroy_decompress(&info);
        return zvtool::resultError(-1);
    }
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    uint32_t width = info.image_width, height = info.image_height;
    uint32_t tilesW = (width + 7) / 8, tilesH = (height + 7) / 8;
    uint32_t passLen = uint32_t((64 + passes - 1) / passes);
    std::vector<int16_t> coefficients(size_t(tilesW) * tilesH * 192);
    for (int c = 0; c < 3; ++c) {
        for (uint32_t row = 0; row < tilesH; ++row) {
            JBLOCKARRAY blocks
                = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c], row, 1, FALSE);
            for (uint32_t column = 0; column < tilesW; ++column) {
                int16_t* out = &coefficients[(size_t(row) * tilesW + column) * 192 + 64 * size_t(c)];
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u)
                        out[8 * u + v] = int16_t(blocks[0][column][8 * v + u]);
                }
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);

    std::vector<uint32_t> counts(size_t(tilesW) * tilesH, 0);
    std::string out;
    for (int64_t p = 0; p < passes; ++p) {
        NVSFrameWriter writer;
        writer.flags(p == 0, p == 0, false);
        if (p == 0) {
            writer.defaultTables();
            writer.bits(16, 6);
        }
        writer.rect(0, 0, width, height, passLen);
        for (size_t t = 0; t < counts.size(); ++t) {
            writer.dct(&coefficients[t * 192], p == 0, false, counts[t]);
            uint32_t start = p == 0 ? 0 : std::max<uint32_t>(counts[t], 1);
            counts[t] = std::min<uint32_t>(start + passLen, 64);
        }
        std::vector<uint8_t> frame = writer.end();
        uint32_t length = uint32_t(frame.size());
        for (int i = 0; i < 4; ++i)
            out.push_back(char(length >> (8 * i)));
        out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    if (!writeFile(words[1], out))
        return zvtool::usageError("cannot write " + words[1]);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("nvs decode",
    "--size WxH [--format RGBA32|BGRA32|RGB565] FRAMES OUT [--each PREFIX] (FRAMES: 4-byte little-endian length, "
    "then the frame; one line per frame: frame N RESULT dirty X Y W H|-; OUT and PREFIX-N.ppm binary PPM)",
    nvsDecode);
ZV_TOOL_COMMAND("nvs block",
    "(stdin: idct Q C | rgba Y CB CR | bgra Y CB CR, each 64 comma-separated values; one line of results each)",
    nvsBlock);
ZV_TOOL_COMMAND("nvs from-jpeg",
    "IN.jpg OUT [--passes N] (baseline 4:4:4 JPEG with the tables of factor 16 to NVS frames in the FRAMES form)",
    nvsFromJPEG);
