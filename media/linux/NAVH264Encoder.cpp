/*
 * Encodes NV12 pictures to H.264 through libx264 and queues them as length-prefixed AVCC samples.
 * The setters only store values and mark the encoder for reopening; the next pushSample opens it
 * with the settings of that moment, sends the frame and moves the finished packets to the queue,
 * from which pullSample takes them. The output type is built with the first packet after an open,
 * from the parameter sets the encoder put in its global header. One mutex guards the settings, the
 * context and the queue. An input type must be set before the first push.
 */
#include "media/linux/NAVH264Encoder.h"

#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "media/NMediaTypeConverter.h"
#include "media/linux/NMediaHelpersLinux.h"

namespace {

constexpr const char kTag[] = "NAVH264Encoder";
constexpr double kDefaultFrameRate = 25.0;

struct ProfileLevel {
    uint32_t profile;
    uint32_t level;
};

// Baseline, Main, Extended and High at their levels and the automatic level (0).
constexpr ProfileLevel kProfileLevels[] = {
    { 1, 13 },
    { 1, 30 },
    { 1, 31 },
    { 1, 32 },
    { 1, 40 },
    { 1, 41 },
    { 1, 42 },
    { 1, 50 },
    { 1, 51 },
    { 1, 52 },
    { 1, 0 },
    { 2, 30 },
    { 2, 31 },
    { 2, 32 },
    { 2, 40 },
    { 2, 41 },
    { 2, 42 },
    { 2, 50 },
    { 2, 51 },
    { 2, 52 },
    { 2, 0 },
    { 3, 50 },
    { 3, 0 },
    { 4, 30 },
    { 4, 31 },
    { 4, 32 },
    { 4, 40 },
    { 4, 41 },
    { 4, 42 },
    { 4, 50 },
    { 4, 51 },
    { 4, 52 },
    { 4, 0 },
};
// The count guards the table against a lost or doubled row, since setProfileAndLevel refuses pairs
// that are not listed.
static_assert(std::size(kProfileLevels) == 33);

// The NAL units of an Annex B packet behind 4-byte big-endian lengths.
bool avccFromAnnexB(const uint8_t* bytes, uint64_t length, NMediaSampleBuffer* out)
{
    // Units are collected first so that the output can be sized once. For example 00 00 00 01 67
    // 42 00 00 01 68 CE gives the units 4 to 6 and 9 to 11, a total of 12 bytes, and the output 00
    // 00 00 02 67 42 00 00 00 02 68 CE.
    std::vector<std::pair<uint64_t, uint64_t>> units; // start and end of each unit's bytes
    uint64_t start = UINT64_MAX;
    for (uint64_t i = 0; i + 3 <= length;) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            if (start != UINT64_MAX) {
                uint64_t end = i;
                // Zeros before a start code are not part of the unit: they are padding or the
                // first byte of a four-byte start code. A NAL unit never ends in a zero byte, so
                // no payload is lost.
                while (end > start && bytes[end - 1] == 0)
                    --end;
                units.push_back({ start, end });
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // Without a start code there is nothing to convert, and queuePacket drops the packet.
    if (start == UINT64_MAX)
        return false;
    units.push_back({ start, length });
    uint64_t total = 0;
    for (const auto& unit : units)
        total += 4 + unit.second - unit.first;
    if (out->setLength(total) < 0)
        return false;
    uint8_t* to = out->mutableBytes();
    for (const auto& [from, end] : units) {
        const uint64_t size = end - from;
        to[0] = uint8_t(size >> 24);
        to[1] = uint8_t(size >> 16);
        to[2] = uint8_t(size >> 8);
        to[3] = uint8_t(size);
        std::memcpy(to + 4, bytes + from, size);
        to += 4 + size;
    }
    return true;
}

} // namespace

NAVH264Encoder::NAVH264Encoder()
    : m_queue(NMutableArray::array())
    , m_packet(av_packet_alloc())
{
    NMediaHelpersLinux::routeLibraryLogs();
}

NObject* NAVH264Encoder::creator()
{
    return new NAVH264Encoder();
}

NAVH264Encoder::~NAVH264Encoder()
{
    NLog(kTag, this, kNLogDebug, "dtor");
    close();
    av_packet_free(&m_packet);
}

// Maps a listed pair to the profile name libx264 expects, or null. The table lookup is reported
// separately through inTable, because a pair can be listed and still have no name.
const char* NAVH264Encoder::profileName(uint32_t profile, uint32_t level, bool* inTable)
{
    bool found = false;
    for (const ProfileLevel& entry : kProfileLevels)
        found = found || (entry.profile == profile && entry.level == level);
    if (inTable != nullptr)
        *inTable = found;
    if (!found)
        return nullptr;
    switch (profile) {
    case 1:
        return "baseline";
    case 2:
        return "main";
    case 4:
        return "high";
    // Profile 3 ends here: its pairs are in the table, but there is no name for it, so
    // setProfileAndLevel refuses it.
    default:
        return nullptr;
    }
}

// Frames still inside the encoder are lost with the context, so their count and their stored
// attachments go too. Samples already queued stay.
void NAVH264Encoder::close()
{
    avcodec_free_context(&m_context);
    m_framesInFlight = 0;
    m_submitted.clear();
}

// Builds a new context from the stored settings. Any earlier one is closed first, so the new
// stream begins with a key frame and its own parameter sets.
int32_t NAVH264Encoder::open()
{
    close();
    m_reopen = false;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr || (m_context = avcodec_alloc_context3(codec)) == nullptr) {
        NLog(kTag, this, kNLogDebug, "no H.264 encoder");
        return -1;
    }
    const double rate = m_inputType->hasKey(kNMediaTypeFrameRate) && m_inputType->doubleForKey(kNMediaTypeFrameRate) > 0
        ? m_inputType->doubleForKey(kNMediaTypeFrameRate)
        : kDefaultFrameRate;
    m_context->width = m_inputType->intForKey(kNMediaTypeWidth);
    m_context->height = m_inputType->intForKey(kNMediaTypeHeight);
    m_context->pix_fmt = AV_PIX_FMT_NV12;
    m_context->color_range
        = m_inputType->subtype() == kNMediaTypeBiPlanarFullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    m_context->time_base = NMediaHelpersLinux::timeBase();
    m_context->framerate = av_d2q(rate, 100000);
    // This puts the parameter sets into extradata instead of the packets; queuePacket needs them
    // there to build the avcC record.
    m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // As many threads as the encoder finds useful (slices of one picture, as real time asks).
    m_context->thread_count = 0;
    // Key frames: every frame without temporal compression, else the tighter of the two limits.
    int64_t interval = -1;
    if (m_keyInterval > 0)
        interval = m_keyInterval;
    if (m_keyIntervalSeconds > 0) {
        // Seconds become whole frames, at least one. At 25 frames a second, 2 seconds give 50,
        // which wins over a frame limit of 100; 0.01 seconds floors to 0 and is raised to 1.
        const int64_t frames = std::max<int64_t>(1, int64_t(std::floor(m_keyIntervalSeconds * rate)));
        interval = interval > 0 ? std::min(interval, frames) : frames;
    }
    if (!m_allowTemporalCompression)
        interval = 1;
    m_context->gop_size = int(std::min<int64_t>(interval, INT32_MAX));
    // B-frames need both switches: they refer to other pictures, so they make no sense when every
    // frame is a key frame.
    m_context->max_b_frames = m_allowFrameReordering && m_allowTemporalCompression ? 2 : 0;
    if (m_bitRate > 0)
        m_context->bit_rate = m_bitRate;
    if (m_rateLimit > 0) {
        // The limit is stored in bytes a second, while libavcodec counts bits. A buffer of the
        // same number of bits lets the rate even out over one second.
        m_context->rc_max_rate = m_rateLimit * 8;
        m_context->rc_buffer_size = int(std::min<int64_t>(m_rateLimit * 8, INT32_MAX));
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    // Real time: no look-ahead, frames out as they go in.
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    if (m_profileSet) {
        if (const char* profile = profileName(m_profile, m_level, nullptr))
            av_dict_set(&options, "profile", profile, 0);
        if (m_level != 0)
            m_context->level = int(m_level);
    }
    const int status = avcodec_open2(m_context, codec, &options);
    av_dict_free(&options);
    if (status < 0) {
        NLog(kTag, this, kNLogDebug, "encoder init error %d", status);
        avcodec_free_context(&m_context);
        return -1;
    }
    // The old type describes the previous stream's parameter sets; clearing it makes queuePacket
    // build a new one.
    m_outputType = nullptr;
    return 0;
}

// Only marks the encoder, so several settings changed in a row cost a single reopening at the next
// push.
int32_t NAVH264Encoder::changed()
{
    m_reopen = true;
    return 0;
}

int32_t NAVH264Encoder::setInputType(NMediaType* type)
{
    NRecursiveLock lock(m_mutex);
    if (type == nullptr || type->kind() != kNMediaKindVideo
        || (type->subtype() != kNMediaTypeBiPlanarVideoRange && type->subtype() != kNMediaTypeBiPlanarFullRange)
        || !type->hasKey(kNMediaTypeWidth) || !type->hasKey(kNMediaTypeHeight))
        return -1;
    const int32_t width = type->intForKey(kNMediaTypeWidth), height = type->intForKey(kNMediaTypeHeight);
    // NV12 holds one chroma pair for each 2 x 2 block, hence even sizes. The area is counted in
    // macroblocks rounded up: 1920 x 1080 is 120 x 68 = 8160, and 4096 x 2304 just reaches 36864.
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0
        || uint64_t((width + 15) / 16) * uint64_t((height + 15) / 16) > 36864)
        return -1;
    // Checked here as well, so that a missing encoder shows up at setup and not at the first
    // frame.
    if (avcodec_find_encoder_by_name("libx264") == nullptr) {
        NLog(kTag, this, kNLogDebug, "no H.264 encoder");
        return -1;
    }
    // The encoder opens with the first frame, once the settings that follow the type are known.
    close();
    m_inputType = type;
    m_outputType = nullptr;
    m_reopen = true;
    return 0;
}

