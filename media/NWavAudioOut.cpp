#include "media/NWavAudioOut.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "CvShared/core/NArray.h"

namespace {

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char(v >> (8 * i));
}

void put16(std::string& s, uint16_t v)
{
    s += char(v);
    s += char(v >> 8);
}

} // namespace

NWavAudioOut::NWavAudioOut(std::string path)
    : m_path(std::move(path))
{
}

NWavAudioOut::~NWavAudioOut()
{
    (void)finish();
}

NSmartPtr<NArray> NWavAudioOut::supportedTypes()
{
    auto types = nMake<NMutableArray>();
    for (int32_t rate : { 22050, 32000, 44100, 48000 }) {
        types->addObject(NMediaType::createPCMType(1, rate, 16));
        types->addObject(NMediaType::createPCMType(2, rate, 16));
    }
    return types;
}

double NWavAudioOut::queuedLocked(double now) const
{
    if (m_state == kNAudioOutPlaying)
        return std::max(0.0, m_end - now);
    return m_held;
}

double NWavAudioOut::queuedDuration()
{
    NRecursiveLock lock(m_mutex);
    return queuedLocked(wallSeconds());
}

int32_t NWavAudioOut::state()
{
    NRecursiveLock lock(m_mutex);
    return m_state;
}

int32_t NWavAudioOut::setState(int32_t state)
{
    if (state < kNAudioOutStopped || state > kNAudioOutPaused)
        return -1;
    NRecursiveLock lock(m_mutex);
    const double now = wallSeconds();
    const double queued = queuedLocked(now);
    m_state = state;
    if (state == kNAudioOutStopped) {
        // What was queued is dropped, as a device drops it.
        m_held = 0.0;
        ++m_stops;
    } else if (state == kNAudioOutPlaying) {
        m_end = now + queued;
    } else {
        m_held = queued;
    }
    m_changed.notify_all();
    return 0;
}

float NWavAudioOut::volume()
{
    NRecursiveLock lock(m_mutex);
    return m_volume;
}

int32_t NWavAudioOut::setVolume(float volume)
{
    NRecursiveLock lock(m_mutex);
    m_volume = std::clamp(volume, 0.0f, 1.0f);
    return 0;
}

int32_t NWavAudioOut::setInputType(NMediaType* type)
{
    NSmartPtr<NArray> types = supportedTypes();
    for (uint64_t i = 0; type != nullptr && i < types->count(); ++i) {
        if (!type->isEqual(types->rawObjectAtIndex(i)))
            continue;
        NRecursiveLock lock(m_mutex);
        // One file holds one format: a later type must be the same.
        if (m_inputType && !m_inputType->isEqual(type) && !m_data.empty())
            return -1;
        m_inputType = type;
        m_rate = type->intForKey(kNMediaTypeSampleRate);
        m_channels = type->intForKey(kNMediaTypeChannels);
        return 0;
    }
    return -1;
}

int32_t NWavAudioOut::pushSample(NMediaSample* sample)
{
    std::unique_lock<NRecursiveMutex> lock(m_mutex);
    if (!m_inputType || sample == nullptr || sample->buffer() == nullptr)
        return -1;
    const uint64_t stops = m_stops;
    // Waits, as a device with a bounded queue does, until the queue drains below the mark or the output stops.
    while (m_state == kNAudioOutPlaying && queuedLocked(wallSeconds()) > kMaxQueued) {
        const double wait = queuedLocked(wallSeconds()) - kMaxQueued;
        ++m_waiting;
        m_changed.wait_for(lock, std::chrono::duration<double>(std::max(wait, 0.001)));
        --m_waiting;
        if (m_stops != stops)
            return -1;
    }
    if (m_stops != stops)
        return -1;
    const NMediaSampleBuffer* buffer = sample->buffer();
    std::string bytes(reinterpret_cast<const char*>(buffer->bytes()), buffer->length());
    if (m_volume < 1.0f) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto value = int16_t(uint16_t(uint8_t(bytes[i])) | uint16_t(uint8_t(bytes[i + 1])) << 8);
            const auto scaled = uint16_t(int16_t(float(value) * m_volume));
            bytes[i] = char(scaled);
            bytes[i + 1] = char(scaled >> 8);
        }
    }
    m_data += bytes;
    const double duration = double(buffer->length()) / (double(m_rate) * m_channels * 2);
    const double now = wallSeconds();
    if (m_state == kNAudioOutPlaying)
        m_end = std::max(m_end, now) + duration;
    else
        m_held += duration;
    return 0;
}

int32_t NWavAudioOut::finish()
{
    NRecursiveLock lock(m_mutex);
    if (m_path.empty())
        return 0;
    const int32_t channels = m_channels > 0 ? m_channels : 2;
    const int32_t rate = m_rate > 0 ? m_rate : 44100;
    std::string s = "RIFF";
    put32(s, uint32_t(36 + m_data.size()));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, uint16_t(channels));
    put32(s, uint32_t(rate));
    put32(s, uint32_t(rate * channels * 2));
    put16(s, uint16_t(channels * 2));
    put16(s, 16);
    s += "data";
    put32(s, uint32_t(m_data.size()));
    s += m_data;
    std::ofstream file(m_path, std::ios::binary | std::ios::trunc);
    file.write(s.data(), std::streamsize(s.size()));
    return file ? 0 : -1;
}

uint64_t NWavAudioOut::bytesWritten() const
{
    NRecursiveLock lock(m_mutex);
    return m_data.size();
}

uint64_t NWavAudioOut::waitingPushes() const
{
    NRecursiveLock lock(m_mutex);
    return m_waiting;
}
