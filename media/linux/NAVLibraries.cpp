// libavcodec (with libavutil, which it brings), libswscale and openh264, loaded at their first use: a session needs
// them only once a video or audio stream starts, and the thirty-odd libraries they pull in made every start of the
// program about 10 ms slower. The functions the media framework calls are defined here, each passing the call on to
// the loaded library; when a library cannot be loaded they fail as the library does when it has no codec or no
// memory (null, a negative error), which the callers handle already.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <cerrno>
#include <wels/codec_api.h>

#include "CvShared/platform/NDLL.h"
#include "CvShared/text/NString.h"

namespace {

// The libavcodec and libavutil functions: libavutil's are found through libavcodec, which depends on it.
#define NAV_CODEC_FUNCTIONS(X)                                                                                         \
    X(avcodec_alloc_context3)                                                                                          \
    X(avcodec_find_decoder)                                                                                            \
    X(avcodec_find_decoder_by_name)                                                                                    \
    X(avcodec_find_encoder_by_name)                                                                                    \
    X(avcodec_flush_buffers)                                                                                           \
    X(avcodec_free_context)                                                                                            \
    X(avcodec_open2)                                                                                                   \
    X(avcodec_parameters_alloc)                                                                                        \
    X(avcodec_parameters_free)                                                                                         \
    X(avcodec_parameters_to_context)                                                                                   \
    X(avcodec_receive_frame)                                                                                           \
    X(avcodec_receive_packet)                                                                                          \
    X(avcodec_send_frame)                                                                                              \
    X(avcodec_send_packet)                                                                                             \
    X(av_buffer_create)                                                                                                \
    X(av_channel_layout_copy)                                                                                          \
    X(av_channel_layout_default)                                                                                       \
    X(av_d2q)                                                                                                          \
    X(av_dict_free)                                                                                                    \
    X(av_dict_set)                                                                                                     \
    X(av_frame_alloc)                                                                                                  \
    X(av_frame_clone)                                                                                                  \
    X(av_frame_free)                                                                                                   \
    X(av_frame_get_buffer)                                                                                             \
    X(av_frame_move_ref)                                                                                               \
    X(av_frame_unref)                                                                                                  \
    X(av_freep)                                                                                                        \
    X(av_log_set_callback)                                                                                             \
    X(av_mallocz)                                                                                                      \
    X(av_new_packet)                                                                                                   \
    X(av_opt_set_int)                                                                                                  \
    X(av_packet_alloc)                                                                                                 \
    X(av_packet_free)                                                                                                  \
    X(av_packet_unref)

#define NAV_SCALE_FUNCTIONS(X) X(sws_alloc_context) X(sws_freeContext) X(sws_init_context) X(sws_scale)

#define NAV_H264_FUNCTIONS(X) X(WelsCreateDecoder) X(WelsDestroyDecoder)

#define NAV_FIELD(name) decltype(&::name) name = nullptr;
#define NAV_LOOKUP(name) &&dll->functionWithName(&name, #name)

struct CodecLibrary {
    NAV_CODEC_FUNCTIONS(NAV_FIELD)
    static constexpr const char* kFile = "libavcodec.so.59";
    bool load(const NDLL* dll) { return true NAV_CODEC_FUNCTIONS(NAV_LOOKUP); }
};

struct ScaleLibrary {
    NAV_SCALE_FUNCTIONS(NAV_FIELD)
    static constexpr const char* kFile = "libswscale.so.6";
    bool load(const NDLL* dll) { return true NAV_SCALE_FUNCTIONS(NAV_LOOKUP); }
};

struct H264Library {
    NAV_H264_FUNCTIONS(NAV_FIELD)
    static constexpr const char* kFile = "libopenh264.so.7";
    bool load(const NDLL* dll) { return true NAV_H264_FUNCTIONS(NAV_LOOKUP); }
};

const CodecLibrary* codec()
{
    return NDLL::sharedTable<CodecLibrary>();
}

const ScaleLibrary* scale()
{
    return NDLL::sharedTable<ScaleLibrary>();
}

const H264Library* h264()
{
    return NDLL::sharedTable<H264Library>();
}

// What a call answers without its library: the library's own "not implemented" error.
constexpr int kMissing = AVERROR(ENOSYS);

} // namespace

extern "C" {

AVCodecContext* avcodec_alloc_context3(const AVCodec* codecFound)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_alloc_context3(codecFound) : nullptr;
}

const AVCodec* avcodec_find_decoder(enum AVCodecID id)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_find_decoder(id) : nullptr;
}

const AVCodec* avcodec_find_decoder_by_name(const char* name)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_find_decoder_by_name(name) : nullptr;
}

const AVCodec* avcodec_find_encoder_by_name(const char* name)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_find_encoder_by_name(name) : nullptr;
}

void avcodec_flush_buffers(AVCodecContext* context)
{
    if (const CodecLibrary* l = codec())
        l->avcodec_flush_buffers(context);
}

void avcodec_free_context(AVCodecContext** context)
{
    if (const CodecLibrary* l = codec())
        l->avcodec_free_context(context);
}