int32_t NAVH264Encoder::pushSample(NMediaSample* sample, uint32_t options)
{
    NRecursiveLock lock(m_mutex);
    if (!m_inputType || sample == nullptr)
        return -1;
    // The frame belongs to this method from here, so each way out has to free it.
    AVFrame* frame = NMediaHelpersLinux::frameForShmSample(sample);
    if (frame == nullptr)
        return -1;
    if ((m_context == nullptr || m_reopen) && open() < 0) {
        av_frame_free(&frame);
        return -1;
    }
    // The encoder is opened for one size; a frame of another size is refused until setInputType
    // announces it.
    if (frame->width != m_context->width || frame->height != m_context->height) {
        av_frame_free(&frame);
        return -1;
    }
    frame->pts = NMediaHelpersLinux::timeFromSeconds(sample->time());
    if ((options & 1) != 0)
        frame->pict_type = AV_PICTURE_TYPE_I;
    // Recorded before sending, because the packet may come out within this same call and
    // queuePacket looks the attachments up by timestamp. A refused frame takes its entry back.
    m_submitted.push_back({ frame->pts, sample->attachments() });
    ++m_framesInFlight;
    const int status = avcodec_send_frame(m_context, frame);
    av_frame_free(&frame);
    if (status < 0) {
        m_submitted.pop_back();
        --m_framesInFlight;
        NLog(kTag, this, kNLogDebug, "frame encode error %d", status);
        m_lastError = -1;
    } else {
        receivePackets();
    }
    // receivePackets and queuePacket leave their failures in m_lastError, so this test sees errors
    // that the status of the send does not show.
    if (m_lastError != 0) {
        NLog(kTag, this, kNLogDebug, "encode frame fail %d", status);
        return -1;
    }
    return 0;
}

