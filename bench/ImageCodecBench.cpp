// PNG and JPEG through the engine's coders beside the same libraries called directly, on the same
// 1920 x 1080 photo-like picture.
#include <benchmark/benchmark.h>
#include <cmath>
#include <png.h>
#include <random>
#include <turbojpeg.h>
#include <vector>

#include "CvShared/core/NData.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Smooth gradients with a little noise, as a photograph has: opaque RGBA.
const std::vector<uint8_t>& picture()
{
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
        std::mt19937 engine(3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &rgba[(size_t(y) * kWidth + size_t(x)) * 4];
                int noise = int(engine() % 9) - 4;
                p[0] = uint8_t(std::clamp(int(127 + 100 * std::sin(x / 97.0)) + noise, 0, 255));
                p[1] = uint8_t(std::clamp(int(127 + 100 * std::cos(y / 53.0 + x / 300.0)) + noise, 0, 255));
                p[2] = uint8_t(std::clamp((x + y) / 12 + noise, 0, 255));
                p[3] = 255;
            }
        }
        return rgba;
    }();
    return pixels;
}

NSmartPtr<NBitmapGeneric> pictureBitmap()
{
    return NBitmapGeneric::createWithBytes(
        kNBitmapFormatRGBA32, kWidth, kHeight, kWidth * 4, false, picture().data(), true);
}

std::vector<uint8_t> jpegFile()
{
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, picture().data(), kWidth, kWidth * 4, kHeight, TJPF_RGBA, &buffer, &size, TJSAMP_420, 85, 0);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

std::vector<uint8_t> pngFile()
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, picture().data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, picture().data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

void BM_DecodeImageJPEG(benchmark::State& state)
{
    auto file = jpegFile();
    auto data = NData::dataWithBytes(file.data(), file.size());
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    for (auto _ : state)
        benchmark::DoNotOptimize(NImageDecoder::decodeImage(data, bitmap));
}

void BM_TurboJPEGDecompress(benchmark::State& state)
{
    auto file = jpegFile();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    tjhandle handle = tjInitDecompress();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tjDecompress2(handle, file.data(), file.size(), out.data(), kWidth, kWidth * 4, kHeight, TJPF_RGBA, 0));
    tjDestroy(handle);
}

void BM_DecodeImagePNG(benchmark::State& state)
{
    auto file = pngFile();
    auto data = NData::dataWithBytes(file.data(), file.size());
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    for (auto _ : state)
        benchmark::DoNotOptimize(NImageDecoder::decodeImage(data, bitmap));
}

void BM_LibpngImageRead(benchmark::State& state)
{
    auto file = pngFile();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        image.format = PNG_FORMAT_RGBA;
        benchmark::DoNotOptimize(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
    }
}

void BM_EncodeImageJPEG(benchmark::State& state)
{
    auto bitmap = pictureBitmap();
    auto encoder = NImageEncoder::encoderForType(kNImageTypeJPEG);
    encoder->setQuality(0.85f);
    for (auto _ : state) {
        auto out = NMutableData::data();
        benchmark::DoNotOptimize(encoder->encode(bitmap, out));
    }
}

void BM_TurboJPEGCompress(benchmark::State& state)
{
    tjhandle handle = tjInitCompress();
    for (auto _ : state) {
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        benchmark::DoNotOptimize(tjCompress2(
            handle, picture().data(), kWidth, kWidth * 4, kHeight, TJPF_RGBA, &buffer, &size, TJSAMP_420, 85, 0));
        tjFree(buffer);
    }
    tjDestroy(handle);
}

// TurboJPEG compresses with the fast integer DCT unless asked otherwise; the engine writes as cjpeg
// does, with the accurate one. This is the like-for-like reference (the same bytes come out).
void BM_TurboJPEGCompressAccurateDCT(benchmark::State& state)
{
    tjhandle handle = tjInitCompress();
    for (auto _ : state) {
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        benchmark::DoNotOptimize(tjCompress2(handle, picture().data(), kWidth, kWidth * 4, kHeight, TJPF_RGBA,
            &buffer, &size, TJSAMP_420, 85, TJFLAG_ACCURATEDCT));
        tjFree(buffer);
    }
    tjDestroy(handle);
}

void BM_EncodeImagePNG(benchmark::State& state)
{
    auto bitmap = pictureBitmap();
    for (auto _ : state) {
        auto out = NMutableData::data();
        benchmark::DoNotOptimize(NImageEncoder::encodeImage(bitmap, out, kNImageTypePNG));
    }
}

void BM_LibpngImageWrite(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 5);
    for (auto _ : state) {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = out.size();
        benchmark::DoNotOptimize(png_image_write_to_memory(&image, out.data(), &size, 0, picture().data(), 0, nullptr));
    }
}

} // namespace

BENCHMARK(BM_DecodeImageJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJPEGDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeImagePNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngImageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeImageJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJPEGCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJPEGCompressAccurateDCT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeImagePNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngImageWrite)->Unit(benchmark::kMillisecond);
