// Adapts a PCM stream to what the local audio output takes: two channels, 44100, 48000 or 96000 Hz, 16 or 32
// bits. The rate stage upsamples by linear interpolation, low-pass filters (when the rate goes down) and decimates;
// what a block leaves over is carried into the next one, so that a stream converted block by block has no seams.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"

class NPCMConverter final : public NObject {
    N_CLASS_NAME(NPCMConverter)
public:
    N_QUERY_INTERFACE(NObject)

    enum FilterType : int32_t { kFilterNone = 0, kFilterKaiserLowPass = 6 };

    NPCMConverter();

    // 0 for PCM with SampleRate, Channels (2 or more) and DepthBits (16 or 32); -1 otherwise.
    int32_t setInputType(NMediaType* type);
    // Two-channel PCM types in the order the output should try them; none before an input type.
    NSmartPtr<NMutableArray> outputTypes();
    // 0 when the type is one of outputTypes; configures the stages.
    int32_t setOutputType(NMediaType* type);
    NMediaType* inputType() const { return m_inputType.get(); }
    NMediaType* outputType() const { return m_outputType.get(); }
    // Runs the stages that are on; with none on, the sample itself.
    NSmartPtr<NMediaSample> convert(NMediaSample* sample);
    // A stream restarts: the next block starts without interpolated frames in front.
    void reset();

    // The configuration, for tests and tools.
    int64_t upsamplingFactor() const { return m_upsampling; }
    int64_t decimationFactor() const { return m_decimation; }
    int32_t filterType() const { return m_filterType; }
    const std::vector<double>& filterTaps() const { return m_taps; }
    double filterGain() const { return m_gain; }
    double timeDrift() const { return m_timeDrift; }
    // Frames held for the next block, and whether the last block was used to its end.
    uint64_t carryFrames() const;
    bool carryComplete() const { return m_carryComplete; }

    // The Kaiser low-pass taps for the two rates (the order follows the input rate).
    static std::vector<double> kaiserLowPass(int64_t inputRate, int64_t outputRate);

private:
    NSmartPtr<NMediaSample> convertChannels(NMediaSample* sample);
    NSmartPtr<NMediaSample> convertRate(NMediaSample* sample);
    NSmartPtr<NMediaSample> convertDepth(NMediaSample* sample);
    template <class Sample> uint64_t resample(const Sample* input, uint64_t frames, NMediaSampleBuffer* output);

    NSmartPtr<NMediaSampleBufferPool> m_pool;
    NSmartPtr<NMediaType> m_inputType;
    NSmartPtr<NMediaType> m_outputType;
    int64_t m_inputRate = 0;
    int64_t m_inputChannels = 0;
    int64_t m_inputBits = 0;
    int64_t m_outputBits = 0;
    int64_t m_outputRate = 0;
    int64_t m_outputChannels = 0;
    double m_timeDrift = 0.0;
    std::vector<std::pair<double, double>> m_weights;
    // The same weights apart, for the filter's inner loop.
    std::vector<double> m_weightsA;
    std::vector<double> m_weightsB;
    int64_t m_upsampling = 1;
    int64_t m_decimation = 1;
    int32_t m_filterType = kFilterNone;
    std::vector<double> m_taps;
    double m_gain = 0.0;
    bool m_carryComplete = false;
    NSmartPtr<NMutableData> m_carry;
    std::vector<int64_t> m_carryScratch;
    bool m_channelStage = false;
    bool m_rateStage = false;
};