int32_t NAVH264Encoder::receivePackets()
{
    for (;;) {
        const int status = avcodec_receive_packet(m_context, m_packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return 0;
        if (status < 0) {
            NLog(kTag, this, kNLogDebug, "frame encode error %d", status);
            m_lastError = -1;
            return -1;
        }
        queuePacket(m_packet);
        av_packet_unref(m_packet);
    }
}

// Turns one packet into a queued sample. A packet without start codes is dropped, but it has still
// left the encoder and is counted out.
void NAVH264Encoder::queuePacket(const AVPacket* packet)
{
    if (m_framesInFlight > 0)
        --m_framesInFlight;
    NSmartPtr<NMutableDictionary> attachments;
    for (auto it = m_submitted.begin(); it != m_submitted.end(); ++it) {
        // Matching by timestamp and not by position keeps attachments with their picture when
        // B-frames make packets come out in another order. Of equal timestamps the oldest entry is
        // taken.
        if (it->first == packet->pts) {
            attachments = it->second;
            m_submitted.erase(it);
            break;
        }
    }
    // The first packet after opening builds the type, and the following samples share it. Until
    // then outputType answers null.
    if (!m_outputType) {
        NSmartPtr<NMutableData> record;
        if (m_context->extradata != nullptr && m_context->extradata_size > 0)
            record = NMediaTypeConverter::avccFromAnnexB(m_context->extradata, uint64_t(m_context->extradata_size), 4);
        if (!record) {
            NLog(kTag, this, kNLogDebug, "no parameter sets in the global header");
            m_lastError = -1;
            return;
        }
        auto type = NMutableMediaType::createVideoType(kNMediaTypeAVCC);
        type->setInt(kNMediaTypeWidth, m_context->width);
        type->setInt(kNMediaTypeHeight, m_context->height);
        type->setData(kNMediaTypeExtraDataAVCC, record);
        m_outputType = type;
    }
    auto buffer = nMake<NMediaSampleBuffer>();
    if (!avccFromAnnexB(packet->data, uint64_t(packet->size), buffer)) {
        NLog(kTag, this, kNLogDebug, "frame was dropped");
        return;
    }
    const double time = packet->pts != AV_NOPTS_VALUE
        ? NMediaHelpersLinux::secondsFromTime(packet->pts, NMediaHelpersLinux::timeBase())
        : -1.0;
    m_queue->addObject(NMediaSample::create(m_outputType, buffer, 0, attachments, time));
}

// A null frame tells the encoder that no more will come, and the packets it still holds are moved
// to the queue. Samples stay there for pullSample.
int32_t NAVH264Encoder::flush()
{
    NRecursiveLock lock(m_mutex);
    if (m_context == nullptr)
        return 0;
    if (avcodec_send_frame(m_context, nullptr) < 0)
        return -1;
    const int32_t result = receivePackets();
    // A drained encoder takes no more frames: the next one reopens it.
    m_reopen = true;
    return result;
}

NSmartPtr<NString> NAVH264Encoder::name()
{
    return NString::stringWithUTF8String(isUsingHardware() ? "AVH264 (hw)" : "AVH264 (sw)");
}

NSmartPtr<NMediaSample> NAVH264Encoder::pullSample()
{
    NRecursiveLock lock(m_mutex);
    return takeFirstSample(m_queue);
}

NSmartPtr<NMediaType> NAVH264Encoder::outputType()
{
    NRecursiveLock lock(m_mutex);
    return m_outputType;
}

NSmartPtr<NArray> NAVH264Encoder::outputTypes()
{
    return NArray::arrayWithObject(NMediaType::createVideoType(kNMediaTypeH264));
}

int32_t NAVH264Encoder::setOutputType(NMediaType* type)
{
    return type != nullptr && type->subtype() == kNMediaTypeH264 ? 0 : -1;
}

// Stored without marking the encoder for reopening, unlike the settings below.
int32_t NAVH264Encoder::setOption1(bool flag)
{
    NRecursiveLock lock(m_mutex);
    m_option1 = flag;
    return 0;
}

int32_t NAVH264Encoder::setOption2(bool flag)
{
    NRecursiveLock lock(m_mutex);
    m_option2 = flag;
    return 0;
}

bool NAVH264Encoder::isUsingHardware()
{
    // The software encoder is the only one opened here.
    return false;
}

NIntSize NAVH264Encoder::maxSize()
{
    return NVTIsHighCapacityModel() ? NIntSize { 4096, 2160 } : NIntSize { 1920, 1080 };
}

// The smaller count still covers 1920 x 1080, which is 8160 macroblocks. The value is only
// reported here; setInputType checks sizes against its own limit.
int64_t NAVH264Encoder::maxMacroblocks()
{
    return NVTIsHighCapacityModel() ? 36864 : 8192;
}

// Both outputs are zeroed first, so a caller that ignores the -1 for an unset profile still reads
// defined values.
int32_t NAVH264Encoder::profileAndLevel(uint32_t* profile, uint32_t* level)
{
    NRecursiveLock lock(m_mutex);
    if (profile != nullptr)
        *profile = 0;
    if (level != nullptr)
        *level = 0;
    if (!m_profileSet)
        return -1;
    if (profile != nullptr)
        *profile = m_profile;
    if (level != nullptr)
        *level = m_level;
    return 0;
}

int32_t NAVH264Encoder::setProfileAndLevel(uint32_t profile, uint32_t level)
{
    NRecursiveLock lock(m_mutex);
    if (profileName(profile, level, nullptr) == nullptr)
        return -1;
    m_profile = profile;
    m_level = level;
    m_profileSet = true;
    return changed();
}

int64_t NAVH264Encoder::framesInFlight()
{
    NRecursiveLock lock(m_mutex);
    return m_framesInFlight;
}

// Zero removes this limit, and open then goes by the duration limit alone if one is set.
int32_t NAVH264Encoder::setMaxKeyFrameInterval(int64_t frames)
{
    NRecursiveLock lock(m_mutex);
    if (frames < 0)
        return -1;
    m_keyInterval = frames;
    return changed();
}

int32_t NAVH264Encoder::maxKeyFrameInterval(int64_t* frames)
{
    NRecursiveLock lock(m_mutex);
    if (frames != nullptr)
        *frames = int64_t(int32_t(m_keyInterval));
    return 0;
}

int32_t NAVH264Encoder::setMaxKeyFrameIntervalDuration(double seconds)
{
    NRecursiveLock lock(m_mutex);
    // Written as a negated comparison so that NaN is refused too. The upper bound keeps the
    // product with the frame rate well inside 64 bits.
    if (!(seconds >= 0) || seconds > 1e6)
        return -1;
    m_keyIntervalSeconds = seconds;
    return changed();
}

int32_t NAVH264Encoder::maxKeyFrameIntervalDuration(double* seconds)
{
    NRecursiveLock lock(m_mutex);
    // The value passes through single precision, so 0.1 reads back as roughly 0.1000000015.
    if (seconds != nullptr)
        *seconds = double(float(m_keyIntervalSeconds));
    return 0;
}

int32_t NAVH264Encoder::setAllowTemporalCompression(bool allow)
{
    NRecursiveLock lock(m_mutex);
    m_allowTemporalCompression = allow;
    return changed();
}

int32_t NAVH264Encoder::setAllowFrameReordering(bool allow)
{
    NRecursiveLock lock(m_mutex);
    m_allowFrameReordering = allow;
    return changed();
}

int64_t NAVH264Encoder::averageBitRate()
{
    NRecursiveLock lock(m_mutex);
    // Zero means that no rate was chosen, in which case open leaves the library's default in
    // place; the caller sees -1.
    return m_bitRate > 0 ? m_bitRate : -1;
}

int32_t NAVH264Encoder::setAverageBitRate(int64_t bitsPerSecond)
{
    NRecursiveLock lock(m_mutex);
    if (bitsPerSecond < 0)
        return -1;
    m_bitRate = bitsPerSecond;
    return changed();
}

int32_t NAVH264Encoder::setDataRateLimit(int64_t bytesPerSecond)
{
    NRecursiveLock lock(m_mutex);
    // The bound keeps the later multiplication by 8 within an int: the largest accepted value,
    // 268435455 bytes, becomes 2147483640 bits.
    if (bytesPerSecond < 0 || bytesPerSecond > INT32_MAX / 8)
        return -1;
    m_rateLimit = bytesPerSecond;
    return changed();
}