int avcodec_open2(AVCodecContext* context, const AVCodec* codecFound, AVDictionary** options)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_open2(context, codecFound, options) : kMissing;
}

AVCodecParameters* avcodec_parameters_alloc()
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_parameters_alloc() : nullptr;
}

void avcodec_parameters_free(AVCodecParameters** parameters)
{
    if (const CodecLibrary* l = codec())
        l->avcodec_parameters_free(parameters);
}

int avcodec_parameters_to_context(AVCodecContext* context, const AVCodecParameters* parameters)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_parameters_to_context(context, parameters) : kMissing;
}

int avcodec_receive_frame(AVCodecContext* context, AVFrame* frame)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_receive_frame(context, frame) : kMissing;
}

int avcodec_receive_packet(AVCodecContext* context, AVPacket* packet)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_receive_packet(context, packet) : kMissing;
}

int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_send_frame(context, frame) : kMissing;
}

int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->avcodec_send_packet(context, packet) : kMissing;
}

AVBufferRef* av_buffer_create(
    uint8_t* data, size_t size, void (*release)(void* opaque, uint8_t* data), void* opaque, int flags)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_buffer_create(data, size, release, opaque, flags) : nullptr;
}

int av_channel_layout_copy(AVChannelLayout* destination, const AVChannelLayout* source)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_channel_layout_copy(destination, source) : kMissing;
}

void av_channel_layout_default(AVChannelLayout* layout, int channels)
{
    if (const CodecLibrary* l = codec())
        l->av_channel_layout_default(layout, channels);
}

AVRational av_d2q(double value, int largest)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_d2q(value, largest) : AVRational { 0, 1 };
}

void av_dict_free(AVDictionary** dictionary)
{
    if (const CodecLibrary* l = codec())
        l->av_dict_free(dictionary);
}

int av_dict_set(AVDictionary** dictionary, const char* key, const char* value, int flags)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_dict_set(dictionary, key, value, flags) : kMissing;
}

AVFrame* av_frame_alloc()
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_frame_alloc() : nullptr;
}

AVFrame* av_frame_clone(const AVFrame* frame)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_frame_clone(frame) : nullptr;
}

void av_frame_free(AVFrame** frame)
{
    if (const CodecLibrary* l = codec())
        l->av_frame_free(frame);
}

int av_frame_get_buffer(AVFrame* frame, int alignment)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_frame_get_buffer(frame, alignment) : kMissing;
}

void av_frame_move_ref(AVFrame* destination, AVFrame* source)
{
    if (const CodecLibrary* l = codec())
        l->av_frame_move_ref(destination, source);
}

void av_frame_unref(AVFrame* frame)
{
    if (const CodecLibrary* l = codec())
        l->av_frame_unref(frame);
}

void av_freep(void* pointer)
{
    if (const CodecLibrary* l = codec())
        l->av_freep(pointer);
}

void av_log_set_callback(void (*callback)(void*, int, const char*, va_list))
{
    if (const CodecLibrary* l = codec())
        l->av_log_set_callback(callback);
}

void* av_mallocz(size_t size)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_mallocz(size) : nullptr;
}

int av_new_packet(AVPacket* packet, int size)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_new_packet(packet, size) : kMissing;
}

int av_opt_set_int(void* object, const char* name, int64_t value, int flags)
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_opt_set_int(object, name, value, flags) : kMissing;
}

AVPacket* av_packet_alloc()
{
    const CodecLibrary* l = codec();
    return l != nullptr ? l->av_packet_alloc() : nullptr;
}

void av_packet_free(AVPacket** packet)
{
    if (const CodecLibrary* l = codec())
        l->av_packet_free(packet);
}

void av_packet_unref(AVPacket* packet)
{
    if (const CodecLibrary* l = codec())
        l->av_packet_unref(packet);
}

struct SwsContext* sws_alloc_context()
{
    const ScaleLibrary* l = scale();
    return l != nullptr ? l->sws_alloc_context() : nullptr;
}

void sws_freeContext(struct SwsContext* context)
{
    if (const ScaleLibrary* l = scale())
        l->sws_freeContext(context);
}

int sws_init_context(struct SwsContext* context, SwsFilter* sourceFilter, SwsFilter* destinationFilter)
{
    const ScaleLibrary* l = scale();
    return l != nullptr ? l->sws_init_context(context, sourceFilter, destinationFilter) : kMissing;
}

int sws_scale(struct SwsContext* context, const uint8_t* const source[], const int sourceStride[], int sliceY,
    int sliceHeight, uint8_t* const destination[], const int destinationStride[])
{
    const ScaleLibrary* l = scale();
    return l != nullptr
        ? l->sws_scale(context, source, sourceStride, sliceY, sliceHeight, destination, destinationStride)
        : kMissing;
}

long WelsCreateDecoder(ISVCDecoder** decoder)
{
    const H264Library* l = h264();
    if (l == nullptr) {
        *decoder = nullptr;
        return 1;
    }
    return l->WelsCreateDecoder(decoder);
}

void WelsDestroyDecoder(ISVCDecoder* decoder)
{
    if (const H264Library* l = h264())
        l->WelsDestroyDecoder(decoder);
}

} // extern "C"
