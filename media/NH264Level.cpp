#include "media/NH264Level.h"

#include <algorithm>

namespace {

struct LevelEntry {
    uint32_t level;
    uint64_t macroblocks;
    int64_t width;
    int64_t height;
};

constexpr LevelEntry kLevels[] = {
    { 13, 396, 352, 288 },
    { 30, 1620, 720, 576 },
    { 31, 3600, 1280, 720 },
    { 32, 5120, 1280, 1024 },
    { 40, 8192, 1920, 1080 },
    { 41, 8192, 1920, 1080 },
    { 42, 8704, 1920, 1080 },
    { 50, 22080, 3680, 1536 },
    { 51, 36864, 4096, 2160 },
    { 52, 36864, 4096, 2160 },
};

const LevelEntry* find(uint32_t level)
{
    for (const auto& entry : kLevels) {
        if (entry.level == level)
            return &entry;
    }
    return nullptr;
}

int64_t roundUpTo16(int64_t value)
{
    return (value + 15) / 16 * 16;
}

} // namespace

uint64_t NH264Level::maxFrameMacroblocks(uint32_t level)
{
    const LevelEntry* entry = find(level);
    return entry ? entry->macroblocks : 0;
}

NIntSize NH264Level::frameSize(uint32_t level)
{
    const LevelEntry* entry = find(level);
    return entry ? NIntSize { entry->width, entry->height } : NIntSize {};
}

int64_t NH264Level::estimatedBitrate(int64_t width, int64_t height, double quality)
{
    const int64_t area = roundUpTo16(width) * roundUpTo16(height);
    if (area < 691200)
        return 307200;
    const int64_t macroblocks = area / 256;
    const double q = std::max(quality, 0.5);
    return int64_t((1 + (q - 0.5) * 0.7 * 2) * (double(macroblocks) / 2700 * 200000 * 0.6));
}
