#include "ngl/imaging/linux/NImageCodersPNGJPEG.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "ngl/imaging/NBitmap.h"

N_REGISTER_CLASS(NImageDecoderPNGJPEG, NImageDecoder)
N_REGISTER_CLASS(NImageEncoderPNGJPEG, NImageEncoder)

namespace {

// Ancillary chunks (text, profiles) larger than this are refused rather than buffered.
constexpr png_alloc_size_t kMaxChunkBytes = 8 << 20;

// The most a deflate stream expands: 258 bytes from each two-bit code, about 1032 to 1.
constexpr uint64_t kMaxInflateRatio = 1032;

// Where decoded rows go: straight into a 32-bit target (in its channel order), or into a buffer
// that is narrowed into an RGB555 target afterwards. The target is sized only once the header is good.
struct RowSink {
    NBitmap* target = nullptr;
    bool direct = false;
    bool blueFirst = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> buffer;

    bool begin(uint32_t imageWidth, uint32_t imageHeight)
    {
        if (target->setSize(imageWidth, imageHeight) != kNResultOK || target->data() == nullptr)
            return false;
        width = imageWidth;
        height = imageHeight;
        if (!direct)
            buffer.resize(size_t(width) * height * 4);
        return true;
    }

    uint8_t* row(uint32_t y) { return direct ? target->rowAddress(y) : buffer.data() + size_t(y) * width * 4; }

    // Rows a decoder could not deliver are zero rather than whatever the memory held.
    void clearFrom(uint32_t y)
    {
        for (; y < height; ++y)
            std::memset(row(y), 0, size_t(width) * 4);
    }

    // Premultiplies straight alpha, c' = (c a + 127) / 255, and narrows for RGB555 targets. Decoders call it
    // for each row as soon as the row is whole, while its bytes are still in the cache.
    void finishRow(uint32_t y, bool hasAlpha)
    {
        if (direct && !hasAlpha)
            return;
        uint8_t* pixels = row(y);
        if (hasAlpha) {
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* p = pixels + 4 * x;
                uint32_t a = p[3];
                if (a != 255) {
                    for (int c = 0; c < 3; ++c)
                        p[c] = uint8_t((p[c] * a + 127) / 255);
                }
            }
        }
        if (!direct) {
            uint8_t* out = target->rowAddress(y);
            for (uint32_t x = 0; x < width; ++x)
                npixel::store16(out + 2 * x, npixel::rgba32ToRGB555(npixel::load32(pixels + 4 * x)));
        }
    }

    void finish(bool hasAlpha)
    {
        for (uint32_t y = 0; y < height; ++y)
            finishRow(y, hasAlpha);
    }
};

// ---- PNG

struct PNGSource {
    const uint8_t* bytes;
    size_t length;
    size_t offset;
};

void pngRead(png_structp png, png_bytep out, size_t count)
{
    auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
    if (count > source->length - source->offset)
        png_error(png, "truncated");
    std::memcpy(out, source->bytes + source->offset, count);
    source->offset += count;
}

[[noreturn]] void pngFail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngIgnoreWarning(png_structp, png_const_charp)
{
}

// Everything a longjmp may leave behind lives outside the protected frame.
int32_t decodePNG(const uint8_t* bytes, size_t length, RowSink& sink)
{
    PNGSource source { bytes, length, 0 };
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning);
    if (png == nullptr)
        return kNResultFail;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        sink.clearFrom(0);
        return kNResultFail;
    }
    png_set_user_limits(png, kNImageMaxDimension, kNImageMaxDimension);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    // Image data inflates to at most kMaxInflateRatio times its size: a header whose rows could not
    // fit the bytes given is refused before its pixel memory is taken, however large it claims.
    if (uint64_t(png_get_image_height(png, info)) * (png_get_rowbytes(png, info) + 1) > uint64_t(length) * kMaxInflateRatio)
        png_error(png, "image larger than its data");

    int colorType = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_scale_16(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (sink.blueFirst)
        png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (png_get_rowbytes(png, info) != size_t(width) * 4 || !sink.begin(width, height))
        png_error(png, "unusable image");
    // Interlaced images fill every row in several passes; others are finished row by row as they arrive.
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(png, sink.row(y), nullptr);
            sink.finishRow(y, hasAlpha);
        }
    } else {
        rows.resize(height);
        for (uint32_t y = 0; y < height; ++y)
            rows[y] = sink.row(y);
        png_read_image(png, rows.data());
        sink.finish(hasAlpha);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return kNResultOK;
}

