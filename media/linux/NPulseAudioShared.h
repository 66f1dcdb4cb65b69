// What the PulseAudio input and output share when they make their queue: the device's name for the backend
// and the size of each buffer.
#pragma once

#include <cstdint>
#include <string>

#include "media/NMediaTransform.h"

namespace npulseaudio {

// The uid of the chosen device, or empty for the server's default one.
inline std::string deviceUid(NAudioDevice* device)
{
    NSmartPtr<NString> uid = device ? device->uid() : nullptr;
    return uid ? uid->stdString() : std::string();
}

// 20 ms of frames, rounded up to a whole frame.
inline uint32_t bufferBytes(int64_t sampleRate, int64_t bytesPerFrame)
{
    const auto raw = uint64_t(double(sampleRate) * double(bytesPerFrame) / 50.0);
    const auto frame = uint64_t(bytesPerFrame);
    return uint32_t((frame + raw - 1) / frame * frame);
}

} // namespace npulseaudio
