#include "media/NPCMConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "CvShared/NLogger.h"
#include "CvShared/NResult.h"

namespace {

constexpr char kTag[] = "PCMConverter";
constexpr double kKaiserBeta = 3.395321052261458;
constexpr int64_t kRates[] = { 44100, 48000, 96000 };

bool isSupportedRate(int64_t rate)
{
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

// Output rate = input rate x L / M.
bool rateFactors(int64_t input, int64_t output, int64_t& upsampling, int64_t& decimation)
{
    struct Row {
        int64_t input, output, upsampling, decimation;
    };
    static const Row kRows[] = {
        { 44100, 48000, 160, 147 },
        { 44100, 96000, 320, 147 },
        { 48000, 44100, 147, 160 },
        { 48000, 96000, 2, 1 },
        { 96000, 44100, 147, 320 },
        { 96000, 48000, 1, 2 },
    };
    for (const Row& row : kRows) {
        if (row.input == input && row.output == output) {
            upsampling = row.upsampling;
            decimation = row.decimation;
            return true;
        }
    }
    return false;
}

double besselI0(double x)
{
    double sum = 0.0;
    double term = 1.0; // (x/2)^k / k!
    for (int k = 0; k < 20; ++k) {
        if (k > 0)
            term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

template <class Sample> Sample clampSample(double value)
{
    constexpr double low = double(std::numeric_limits<Sample>::min());
    constexpr double high = double(std::numeric_limits<Sample>::max());
    return Sample(std::clamp(std::floor(value), low, high));
}

bool hasTime(const NMediaSample* sample)
{
    return (sample->flags() & (kNMediaSampleHasTime | kNMediaSampleCodedTime)) != 0;
}

// The sample of a stage that keeps the frame count: the input's time, flag bit 3 when it had one.
NSmartPtr<NMediaSample> stageSample(NMediaType* type, NMediaSampleBuffer* buffer, const NMediaSample* input)
{
    const bool timed = hasTime(input);
    return NMediaSample::create(
        type, buffer, timed ? uint64_t(kNMediaSampleHasTime) : uint64_t(0), nullptr, timed ? input->rawTime() : 0.0);
}

} // namespace

NPCMConverter::NPCMConverter()
    : m_pool(NMediaSampleBufferPool::create())
    , m_carry(NMutableData::data())
{
}

uint64_t NPCMConverter::carryFrames() const
{
    const int64_t frameBytes = 2 * m_inputBits / 8;
    return frameBytes > 0 ? m_carry->length() / uint64_t(frameBytes) : 0;
}

int32_t NPCMConverter::setInputType(NMediaType* type)
{
    const bool accepted = type != nullptr && type->subtype() == kNMediaTypePCM && type->hasKey(kNMediaTypeSampleRate)
        && type->hasKey(kNMediaTypeChannels) && type->hasKey(kNMediaTypeDepthBits)
        && (type->intForKey(kNMediaTypeDepthBits) == 16 || type->intForKey(kNMediaTypeDepthBits) == 32)
        && type->intForKey(kNMediaTypeChannels) >= 2 && type->intForKey(kNMediaTypeSampleRate) > 0;
    if (!accepted) {
        NLog(kTag, this, kNLogDebug, "unsupported type:%N", type);
        return kNResultFail;
    }
    m_inputType = type;
    m_inputRate = type->intForKey(kNMediaTypeSampleRate);
    m_inputChannels = type->intForKey(kNMediaTypeChannels);
    m_inputBits = type->intForKey(kNMediaTypeDepthBits);
    return kNResultOK;
}

NSmartPtr<NMutableArray> NPCMConverter::outputTypes()
{
    if (!m_inputType)
        return nullptr;
    auto types = nMake<NMutableArray>();
    const int32_t rate = int32_t(m_inputRate);
    const int32_t bits = int32_t(m_inputBits);
    const int32_t otherBits = bits == 16 ? 32 : 16;
    if (m_inputChannels >= 3)
        types->addObject(NMediaType::createPCMType(2, rate, bits));
    types->addObject(NMediaType::createPCMType(2, rate, otherBits));
    if (!isSupportedRate(m_inputRate)) {
        NLog(kTag, this, kNLogDebug, "input sample rate [%d] is not supported.", rate);
        return types;
    }
    for (int64_t other : kRates) {
        if (other == m_inputRate)
            continue;
        types->addObject(NMediaType::createPCMType(2, int32_t(other), bits));
        types->addObject(NMediaType::createPCMType(2, int32_t(other), otherBits));
    }
    return types;
}

int32_t NPCMConverter::setOutputType(NMediaType* type)
{
    NSmartPtr<NMutableArray> offered = outputTypes();
    if (!offered || type == nullptr || type->intForKey(kNMediaTypeChannels) != 2)
        return kNResultFail;
    bool listed = false;
    for (uint64_t i = 0; i < offered->count() && !listed; ++i)
        listed = type->isEqual(offered->rawObjectAtIndex(i));
    if (!listed)
        return kNResultFail;

    m_outputType = type;
    m_outputRate = type->intForKey(kNMediaTypeSampleRate);
    m_outputBits = type->intForKey(kNMediaTypeDepthBits);
    m_outputChannels = 2;
    m_channelStage = m_inputChannels != 2;
    m_rateStage = m_inputRate != m_outputRate;
    m_upsampling = 1;
    m_decimation = 1;
    m_weights.clear();
    m_taps.clear();
    m_gain = 0.0;
    m_filterType = kFilterNone;
    if (m_rateStage) {
        rateFactors(m_inputRate, m_outputRate, m_upsampling, m_decimation);
        for (int64_t k = 1; k < m_upsampling; ++k) {
            const double weight = double(k) / double(m_upsampling);
            m_weights.emplace_back(1.0 - weight, weight);
        }
        if (m_outputRate < m_inputRate) {
            m_filterType = kFilterKaiserLowPass;
            m_taps = kaiserLowPass(m_inputRate, m_outputRate);
            for (double tap : m_taps)
                m_gain += tap;
        }
    }

    std::string change;
    auto add = [&change](const char* name, int64_t from, int64_t to) {
        if (from == to)
            return;
        if (!change.empty())
            change += "; ";
        change += std::string(name) + " [" + std::to_string(from) + "] -> [" + std::to_string(to) + "]";
    };
    add("channels", m_inputChannels, m_outputChannels);
    add("sample rate", m_inputRate, m_outputRate);
    add("depth bits", m_inputBits, m_outputBits);
    NLog(kTag, this, kNLogDebug, "converting: %N.", NString::stringWithStdString(change).get());
    return kNResultOK;
}

std::vector<double> NPCMConverter::kaiserLowPass(int64_t inputRate, int64_t outputRate)
{
    const double fi = double(inputRate);
    const int64_t order = int64_t(std::ceil(32.05 / (2.285 * 2.0 * M_PI * 800.0 / fi)));
    const int64_t count = order + 1;
    const double cutoff = double(outputRate) / fi;
    const double i0Beta = besselI0(kKaiserBeta);
    std::vector<double> taps(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const double t = double(i) - double(count - 1) / 2.0;
        double ideal = 2.0 * cutoff;
        if (t != 0.0)
            ideal = std::sin(2.0 * M_PI * cutoff * t) / (M_PI * t);
        const double x = 2.0 * double(i) / double(order) - 1.0;
        const double window = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - x * x))) / i0Beta;
        taps[size_t(i)] = ideal * window;
    }
    return taps;
}

