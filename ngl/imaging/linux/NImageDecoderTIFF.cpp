#include "ngl/imaging/linux/NImageDecoderTIFF.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <tiffio.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "ngl/imaging/NBitmap.h"

N_REGISTER_CLASS(NImageDecoderTIFF, NImageDecoder)

namespace {

// Decoded bytes per byte of file that a header may claim: beyond what LZW's longest codes give, so that real
// images pass while a few bytes claiming a gigapixel are refused before any pixel memory is taken.
constexpr uint64_t kMaxExpansion = 4096;
// No single allocation of the library (strip tables, strips) may exceed this.
constexpr tmsize_t kMaxSingleAllocation = 256 << 20;

struct MemorySource {
    const uint8_t* bytes;
    uint64_t length;
    uint64_t offset;
};

tmsize_t memoryRead(thandle_t handle, void* out, tmsize_t count)
{
    auto* source = static_cast<MemorySource*>(handle);
    if (count <= 0 || source->offset >= source->length)
        return 0;
    uint64_t available = source->length - source->offset;
    uint64_t taken = uint64_t(count) < available ? uint64_t(count) : available;
    std::memcpy(out, source->bytes + source->offset, size_t(taken));
    source->offset += taken;
    return tmsize_t(taken);
}

tmsize_t memoryWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<MemorySource*>(handle);
    uint64_t base = whence == SEEK_CUR ? source->offset : whence == SEEK_END ? source->length : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return toff_t(-1);
    // libtiff passes negative relative offsets as wrapped unsigned values.
    uint64_t position = base + uint64_t(offset);
    source->offset = position;
    return toff_t(position);
}

int memoryClose(thandle_t)
{
    return 0;
}

toff_t memorySize(thandle_t handle)
{
    return toff_t(static_cast<MemorySource*>(handle)->length);
}

int noMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void noUnmap(thandle_t, void*, toff_t)
{
}

// Handled here: the library neither prints nor calls the process-wide handlers.
int silentHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

void silenceGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

bool isTIFF(const uint8_t* p, uint64_t length)
{
    return length >= 8
        && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0)
            || (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
}

struct OpenOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};

struct OpenFile {
    TIFF* tiff = nullptr;
    ~OpenFile()
    {
        if (tiff != nullptr)
            TIFFClose(tiff);
    }
};

} // namespace

int32_t NImageDecoderTIFF::decode(const NData* bytes, NBitmap* target)
{
    if (bytes == nullptr || target == nullptr || !isTIFF(bytes->bytes(), bytes->length()))
        return kNResultFail;
    int32_t format = target->format();
    if (format != kNBitmapFormatRGBA32 && format != kNBitmapFormatBGRA32)
        return kNResultFail;
    silenceGlobalHandlers();
    OpenOptions options;
    if (options.options == nullptr)
        return kNResultFail;
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, silentHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, silentHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.options, kMaxSingleAllocation);
    MemorySource source { bytes->bytes(), bytes->length(), 0 };
    OpenFile file;
    // "m" keeps libtiff from mapping; the bytes are read through the callbacks only.
    file.tiff = TIFFClientOpenExt("memory", "rm", &source, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
        noMap, noUnmap, options.options);
    if (file.tiff == nullptr)
        return kNResultFail;
    uint32_t width = 0, height = 0;
    if (TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width) != 1
        || TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0
        || width > kNImageMaxDimension || height > kNImageMaxDimension)
        return kNResultFail;
    if (uint64_t(width) * height * 4 > bytes->length() * kMaxExpansion)
        return kNResultFail;
    char message[1024];
    if (TIFFRGBAImageOK(file.tiff, message) != 1)
        return kNResultFail;
    if (target->setSize(width, height) != kNResultOK || target->data() == nullptr
        || target->bytesPerRow() < int64_t(width) * 4)
        return kNResultFail;
    // One contiguous raster for the library, then rows into the target (which may have a wider stride).
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[size_t(width) * height]);
    if (!raster)
        return kNResultFail;
    // Unassociated alpha comes out premultiplied; pixels in memory are R, G, B, A.
    if (TIFFReadRGBAImageOriented(file.tiff, width, height, raster.get(), ORIENTATION_TOPLEFT, 0) != 1) {
        for (uint32_t y = 0; y < height; ++y)
            std::memset(target->rowAddress(y), 0, size_t(width) * 4);
        return kNResultFail;
    }
    bool blueFirst = format == kNBitmapFormatBGRA32;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* in = raster.get() + size_t(y) * width;
        uint8_t* out = target->rowAddress(y);
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t pixel = in[x];
            uint8_t r = uint8_t(TIFFGetR(pixel)), g = uint8_t(TIFFGetG(pixel)), b = uint8_t(TIFFGetB(pixel));
            out[4 * x] = blueFirst ? b : r;
            out[4 * x + 1] = g;
            out[4 * x + 2] = blueFirst ? r : b;
            out[4 * x + 3] = uint8_t(TIFFGetA(pixel));
        }
    }
    return kNResultOK;
}
