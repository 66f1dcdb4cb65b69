/*
 * Converts interleaved 16- or 32-bit PCM of two or more channels to stereo, changing rate and
 * depth as asked. The calls go in order: setInputType, setOutputType with one of the types from
 * outputTypes, then convert for each sample. convert runs up to three stages, channels, rate and
 * depth, so the rate stage works on stereo at the input depth. That stage has memory: resample
 * leaves unused frames in m_carry for the next block, and m_timeDrift shifts the times to match.
 * setOutputType prepares the interpolation weights and, for a lower rate, the low-pass taps that
 * resample reads.
 */
#include "media/NPCMConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"

namespace {

constexpr char kTag[] = "PCMConverter";
constexpr double kKaiserBeta = 3.395321052261458;
// Each ordered pair of different rates here needs a row in rateFactors: outputTypes offers them
// all, and setOutputType does not look at whether a row was found.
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
    // Each row is the ratio of the rates in lowest terms: 48000 / 44100 = 160 / 147.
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

// Modified Bessel function of the first kind, order zero, by its power series: the sum of ((x/2)^k
// / k!)^2. Twenty terms are ample for the arguments used here, which do not exceed kKaiserBeta.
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

// floor for values within 64-bit integers, without a library call.
inline double floorOf(double value)
{
    // The cast cuts toward zero, which is one too high for a negative fraction: -2.5 becomes -2,
    // and the correction gives -3.
    const auto truncated = double(int64_t(value));
    return truncated > value ? truncated - 1.0 : truncated;
}

// The same for values of a sample's range; 32-bit conversions for 16-bit samples, which the compiler vectorises.
template <class Sample> inline double floorIn(double value)
{
    using Whole = std::conditional_t<sizeof(Sample) == 2, int32_t, int64_t>;
    // Without a branch: the sign of a filtered signal is no pattern to predict.
    Whole whole = Whole(value);
    whole -= Whole(double(whole) > value);
    return double(whole);
}

template <class Sample> Sample clampSample(double value)
{
    constexpr double low = double(std::numeric_limits<Sample>::min());
    constexpr double high = double(std::numeric_limits<Sample>::max());
    return Sample(std::clamp(floorOf(value), low, high));
}

// A sample marked only with a coded time counts as timed too; the converted sample carries
// kNMediaSampleHasTime in either case.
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

// Counts m_carry as stereo at the input depth, which is how resample stores it: 4 bytes a frame
// for 16 bits, 8 for 32.
uint64_t NPCMConverter::carryFrames() const
{
    const int64_t frameBytes = 2 * m_inputBits / 8;
    return frameBytes > 0 ? m_carry->length() / uint64_t(frameBytes) : 0;
}

// A refused type leaves the previous one in force. The stages, factors and taps depend on the
// input type but are worked out in setOutputType, so that has to be called again after an accepted
// type. Mono is refused, as the later stages read two channels from each frame.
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

// Lists stereo types only, and none equal to the input type, so an accepted output type means at
// least one stage runs. Stereo 44100 Hz at 16 bits gives five: 32 bits at the same rate, then
// 48000 and 96000 Hz at both depths. An input rate outside kRates gets the same-rate types alone.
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
    m_weightsA.clear();
    m_weightsB.clear();
    m_taps.clear();
    m_gain = 0.0;
    m_filterType = kFilterNone;
    if (m_rateStage) {
        rateFactors(m_inputRate, m_outputRate, m_upsampling, m_decimation);
        // Entry k - 1 holds the weights for step k between two input frames: with an upsampling of
        // 160 and k = 40 they are 0.75 and 0.25. m_weightsA and m_weightsB repeat them as flat
        // arrays, so that filterRun16 can load neighbouring weights together. With an upsampling
        // of 1 all three stay empty.
        for (int64_t k = 1; k < m_upsampling; ++k) {
            const double weight = double(k) / double(m_upsampling);
            m_weights.emplace_back(1.0 - weight, weight);
            m_weightsA.push_back(1.0 - weight);
            m_weightsB.push_back(weight);
        }
        // Only a lower output rate gets the filter. m_gain becomes the sum of the taps; resample
        // divides by it, so a constant signal keeps its level.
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

// Builds windowed-sinc taps. Their count grows with the input rate: order 134 and 135 taps at
// 48000 Hz, 269 taps at 96000 Hz.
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
        // At the centre tap the quotient would be 0 / 0, so its limit, 2 * cutoff, is used. With
        // 135 taps that is i = 67.
        if (t != 0.0)
            ideal = std::sin(2.0 * M_PI * cutoff * t) / (M_PI * t);
        // x runs from -1 at the first tap to 1 at the last; the max below keeps a rounding error
        // from handing sqrt a negative number.
        const double x = 2.0 * double(i) / double(order) - 1.0;
        const double window = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - x * x))) / i0Beta;
        taps[size_t(i)] = ideal * window;
    }
    return taps;
}