NSmartPtr<NMediaSample> NPCMConverter::convert(NMediaSample* sample)
{
    if (sample == nullptr || !m_outputType || !m_inputType)
        return sample;
    NSmartPtr<NMediaSample> current = sample;
    if (m_channelStage)
        current = convertChannels(current);
    if (m_rateStage && current)
        current = convertRate(current);
    if (m_inputBits != m_outputBits && current)
        current = convertDepth(current);
    return current;
}

void NPCMConverter::reset()
{
    m_carryComplete = false;
    m_carry->setLength(0);
}

NSmartPtr<NMediaSample> NPCMConverter::convertChannels(NMediaSample* sample)
{
    const uint64_t sampleBytes = uint64_t(m_inputBits / 8);
    const uint64_t inFrameBytes = sampleBytes * uint64_t(m_inputChannels);
    const uint64_t length = sample->buffer() ? sample->buffer()->length() : 0;
    const uint64_t frames = length / inFrameBytes;
    NSmartPtr<NMediaSampleBufferPooled> buffer = m_pool->buffer();
    if (buffer->setLength(frames * 2 * sampleBytes) < 0)
        return nullptr;
    const uint8_t* in = frames != 0 ? sample->buffer()->bytes() : nullptr;
    uint8_t* out = buffer->mutableBytes();
    for (uint64_t f = 0; f < frames; ++f)
        std::memcpy(out + f * 2 * sampleBytes, in + f * inFrameBytes, 2 * sampleBytes);
    return stageSample(m_outputType, buffer, sample);
}

NSmartPtr<NMediaSample> NPCMConverter::convertDepth(NMediaSample* sample)
{
    const uint64_t length = sample->buffer() ? sample->buffer()->length() : 0;
    const uint8_t* in = length != 0 ? sample->buffer()->bytes() : nullptr;
    NSmartPtr<NMediaSampleBufferPooled> buffer = m_pool->buffer();
    if (m_inputBits == 32) {
        const uint64_t count = length / 4;
        if (buffer->setLength(count * 2) < 0)
            return nullptr;
        auto* out = reinterpret_cast<int16_t*>(buffer->mutableBytes());
        for (uint64_t i = 0; i < count; ++i) {
            int32_t value;
            std::memcpy(&value, in + i * 4, 4);
            out[i] = int16_t(value >> 16);
        }
    } else {
        const uint64_t count = length / 2;
        if (buffer->setLength(count * 4) < 0)
            return nullptr;
        auto* out = reinterpret_cast<uint32_t*>(buffer->mutableBytes());
        for (uint64_t i = 0; i < count; ++i) {
            int16_t value;
            std::memcpy(&value, in + i * 2, 2);
            out[i] = (uint32_t(uint16_t(value)) << 16) | uint16_t(value);
        }
    }
    return stageSample(m_outputType, buffer, sample);
}

