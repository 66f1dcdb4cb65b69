// H.264 levels (as level_idc, ten times the level): the largest frame and a typical frame size, and a bitrate
// estimate for a frame size.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"

class NH264Level {
public:
    // The MaxFS of the level; 0 for levels not listed.
    static uint64_t maxFrameMacroblocks(uint32_t level);
    // 0 x 0 for levels not listed.
    static NIntSize frameSize(uint32_t level);
    // Bits per second for the frame size at a quality (0.5 plain, 1.0 best).
    static int64_t estimatedBitrate(int64_t width, int64_t height, double quality);
};