// A null sample, or a call before both types are set, gets the argument back as it is. A stage
// that cannot size its buffer gives null, which skips the stages after it. Samples between stages
// already carry m_outputType, so the stages take depth and channel count from the members, not
// from the sample's type.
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

// For a break in the stream: with nothing carried, the next block starts at its own first frame
// and is not interpolated from the frame before it.
void NPCMConverter::reset()
{
    m_carryComplete = false;
    m_carry->setLength(0);
}

// Keeps the first two channels of each frame and drops the others without mixing them in. With six
// 16-bit channels a frame is 12 bytes and its first 4 are copied; bytes after the last whole frame
// are ignored.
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
            // Keeps the upper half without rounding or dither: 0x12345678 becomes 0x1234.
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
            // The 16 bits fill both halves, so the largest value lands near the top of the 32-bit
            // range: 0x7FFF becomes 0x7FFF7FFF. Converting down again gives back the original
            // value.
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
    // resample needs at least one frame, as UpsampledBlock computes frames - 1 in unsigned
    // arithmetic.
    if (frames != 0) {
        const uint8_t* in = sample->buffer()->bytes();
        produced = m_inputBits == 16 ? resample(reinterpret_cast<const int16_t*>(in), frames, buffer)
                                     : resample(reinterpret_cast<const int32_t*>(in), frames, buffer);
    }
    if (!hasTime(sample))
        return NMediaSample::create(m_outputType, buffer, 0, nullptr, 0.0);
    // The output begins with what the previous block left over, hence m_timeDrift seconds before
    // this sample's time. From 48000 to 96000 Hz a first block of 480 frames gives 959, so the
    // drift grows by 480/48000 - 959/96000 = 1/96000 s, the place of the frame interpolated across
    // the block boundary. The time is taken before the update, because this block's own shortfall
    // concerns the next one.
    auto result
        = NMediaSample::create(m_outputType, buffer, kNMediaSampleHasTime, nullptr, sample->rawTime() - m_timeDrift);
    m_timeDrift += double(frames) / double(m_inputRate) - double(produced) / double(m_outputRate);
    return result;
}