NSmartPtr<NMediaSample> NPCMConverter::convertRate(NMediaSample* sample)
{
    const uint64_t frameBytes = uint64_t(2 * m_inputBits / 8);
    const uint64_t length = sample->buffer() ? sample->buffer()->length() : 0;
    const uint64_t frames = length / frameBytes;
    NSmartPtr<NMediaSampleBufferPooled> buffer = m_pool->buffer();
    uint64_t produced = 0;
    if (frames != 0) {
        const uint8_t* in = sample->buffer()->bytes();
        produced = m_inputBits == 16 ? resample(reinterpret_cast<const int16_t*>(in), frames, buffer)
                                     : resample(reinterpret_cast<const int32_t*>(in), frames, buffer);
    }
    if (!hasTime(sample))
        return NMediaSample::create(m_outputType, buffer, 0, nullptr, 0.0);
    auto result
        = NMediaSample::create(m_outputType, buffer, kNMediaSampleHasTime, nullptr, sample->rawTime() - m_timeDrift);
    m_timeDrift += double(frames) / double(m_inputRate) - double(produced) / double(m_outputRate);
    return result;
}

template <class Sample>
uint64_t NPCMConverter::resample(const Sample* input, uint64_t frames, NMediaSampleBuffer* output)
{
    const uint64_t L = uint64_t(m_upsampling);
    const uint64_t M = uint64_t(m_decimation);
    const uint64_t taps = m_taps.size();
    const uint64_t frameBytes = 2 * sizeof(Sample);
    const uint64_t carried = m_carry->length() / frameBytes;
    const auto* carry = reinterpret_cast<const Sample*>(m_carry->bytes());

    // The upsampled block: what is left of the previous block, the frames bridging to this one, then this block.
    const uint64_t ownFrames = (m_carryComplete ? 0 : carried) + (carried != 0 ? L - 1 : 0);
    const uint64_t total = ownFrames + frames + (frames - 1) * (L - 1);
    NSmartPtr<NMediaSampleBufferPooled> block = m_pool->buffer();
    if (block->setLength(total * frameBytes) < 0)
        return 0;
    auto* U = reinterpret_cast<Sample*>(block->mutableBytes());
    uint64_t at = 0;
    auto bridge = [&](const Sample* a, const Sample* b) {
        for (const auto& [wa, wb] : m_weights) {
            U[at * 2] = clampSample<Sample>(double(a[0]) * wa + double(b[0]) * wb);
            U[at * 2 + 1] = clampSample<Sample>(double(a[1]) * wa + double(b[1]) * wb);
            ++at;
        }
    };
    if (carried != 0) {
        if (!m_carryComplete) {
            std::memcpy(U, carry, carried * frameBytes);
            at = carried;
        }
        bridge(carry + (carried - 1) * 2, input);
    }
    for (uint64_t f = 0; f < frames; ++f) {
        if (f != 0)
            bridge(input + (f - 1) * 2, input + f * 2);
        U[at * 2] = input[f * 2];
        U[at * 2 + 1] = input[f * 2 + 1];
        ++at;
    }

    uint64_t count = total / M;
    if (m_filterType != kFilterNone && total % M < taps && count != 0)
        --count;
    const uint64_t inside = total >= taps ? (total - taps) / M + 1 : 0;
    count = std::min(count, inside);

    if (output->setLength(count * frameBytes) < 0)
        return 0;
    auto* out = reinterpret_cast<Sample*>(output->mutableBytes());
    for (uint64_t j = 0; j < count; ++j) {
        const Sample* window = U + j * M * 2;
        if (m_filterType == kFilterNone) {
            out[j * 2] = window[0];
            out[j * 2 + 1] = window[1];
            continue;
        }
        double left = 0.0, right = 0.0;
        for (uint64_t t = 0; t < taps; ++t) {
            left += m_taps[t] * double(window[t * 2]);
            right += m_taps[t] * double(window[t * 2 + 1]);
        }
        out[j * 2] = clampSample<Sample>(left / m_gain);
        out[j * 2 + 1] = clampSample<Sample>(right / m_gain);
    }

    m_carryComplete = count * M == total;
    const uint64_t from = m_carryComplete ? total - 1 : count * M;
    if (m_carry->setLength((total - from) * frameBytes))
        std::memcpy(m_carry->mutableBytes(), U + from * 2, (total - from) * frameBytes);
    return count;
}