// ---- JPEG

struct JPEGErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JPEGErrors*>(info->err)->jump, 1);
}

void jpegSilent(j_common_ptr)
{
}

int32_t decodeJPEG(const uint8_t* bytes, size_t length, RowSink& sink)
{
    jpeg_decompress_struct info;
    JPEGErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegSilent;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return kNResultFail;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0
        || info.image_width > kNImageMaxDimension || info.image_height > kNImageMaxDimension
        || info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return kNResultFail;
    }
    // Huffman coding takes at least one bit for each block of a component: a header whose blocks the
    // bytes given could not hold belongs to data cut far short, and decoding it would be seconds of
    // grey rows into a bitmap of up to a gigabyte.
    if (!info.arith_code) {
        uint64_t fewestBlocks = UINT64_MAX;
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& component = info.comp_info[c];
            fewestBlocks = std::min(fewestBlocks, uint64_t(component.width_in_blocks) * component.height_in_blocks);
        }
        if (fewestBlocks > uint64_t(length) * 8) {
            jpeg_destroy_decompress(&info);
            return kNResultFail;
        }
    }
    // Greyscale comes out as R = G = B; the decoder keeps libjpeg's defaults otherwise (islow IDCT,
    // fancy upsampling), so that pixels equal djpeg's. libjpeg-turbo writes the opaque RGBA rows itself.
    info.out_color_space = sink.blueFirst ? JCS_EXT_BGRA : JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    if (info.output_components != 4 || !sink.begin(info.output_width, info.output_height)) {
        jpeg_destroy_decompress(&info);
        return kNResultFail;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = { sink.row(info.output_scanline) };
        if (jpeg_read_scanlines(&info, rows, 1) != 1) {
            sink.clearFrom(info.output_scanline);
            break;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    sink.finish(false);
    return kNResultOK;
}

// ---- Encoding

// Straight RGBA8 rows, top-down: an export image's, or an opaque bitmap's own (nothing to un-premultiply).
struct EncodeRows {
    const uint8_t* pixels = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytesPerRow = 0;

    const uint8_t* row(int64_t y) const { return pixels + y * bytesPerRow; }
};

EncodeRows rowsOf(const NExportImage* image)
{
    return { image->pixels(), image->width(), image->height(), image->bytesPerRow() };
}

// A top-down RGBA32 bitmap whose every pixel is opaque exports as its own bytes: it is encoded in
// place rather than copied into an export image first.
bool opaqueRGBARows(const NBitmap* bitmap, EncodeRows& rows)
{
    if (bitmap == nullptr || bitmap->format() != kNBitmapFormatRGBA32 || bitmap->bottomUp()
        || bitmap->data() == nullptr)
        return false;
    const NIntSize size = bitmap->size();
    if (size.width <= 0 || size.height <= 0 || bitmap->bytesPerRow() < size.width * 4)
        return false;
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* row = bitmap->rowAddress(y);
        uint8_t alpha = 0xFF;
        for (int64_t x = 0; x < size.width; ++x)
            alpha &= row[4 * x + 3];
        if (alpha != 0xFF)
            return false;
    }
    if (size.height > 1 && bitmap->rowAddress(1) - bitmap->rowAddress(0) != bitmap->bytesPerRow())
        return false;
    rows = { bitmap->rowAddress(0), size.width, size.height, bitmap->bytesPerRow() };
    return true;
}

void pngWrite(png_structp png, png_bytep bytes, size_t count)
{
    auto* out = static_cast<NMutableData*>(png_get_io_ptr(png));
    if (!out->appendBytes(bytes, count))
        png_error(png, "out of memory");
}

void pngFlush(png_structp)
{
}

