// The bridges between the media framework and libavcodec/libavutil: a sample buffer that wraps a decoded frame
// without copying, media times in the 1/6000 time base, codec parameters from avcC and hvcC records (every
// length bounded) and media types from codec parameters, and samples from frames and packets and back.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "CvShared/core/NDictionary.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"

// Holds a reference to the frame. Its bytes are plane 0 and its length 0: the picture's size and planes are read
// from the frame itself.
class NMediaSampleBufferAVFrame final : public NMediaSampleBuffer {
    N_CLASS_NAME(NMediaSampleBufferAVFrame)
public:
    N_QUERY_INTERFACE(NMediaSampleBuffer)

    // A new reference to the frame; the frame itself stays the caller's.
    explicit NMediaSampleBufferAVFrame(const AVFrame* frame);

    const uint8_t* bytes() const override;
    uint64_t length() const override { return 0; }
    const AVFrame* frame() const { return m_frame; }

    NSmartPtr<NString> description() const override;

private:
    ~NMediaSampleBufferAVFrame() override;

    AVFrame* m_frame = nullptr;
};

class NMediaHelpersLinux {
public:
    static constexpr int kTimeScale = 6000;
    // libavcodec's messages go to the logger (tag "libav", debug) instead of standard error; once per process.
    static void routeLibraryLogs();
    static AVRational timeBase() { return AVRational { 1, kTimeScale }; }

    static double secondsFromTime(int64_t value, AVRational timeBase);
    // Seconds times 6000, truncated toward zero.
    static int64_t timeFromSeconds(double seconds);
    // Frames per second from a frame duration.
    static double rateFromTime(int64_t value, AVRational timeBase);

    // Version 1 records only; the first SPS and the first PPS (avcC) or at most three one-unit arrays (hvcC) are
    // taken into a record of that content. None for anything that runs past the record's end. Owned by the caller.
    static AVCodecParameters* codecParametersFromAVCC(const void* record, uint64_t length);
    static AVCodecParameters* codecParametersFromHVCC(const void* record, uint64_t length);
    // 410 with the avcC record, 419 with the hvcC record, or PCM; none for other codecs.
    static NSmartPtr<NMutableMediaType> mediaTypeFromCodecParameters(const AVCodecParameters* parameters);

    // A copy of the type with the frame's Width and Height. With the wrap flag and a subtype other than 300 the
    // frame is wrapped without a copy; subtype 300 gets the planar layout (Y pitch the width rounded up to 4,
    // chroma pitch half the width rounded up to 4, U then V behind Y); other subtypes a copy of plane 0 with Pitch.
    static NSmartPtr<NMediaSample> sampleFromFrame(
        const AVFrame* frame, NMediaType* type, bool wrap, const NDictionary* attachments, double time);
    static NSmartPtr<NMediaSample> sampleFromPacket(
        const AVPacket* packet, NMediaType* type, const NDictionary* attachments, double time);
    // A new reference to the wrapped frame, or none for a sample whose buffer wraps none. Owned by the caller.
    static AVFrame* frameFromSample(const NMediaSample* sample);
    // A frame whose planes point into the locked shared-memory buffer of a 302/303 sample (Y and UV offsets and
    // pitches from its type); it keeps the sample alive. None when the buffer is no such buffer or a plane does
    // not lie inside it.
    static AVFrame* frameForShmSample(NMediaSample* sample);
};