namespace {

// The filter over a run of interpolated 16-bit frames, two at a time: the same products and floors as the scalar
// loop, summed in two more partial sums. Answers the frames done.
uint64_t filterRun16(double a0, double a1, double b0, double b1, const double* wa, const double* wb, const double* h,
    uint64_t run, double* sumLeft, double* sumRight)
{
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d va0 = _mm_set1_pd(a0), va1 = _mm_set1_pd(a1), vb0 = _mm_set1_pd(b0), vb1 = _mm_set1_pd(b1);
    __m128d left = _mm_setzero_pd(), right = _mm_setzero_pd();
    // Goes through 32-bit integers, which is enough for interpolated 16-bit values. The comparison
    // yields a mask that lets the 1.0 through only where truncation rounded up.
    auto floor2 = [&one](__m128d value) {
        const __m128d truncated = _mm_cvtepi32_pd(_mm_cvttpd_epi32(value));
        return _mm_sub_pd(truncated, _mm_and_pd(_mm_cmpgt_pd(truncated, value), one));
    };
    uint64_t n = 0;
    for (; n + 2 <= run; n += 2) {
        const __m128d weightA = _mm_loadu_pd(wa + n), weightB = _mm_loadu_pd(wb + n), taps = _mm_loadu_pd(h + n);
        const __m128d l = floor2(_mm_add_pd(_mm_mul_pd(va0, weightA), _mm_mul_pd(vb0, weightB)));
        const __m128d r = floor2(_mm_add_pd(_mm_mul_pd(va1, weightA), _mm_mul_pd(vb1, weightB)));
        left = _mm_add_pd(left, _mm_mul_pd(taps, l));
        right = _mm_add_pd(right, _mm_mul_pd(taps, r));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, left);
    sumLeft[2] += lanes[0];
    sumLeft[3] += lanes[1];
    _mm_storeu_pd(lanes, right);
    sumRight[2] += lanes[0];
    sumRight[3] += lanes[1];
    return n;
#else
    (void)a0, (void)a1, (void)b0, (void)b1, (void)wa, (void)wb, (void)h, (void)run, (void)sumLeft, (void)sumRight;
    // Without SSE2 nothing is done here, and the scalar loops of resample take the whole run.
    return 0;
#endif
}

// The upsampled block of one call, read where the output needs it instead of being built whole: the frames left
// over from the previous block (unless it was used to its end), then the lattice of the previous block's last
// frame and this block's frames, L positions apart, with L - 1 interpolated frames between each neighbouring pair.
template <class Sample> class UpsampledBlock {
public:
    // Holds pointers and a reference, so carry, input and weights must stay as they are while the
    // block or a cursor is in use. After a complete block the one carried frame has had its turn:
    // it is no prefix any more, but still the left neighbour for the first interpolated frames.
    UpsampledBlock(const Sample* carry, uint64_t carried, bool complete, const Sample* input, uint64_t frames,
        uint64_t L, const std::vector<std::pair<double, double>>& weights)
        : m_carry(carry)
        , m_prefix(complete ? 0 : carried)
        , m_bridged(carried != 0)
        , m_last(carried != 0 ? carry + (carried - 1) * 2 : nullptr)
        , m_input(input)
        , m_L(L)
        , m_weights(weights)
    {
        // With L = 160, 480 frames and no carry this is 480 + 479 * 159 = 76641. The bridge from
        // the previous block adds L - 1 more.
        m_size = m_prefix + (m_bridged ? L - 1 : 0) + frames + (frames - 1) * (L - 1);
    }

    uint64_t size() const { return m_size; }

    // Walks the block from a position on, one frame at a time.
    class Cursor {
    public:
        Cursor(const UpsampledBlock& block, uint64_t position)
            : m_block(block)
            , m_position(position)
        {
            if (position >= block.m_prefix) {
                // When bridged, lattice position 0 is the previous block's last frame, which is in
                // the prefix or was used before, so the part after the prefix starts at position
                // 1.
                const uint64_t lattice = position - block.m_prefix + (block.m_bridged ? 1 : 0);
                m_segment = lattice / block.m_L;
                m_step = lattice % block.m_L;
            }
        }

        void frame(double* left, double* right) const
        {
            if (m_position < m_block.m_prefix) {
                *left = m_block.m_carry[m_position * 2];
                *right = m_block.m_carry[m_position * 2 + 1];
                return;
            }
            const Sample* a = m_block.latticeFrame(m_segment);
            if (m_step == 0) {
                *left = a[0];
                *right = a[1];
                return;
            }
            const Sample* b = m_block.latticeFrame(m_segment + 1);
            const auto& [wa, wb] = m_block.m_weights[m_step - 1];
            *left = clampSample<Sample>(double(a[0]) * wa + double(b[0]) * wb);
            *right = clampSample<Sample>(double(a[1]) * wa + double(b[1]) * wb);
        }

        void next()
        {
            ++m_position;
            // Inside the prefix no lattice place is needed; on reaching its end the place is set
            // as the constructor would set it.
            if (m_position <= m_block.m_prefix) {
                if (m_position == m_block.m_prefix) {
                    const uint64_t lattice = m_block.m_bridged ? 1 : 0;
                    m_segment = lattice / m_block.m_L;
                    m_step = lattice % m_block.m_L;
                }
                return;
            }
            if (++m_step == m_block.m_L) {
                m_step = 0;
                ++m_segment;
            }
        }

    private:
        const UpsampledBlock& m_block;
        uint64_t m_position;
        uint64_t m_segment = 0;
        uint64_t m_step = 0;
    };

    // The lattice index and step of a position after the prefix.
    uint64_t prefix() const { return m_prefix; }
    const Sample* carryFrame(uint64_t position) const { return m_carry + position * 2; }
    void latticePlace(uint64_t position, uint64_t* segment, uint64_t* step) const
    {
        const uint64_t lattice = position - m_prefix + (m_bridged ? 1 : 0);
        *segment = lattice / m_L;
        *step = lattice % m_L;
    }
    const Sample* latticeFrame(uint64_t index) const
    {
        // Input frame i has index i + 1 here, because index 0 is the previous block's last frame.
        if (m_bridged)
            return index == 0 ? m_last : m_input + (index - 1) * 2;
        return m_input + index * 2;
    }

    const Sample* m_carry;
    uint64_t m_prefix;
    bool m_bridged;
    const Sample* m_last;
    const Sample* m_input;
    uint64_t m_L;
    const std::vector<std::pair<double, double>>& m_weights;
    uint64_t m_size = 0;
};

} // namespace

