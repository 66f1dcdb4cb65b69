// The PCM WAV files of the audio commands.
#pragma once

#include <cstdint>
#include <string>

#include "media/NMediaType.h"

namespace zvtool {

struct Wave {
    int32_t rate = 0, channels = 0, bits = 0;
    std::string data;
};

// The fmt and data chunks, bounds-checked; false for anything but PCM.
bool readWave(const std::string& path, Wave& wave);
bool writeWave(const std::string& path, const Wave& wave);

// A media type from the JSON form of "media type encode" ({"kind", "subtype", "attrs"}); none when it does not fit.
NSmartPtr<NMutableMediaType> mediaTypeFromJSON(const std::string& text);

} // namespace zvtool