// Appends to out; on failure out may hold part of the file (the caller cuts it off).
int32_t encodePNG(const EncodeRows& image, NMutableData* out)
{
    std::vector<png_bytep> rows(size_t(image.height));
    for (int64_t y = 0; y < image.height; ++y)
        rows[size_t(y)] = const_cast<uint8_t*>(image.row(y));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning);
    if (png == nullptr)
        return kNResultFail;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return kNResultFail;
    }
    png_set_write_fn(png, out, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return kNResultOK;
}

int jpegQuality(float quality)
{
    if (std::isnan(quality))
        return 70;
    double scaled = std::clamp(double(quality) * 100.0, 1.0, 100.0);
    return int(std::lround(scaled));
}

// The compressed bytes; kept by the caller of the protected frame, so that a longjmp leaves them valid.
struct JPEGOutput {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~JPEGOutput() { std::free(buffer); }
};

int32_t compressJPEG(const EncodeRows& image, int quality, JPEGOutput& output)
{
    jpeg_compress_struct info;
    JPEGErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegSilent;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&info);
        return kNResultFail;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &output.buffer, &output.size);
    info.image_width = JDIMENSION(image.width);
    info.image_height = JDIMENSION(image.height);
    // libjpeg-turbo reads the RGBA rows itself and leaves alpha out.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    // libjpeg's defaults otherwise (4:2:0, islow DCT, baseline), as cjpeg writes.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = { const_cast<uint8_t*>(image.row(int64_t(info.next_scanline))) };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return kNResultOK;
}

int32_t encodeJPEG(const EncodeRows& image, float quality, NMutableData* out)
{
    JPEGOutput output;
    int32_t result = compressJPEG(image, jpegQuality(quality), output);
    if (result == kNResultOK && !out->appendBytes(output.buffer, output.size))
        result = kNResultFail;
    return result;
}

int32_t encodeRows(int32_t type, float quality, const EncodeRows& image, NMutableData* out)
{
    if (out == nullptr || image.width <= 0 || image.height <= 0 || image.width > kNImageMaxDimension * 4
        || image.height > kNImageMaxDimension * 4)
        return kNResultFail;
    const uint64_t start = out->length();
    int32_t result = kNResultFail;
    if (type == kNImageTypePNG)
        result = encodePNG(image, out);
    else if (type == kNImageTypeJPEG)
        result = encodeJPEG(image, quality, out);
    if (result != kNResultOK)
        out->setLength(start); // nothing of a failed file is left behind
    return result;
}

} // namespace

int32_t NImageDecoderPNGJPEG::decode(const NData* bytes, NBitmap* target)
{
    if (bytes == nullptr || target == nullptr || bytes->length() < 4)
        return kNResultFail;
    int32_t format = target->format();
    if (format != kNBitmapFormatRGBA32 && format != kNBitmapFormatBGRA32 && format != kNBitmapFormatRGB555)
        return kNResultFail;
    const uint8_t* data = bytes->bytes();
    RowSink sink;
    sink.target = target;
    sink.direct = format != kNBitmapFormatRGB555;
    sink.blueFirst = format == kNBitmapFormatBGRA32;
    if (data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
        return decodePNG(data, size_t(bytes->length()), sink);
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return decodeJPEG(data, size_t(bytes->length()), sink);
    return kNResultFail;
}

int32_t NImageEncoderPNGJPEG::setType(int32_t type)
{
    if (!supportsType(type))
        return kNResultFail;
    m_type = type;
    return kNResultOK;
}

int32_t NImageEncoderPNGJPEG::encode(const NBitmap* bitmap, NMutableData* out)
{
    EncodeRows rows;
    if (opaqueRGBARows(bitmap, rows))
        return encodeRows(m_type, m_quality, rows, out);
    auto image = NExportImage::createFromBitmap(bitmap);
    if (!image)
        return kNResultFail;
    return encodeExportImage(image, out);
}

int32_t NImageEncoderPNGJPEG::encodeExportImage(const NExportImage* image, NMutableData* out)
{
    if (image == nullptr)
        return kNResultFail;
    return encodeRows(m_type, m_quality, rowsOf(image), out);
}