// Output frame j reads the block from position j * M on: a single frame without a filter,
// otherwise one frame per tap, weighted and summed. Answers the frames written and leaves in
// m_carry what the next call needs.
template <class Sample>
uint64_t NPCMConverter::resample(const Sample* input, uint64_t frames, NMediaSampleBuffer* output)
{
    const uint64_t L = uint64_t(m_upsampling);
    const uint64_t M = uint64_t(m_decimation);
    const uint64_t taps = m_taps.size();
    const uint64_t frameBytes = 2 * sizeof(Sample);
    const uint64_t carried = m_carry->length() / frameBytes;
    const UpsampledBlock<Sample> block(reinterpret_cast<const Sample*>(m_carry->bytes()), carried, m_carryComplete,
        input, frames, uint64_t(m_upsampling), m_weights);
    const uint64_t total = block.size();

    uint64_t count = total / M;
    if (m_filterType != kFilterNone && total % M < taps && count != 0)
        --count;
    // A filtered frame j needs positions j * M to j * M + taps - 1, all within the block. From
    // 96000 to 48000 Hz, a first block of 480 frames and 269 taps give a count of 240 - 1 = 239,
    // but inside is (480 - 269) / 2 + 1 = 106. So 106 frames come out, and the 268 from position
    // 212 on are carried.
    const uint64_t inside = total >= taps ? (total - taps) / M + 1 : 0;
    count = std::min(count, inside);

    if (output->setLength(count * frameBytes) < 0)
        return 0;
    auto* out = reinterpret_cast<Sample*>(output->mutableBytes());
    double left, right;
    for (uint64_t j = 0; j < count; ++j) {
        typename UpsampledBlock<Sample>::Cursor cursor(block, j * M);
        if (m_filterType == kFilterNone) {
            cursor.frame(&left, &right);
            out[j * 2] = Sample(left);
            out[j * 2 + 1] = Sample(right);
            continue;
        }
        // Four partial sums per channel, so that the additions need not wait for one another.
        double sumLeft[4] = {}, sumRight[4] = {};
        uint64_t t = 0;
        // The frames left over from the previous block, one by one.
        for (uint64_t p = j * M; p < block.prefix() && t < taps; ++p, ++t) {
            const Sample* frame = block.carryFrame(p);
            sumLeft[0] += m_taps[t] * double(frame[0]);
            sumRight[0] += m_taps[t] * double(frame[1]);
        }
        if (t < taps) {
            uint64_t segment, step;
            block.latticePlace(j * M + t, &segment, &step);
            // Runs within one pair of lattice frames.
            while (t < taps) {
                const Sample* a = block.latticeFrame(segment);
                // Step 0 is an input frame, taken as it is; the steps after it are interpolated
                // between a and the next one. With L = 1 there are none, so only the segment moves
                // on.
                if (step == 0) {
                    sumLeft[0] += m_taps[t] * double(a[0]);
                    sumRight[0] += m_taps[t] * double(a[1]);
                    ++t;
                    step = L > 1 ? 1 : 0;
                    segment += L > 1 ? 0 : 1;
                    continue;
                }
                const Sample* b = block.latticeFrame(segment + 1);
                const double a0 = a[0], a1 = a[1], b0 = b[0], b1 = b[1];
                // The run ends at the last tap or just before the next lattice frame: from step 1
                // with L = 147 it is at most 146 frames. The weights of a step stand one place
                // lower, hence step - 1 below.
                const uint64_t run = std::min(taps - t, L - step);
                const double* h = m_taps.data() + t;
                const double* wa = m_weightsA.data() + step - 1;
                const double* wb = m_weightsB.data() + step - 1;
                uint64_t n = 0;
                if constexpr (sizeof(Sample) == 2)
                    n = filterRun16(a0, a1, b0, b1, wa, wb, h, run, sumLeft, sumRight);
                // Goes on where filterRun16 stopped, or from 0 for 32-bit samples. Interpolated
                // values are rounded down as in Cursor::frame, so a frame counts the same whether
                // it is computed here or comes back through the carry.
                for (; n + 4 <= run; n += 4) {
                    for (uint64_t lane = 0; lane < 4; ++lane) {
                        sumLeft[lane] += h[n + lane] * floorIn<Sample>(a0 * wa[n + lane] + b0 * wb[n + lane]);
                        sumRight[lane] += h[n + lane] * floorIn<Sample>(a1 * wa[n + lane] + b1 * wb[n + lane]);
                    }
                }
                for (; n < run; ++n) {
                    sumLeft[0] += h[n] * floorIn<Sample>(a0 * wa[n] + b0 * wb[n]);
                    sumRight[0] += h[n] * floorIn<Sample>(a1 * wa[n] + b1 * wb[n]);
                }
                t += run;
                step += run;
                if (step == L) {
                    step = 0;
                    ++segment;
                }
            }
        }
        const double totalLeft = (sumLeft[0] + sumLeft[1]) + (sumLeft[2] + sumLeft[3]);
        const double totalRight = (sumRight[0] + sumRight[1]) + (sumRight[2] + sumRight[3]);
        // Negative taps can push the sum past the sample's range; clampSample holds it at the
        // limit, where a plain cast would overflow.
        out[j * 2] = clampSample<Sample>(totalLeft / m_gain);
        out[j * 2 + 1] = clampSample<Sample>(totalRight / m_gain);
    }

    // What no output has used yet goes into the next block; a block used to its end leaves its last frame.
    m_carryComplete = count * M == total;
    // The last frame stays as the left neighbour for the next block's interpolation, and
    // m_carryComplete keeps it from being put out a second time.
    const uint64_t from = m_carryComplete ? total - 1 : count * M;
    // The cursor may still read the old m_carry, which the resize and the writes below would
    // disturb, so the frames are gathered here first. int64_t holds both sample widths exactly.
    m_carryScratch.resize((total - from) * 2);
    typename UpsampledBlock<Sample>::Cursor cursor(block, from);
    for (uint64_t p = from; p < total; ++p, cursor.next()) {
        cursor.frame(&left, &right);
        m_carryScratch[(p - from) * 2] = int64_t(left);
        m_carryScratch[(p - from) * 2 + 1] = int64_t(right);
    }
    if (m_carry->setLength((total - from) * frameBytes)) {
        auto* carry = reinterpret_cast<Sample*>(m_carry->mutableBytes());
        for (size_t i = 0; i < m_carryScratch.size(); ++i)
            carry[i] = Sample(m_carryScratch[i]);
    }
    return count;
}
