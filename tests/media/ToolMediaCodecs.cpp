// zvtool media raw and the codec actions of zvtool media h264: the raw converter over tight planes, the H.264
// decoders and the encoder between files, the decoders' capabilities and the machine-model rule.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "ZvTool.h"
#include "ZvToolFiles.h"
#include "ZvToolNet.h"
#include "media/NAnnexB2AVCCConverter.h"
#include "media/NCodecParams.h"
#include "media/NMediaTypeConverter.h"
#include "media/NRawVideoConverter.h"
#include "media/linux/NAVDecoder.h"
#include "media/linux/NAVH264Encoder.h"
#include "media/linux/NMediaHelpersLinux.h"
#include "media/linux/NMediaSampleBufferShm.h"
#include "media/linux/NOpenH264Decoder.h"

int mediaH264Codecs(const zvtool::Arguments& arguments);

namespace {

using zvtool::Arguments;

using zvtool::readFile;

bool parseSize(const std::string& text, int32_t& width, int32_t& height)
{
    const size_t x = text.find('x');
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !zvtool::parseInteger(text.substr(0, x), 1, 1 << 16, w)
        || !zvtool::parseInteger(text.substr(x + 1), 1, 1 << 16, h))
        return false;
    width = int32_t(w);
    height = int32_t(h);
    return true;
}

int mediaRaw(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 3, 3), &words))
        return 2;
    int64_t w = 0, h = 0;
    if (!zvtool::parseInteger(words[1], 1, 1 << 14, w) || !zvtool::parseInteger(words[2], 1, 1 << 14, h))
        return zvtool::usageError("W and H are 1 to 16384");
    const int32_t width = int32_t(w), height = int32_t(h);
    // Tight planes: chroma of (W + 1) / 2 columns and (H + 1) / 2 rows.
    const int32_t chromaWidth = (width + 1) / 2, chromaRows = (height + 1) / 2;
    const size_t lumaBytes = size_t(width) * size_t(height), chromaBytes = size_t(chromaWidth) * size_t(chromaRows);
    const size_t planarBytes = lumaBytes + 2 * chromaBytes;
    const std::string& op = words[0];
    const std::string in = zvtool::readStdin();
    auto converter = NRawVideoConverter::create();
    const auto* src = reinterpret_cast<const uint8_t*>(in.data());
    std::string out;
    auto needs = [&](size_t bytes) {
        if (in.size() == bytes)
            return true;
        zvtool::usageError(op + " takes " + std::to_string(bytes) + " bytes, got " + std::to_string(in.size()));
        return false;
    };
    if (op == "planar2packed") {
        if (!needs(planarBytes))
            return 2;
        out.assign(size_t(2 * width) * size_t(height), '\0');
        converter->planarToPacked(width, height, src, width, src + lumaBytes, src + lumaBytes + chromaBytes,
            chromaWidth, reinterpret_cast<uint8_t*>(out.data()), 2 * width);
    } else if (op == "packed2planar") {
        if (!needs(size_t(2 * width) * size_t(height)))
            return 2;
        out.assign(planarBytes, '\0');
        converter->packedToPlanar(src, 2 * width, width, height, 0, width, int32_t(lumaBytes),
            int32_t(lumaBytes + chromaBytes), chromaWidth, reinterpret_cast<uint8_t*>(out.data()));
    } else if (op == "splitchroma") {
        if (!needs(2 * chromaBytes))
            return 2;
        out.assign(2 * chromaBytes, '\0');
        auto* to = reinterpret_cast<uint8_t*>(out.data());
        converter->splitChroma(src, 2 * chromaWidth, width, height, to, to + chromaBytes, chromaWidth);
    } else if (op == "rgb565" || op == "xrgb" || op == "xbgr") {
        if (!needs(planarBytes))
            return 2;
        const int32_t uOffset = int32_t(lumaBytes), vOffset = int32_t(lumaBytes + chromaBytes);
        if (op == "rgb565") {
            std::vector<uint16_t> pixels(lumaBytes);
            converter->planarToRGB565(src, width, height, 0, width, uOffset, vOffset, chromaWidth, pixels.data());
            for (uint16_t p : pixels) {
                out += char(p & 0xFF);
                out += char(p >> 8);
            }
        } else {
            std::vector<uint32_t> pixels(lumaBytes);
            if (op == "xrgb")
                converter->planarToXRGB(src, width, height, 0, width, uOffset, vOffset, chromaWidth, pixels.data());
            else
                converter->planarToXBGR(src, width, height, 0, width, uOffset, vOffset, chromaWidth, pixels.data());
            for (uint32_t p : pixels) {
                for (int shift = 0; shift < 32; shift += 8)
                    out += char((p >> shift) & 0xFF);
            }
        }
    } else {
        return zvtool::usageError("media raw planar2packed|packed2planar|splitchroma|rgb565|xrgb|xbgr W H");
    }
    zvtool::writeStdout(out);
    return 0;
}

// Rows of `rowBytes` from `rows` rows `pitch` apart.
void appendRows(std::string& out, const uint8_t* from, int64_t pitch, int64_t rows, int64_t rowBytes)
{
    for (int64_t row = 0; row < rows; ++row)
        out.append(reinterpret_cast<const char*>(from + row * pitch), size_t(rowBytes));
}

// The picture in its layout without row padding; false when its geometry does not fit its bytes.
bool tightPicture(const NMediaSample* sample, std::string& out)
{
    const NMediaType* type = sample->type();
    const int64_t width = type->intForKey(kNMediaTypeWidth), height = type->intForKey(kNMediaTypeHeight);
    const int64_t chromaRows = (height + 1) / 2;
    const uint8_t* bytes = sample->buffer()->bytes();
    const int64_t length = int64_t(sample->buffer()->length());
    auto fits = [&](int64_t offset, int64_t pitch, int64_t rows, int64_t rowBytes) {
        return offset >= 0 && pitch >= rowBytes && offset + pitch * (rows - 1) + rowBytes <= length;
    };
    switch (type->subtype()) {
    case kNMediaTypeYV12: {
        const int64_t y = type->intForKey(kNMediaTypeYOffset), yp = type->intForKey(kNMediaTypeYPitch);
        const int64_t u = type->intForKey(kNMediaTypeUOffset), up = type->intForKey(kNMediaTypeUPitch);
        const int64_t v = type->intForKey(kNMediaTypeVOffset), vp = type->intForKey(kNMediaTypeVPitch);
        if (!fits(y, yp, height, width) || !fits(u, up, chromaRows, width / 2) || !fits(v, vp, chromaRows, width / 2))
            return false;
        appendRows(out, bytes + y, yp, height, width);
        appendRows(out, bytes + u, up, chromaRows, width / 2);
        appendRows(out, bytes + v, vp, chromaRows, width / 2);
        return true;
    }
    case kNMediaType2VUY: {
        const int64_t pitch = type->intForKey(kNMediaTypePitch);
        if (!fits(0, pitch, height, 2 * width))
            return false;
        appendRows(out, bytes, pitch, height, 2 * width);
        return true;
    }
    case kNMediaTypeNV12: {
        const int64_t y = type->intForKey(kNMediaTypeYOffset), yp = type->intForKey(kNMediaTypeYPitch);
        const int64_t uv = type->intForKey(kNMediaTypeUVOffset), uvp = 2 * int64_t(type->intForKey(kNMediaTypeUVPitch));
        if (!fits(y, yp, height, width) || !fits(uv, uvp, chromaRows, width))
            return false;
        appendRows(out, bytes + y, yp, height, width);
        appendRows(out, bytes + uv, uvp, chromaRows, width);
        return true;
    }
    case kNMediaTypeBiPlanarVideoRange:
    case kNMediaTypeBiPlanarFullRange: {
        AVFrame* frame = NMediaHelpersLinux::frameFromSample(sample);
        if (frame == nullptr)
            return false;
        appendRows(out, frame->data[0], frame->linesize[0], frame->height, frame->width);
        appendRows(out, frame->data[1], frame->linesize[1], (frame->height + 1) / 2, frame->width);
        av_frame_free(&frame);
        return true;
    }
    default:
        return false;
    }
}

// Access units: cut before each delimiter (NAL type 9).
std::vector<std::string> accessUnits(const std::string& stream)
{
    std::vector<size_t> cuts { 0 };
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 9 && i > 0) {
            const size_t at = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
            if (at > cuts.back())
                cuts.push_back(at);
        }
    }
    cuts.push_back(stream.size());
    std::vector<std::string> units;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        if (cuts[k + 1] > cuts[k])
            units.push_back(stream.substr(cuts[k], cuts[k + 1] - cuts[k]));
    }
    return units;
}

// 4-byte lengths rewritten to `size` bytes; false when a unit does not fit.
bool resizeLengths(const NMediaSampleBuffer* in, uint8_t size, std::string& out)
{
    const uint8_t* p = in->bytes();
    const uint64_t length = in->length();
    for (uint64_t at = 0; at + 4 <= length;) {
        const uint64_t unit = uint64_t(p[at]) << 24 | uint64_t(p[at + 1]) << 16 | uint64_t(p[at + 2]) << 8 | p[at + 3];
        if (unit > length - at - 4 || unit >= (uint64_t(1) << (8 * size)))
            return false;
        for (int i = size - 1; i >= 0; --i)
            out += char((unit >> (8 * i)) & 0xFF);
        out.append(reinterpret_cast<const char*>(p + at + 4), unit);
        at += 4 + unit;
    }
    return true;
}

int h264Decode(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--decoder", "--size", "--output", "--nal-size" }, { "--avcc" }, 2, 2);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    int32_t width = 0, height = 0;
    if (!parseSize(zvtool::option(arguments, "--size"), width, height))
        return zvtool::usageError("--size WxH");
    int64_t output = 0, nalSize = 4;
    if (!zvtool::integerOption(arguments, "--output", 0, 0, 100000, output)
        || !zvtool::integerOption(arguments, "--nal-size", 4, 1, 4, nalSize))
        return 2;
    if (nalSize == 3)
        return zvtool::usageError("--nal-size 1|2|4");
    const bool avcc = zvtool::hasFlag(arguments, "--avcc");
    const std::string which = zvtool::option(arguments, "--decoder");
    NSmartPtr<NVideoDecoder> decoder;
    if (which == "openh264")
        decoder = nMake<NOpenH264Decoder>();
    else if (which == "avcodec")
        decoder = nMake<NAVH264Decoder>();
    else
        return zvtool::usageError("--decoder openh264|avcodec");
    std::string stream;
    if (!readFile(words[0], stream))
        return zvtool::usageError("cannot read " + words[0]);
    std::ofstream out(words[1], std::ios::binary | std::ios::trunc);
    if (!out)
        return zvtool::usageError("cannot write " + words[1]);
    if (output != 0) {
        if (int32_t result = decoder->setOutputType(NMediaType::createVideoType(uint32_t(output))); result != 0)
            return zvtool::resultError(result);
    }
    uint64_t pictures = 0;
    auto drain = [&]() {
        while (NSmartPtr<NMediaSample> picture = decoder->pullSample()) {
            std::string bytes;
            if (!tightPicture(picture, bytes))
                return false;
            out.write(bytes.data(), std::streamsize(bytes.size()));
            std::printf("picture %" PRIu64 " %u %dx%d\n", pictures++, picture->type()->subtype(),
                picture->type()->intForKey(kNMediaTypeWidth), picture->type()->intForKey(kNMediaTypeHeight));
        }
        return true;
    };
    auto converter = NAnnexB2AVCCConverter::create();
    bool typed = false;
    if (!avcc) {
        auto type = NMutableMediaType::createVideoType(kNMediaTypeH264);
        type->setInt(kNMediaTypeWidth, width);
        type->setInt(kNMediaTypeHeight, height);
        if (int32_t result = decoder->setInputType(type); result != 0)
            return zvtool::resultError(result);
        typed = true;
    }
    for (const std::string& unit : accessUnits(stream)) {
        std::vector<NSmartPtr<NMediaSample>> samples;
        if (avcc) {
            uint8_t changed = 0;
            NSmartPtr<NMutableArray> converted
                = converter->convert(unit.data(), unit.size(), width, height, 0, &changed);
            if (changed != 0 || !typed) {
                NSmartPtr<NMediaType> base = converter->outputType();
                if (!base)
                    continue;
                NSmartPtr<NMutableMediaType> type = base->mutableTypeCopy();
                NSmartPtr<NData> record = type->dataForKey(kNMediaTypeExtraDataAVCC);
                if (record && record->length() > 4) {
                    std::string bytes(reinterpret_cast<const char*>(record->bytes()), record->length());
                    bytes[4] = char((uint8_t(bytes[4]) & 0xFC) | uint8_t(nalSize - 1));
                    type->setData(kNMediaTypeExtraDataAVCC, NData::dataWithBytes(bytes.data(), bytes.size()));
                }
                if (int32_t result = decoder->setInputType(type); result != 0)
                    return zvtool::resultError(result);
                typed = true;
            }
            for (uint64_t i = 0; converted && i < converted->count(); ++i) {
                auto* sample = queryInterfaceAs<NMediaSample>(converted->rawObjectAtIndex(i));
                std::string bytes;
                if (!resizeLengths(sample->buffer(), uint8_t(nalSize), bytes))
                    return zvtool::usageError("a NAL unit does not fit " + std::to_string(nalSize) + "-byte lengths");
                samples.push_back(NMediaSample::createWithBytes(
                    sample->type(), bytes.data(), bytes.size(), 0, nullptr, double(pictures) / 25.0));
            }
        } else {
            samples.push_back(
                NMediaSample::createWithBytes(nullptr, unit.data(), unit.size(), 0, nullptr, double(pictures) / 25.0));
        }
        for (const auto& sample : samples) {
            if (int32_t result = decoder->pushSample(sample); result != 0)
                return zvtool::resultError(result);
            if (!drain())
                return zvtool::resultError(-1);
        }
    }
    decoder->flush();
    if (!drain())
        return zvtool::resultError(-1);
    std::printf("decoded %" PRIu64 "\n", pictures);
    return 0;
}

int h264Caps()
{
    auto factory = NClassFactory::shared();
    const uint64_t count = factory->implementationCount(kNClassFactoryById, NVideoDecoder::kClassName);
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NObject> object = factory->createInstance(kNClassFactoryById, NVideoDecoder::kClassName, i);
        auto* decoder = queryInterfaceAs<NVideoDecoder>(object.get());
        if (decoder == nullptr)
            continue;
        NSmartPtr<NString> name = decoder->name();
        auto* hardware = queryInterfaceAs<MHardwareCodecParams>(object.get());
        uint32_t profile = 0, level = 0;
        NIntSize size;
        uint64_t macroblocks = 0;
        if (auto* params = queryInterfaceAs<MH264DecoderParams>(object.get())) {
            params->profileAndLevel(&profile, &level);
            params->maxSize(&size);
            params->maxMacroblocks(&macroblocks);
        }
        std::printf("decoder %" PRIu64 " %s hw=%d profile %u level %u max %" PRId64 "x%" PRId64 " mbs %" PRIu64 "\n", i,
            name ? name->stdString().c_str() : "-", hardware != nullptr && hardware->isHardwareCodec() ? 1 : 0, profile,
            level, size.width, size.height, macroblocks);
    }
    return 0;
}

bool keyFrame(const NMediaSampleBuffer* buffer)
{
    const uint8_t* p = buffer->bytes();
    for (uint64_t at = 0; at + 4 < buffer->length();) {
        const uint64_t unit = uint64_t(p[at]) << 24 | uint64_t(p[at + 1]) << 16 | uint64_t(p[at + 2]) << 8 | p[at + 3];
        if ((p[at + 4] & 0x1F) == 5)
            return true;
        at += 4 + unit;
    }
    return false;
}

void appendAnnexB(std::string& out, const NMediaSampleBuffer* buffer)
{
    const uint8_t* p = buffer->bytes();
    for (uint64_t at = 0; at + 4 <= buffer->length();) {
        const uint64_t unit = uint64_t(p[at]) << 24 | uint64_t(p[at + 1]) << 16 | uint64_t(p[at + 2]) << 8 | p[at + 3];
        if (unit > buffer->length() - at - 4)
            return;
        out.append("\x00\x00\x00\x01", 4);
        out.append(reinterpret_cast<const char*>(p + at + 4), unit);
        at += 4 + unit;
    }
}

int h264Encode(const Arguments& arguments)
{
    const zvtool::Syntax syntax(
        { "--size", "--subtype", "--profile", "--level", "--keyint", "--keyint-seconds", "--bitrate", "--rate-limit" },
        { "--no-reorder", "--intra" }, 2, 2);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    int32_t width = 0, height = 0;
    if (!parseSize(zvtool::option(arguments, "--size"), width, height))
        return zvtool::usageError("--size WxH");
    int64_t subtype = 0, profile = 0, level = 0, keyint = 0, bitrate = 0, limit = 0;
    double keySeconds = 0;
    if (!zvtool::integerOption(arguments, "--subtype", kNMediaTypeBiPlanarVideoRange, 0, 100000, subtype)
        || !zvtool::integerOption(arguments, "--profile", 0, 0, 10, profile)
        || !zvtool::integerOption(arguments, "--level", 0, 0, 100, level)
        || !zvtool::integerOption(arguments, "--keyint", 0, 0, 100000, keyint)
        || !zvtool::doubleOption(arguments, "--keyint-seconds", 0, 0, 100000, keySeconds)
        || !zvtool::integerOption(arguments, "--bitrate", 0, 0, INT32_MAX, bitrate)
        || !zvtool::integerOption(arguments, "--rate-limit", 0, 0, INT32_MAX / 8, limit))
        return 2;
    std::ifstream input(words[0], std::ios::binary);
    if (!input)
        return zvtool::usageError("cannot read " + words[0]);
    std::ofstream out(words[1], std::ios::binary | std::ios::trunc);
    if (!out)
        return zvtool::usageError("cannot write " + words[1]);
    auto encoder = nMake<NAVH264Encoder>();
    auto type = NMutableMediaType::createVideoType(uint32_t(subtype));
    type->setInt(kNMediaTypeWidth, width);
    type->setInt(kNMediaTypeHeight, height);
    type->setDouble(kNMediaTypeFrameRate, 25.0);
    type->setInt(kNMediaTypeYOffset, 0);
    type->setInt(kNMediaTypeYPitch, width);
    type->setInt(kNMediaTypeUVOffset, width * height);
    type->setInt(kNMediaTypeUVPitch, width / 2);
    if (int32_t result = encoder->setInputType(type); result != 0)
        return zvtool::resultError(result);
    std::printf("encoder %s\n", encoder->name()->stdString().c_str());
    int32_t result = 0;
    if (zvtool::option(arguments, "--profile") != "")
        result = encoder->setProfileAndLevel(uint32_t(profile), uint32_t(level));
    if (result == 0 && keyint > 0)
        result = encoder->setMaxKeyFrameInterval(keyint);
    if (result == 0 && keySeconds > 0)
        result = encoder->setMaxKeyFrameIntervalDuration(keySeconds);
    if (result == 0 && bitrate > 0)
        result = encoder->setAverageBitRate(bitrate);
    if (result == 0 && limit > 0)
        result = encoder->setDataRateLimit(limit);
    if (result == 0)
        result = encoder->setAllowFrameReordering(!zvtool::hasFlag(arguments, "--no-reorder"));
    if (result == 0 && zvtool::hasFlag(arguments, "--intra"))
        result = encoder->setAllowTemporalCompression(false);
    if (result != 0)
        return zvtool::resultError(result);
    const size_t frameBytes = size_t(width) * size_t(height) * 3 / 2;
    std::vector<NSmartPtr<NMediaSample>> encoded;
    auto drain = [&]() {
        while (NSmartPtr<NMediaSample> sample = encoder->pullSample())
            encoded.push_back(sample);
    };
    // Pictures are read straight into shared memory, as a capturing producer writes them: a few surfaces, each
    // written again once the encoder has let go of it.
    std::vector<NSmartPtr<NMediaSampleBufferShm>> surfaces(4);
    std::vector<char> picture(frameBytes);
    for (size_t i = 0; frameBytes > 0; ++i) {
        if (!input.read(picture.data(), std::streamsize(picture.size())))
            break;
        NSmartPtr<NMediaSampleBufferShm>& buffer = surfaces[i % surfaces.size()];
        if (buffer && MObject::retainCount(buffer.get()) == 1
            && ::pwrite(buffer->fd(), picture.data(), frameBytes, 0) == ssize_t(frameBytes)) {
            // Written in place: the buffer's read-only mapping shows the new picture.
        } else {
            buffer = NMediaSampleBufferShm::createWithBytes(picture.data(), frameBytes);
        }
        if (!buffer)
            return zvtool::resultError(-1);
        auto sample = NMediaSample::create(type, buffer, 0, nullptr, double(i) / 25.0);
        if (int32_t pushed = encoder->pushSample(sample, 0); pushed != 0)
            return zvtool::resultError(pushed);
        drain();
    }
    if (int32_t flushed = encoder->flush(); flushed != 0)
        return zvtool::resultError(flushed);
    drain();
    NSmartPtr<NMediaType> outType = encoder->outputType();
    NSmartPtr<NData> record = outType ? outType->dataForKey(kNMediaTypeExtraDataAVCC) : nullptr;
    if (!record)
        return zvtool::resultError(-1);
    std::string stream;
    if (NSmartPtr<NMutableData> sets = NMediaTypeConverter::annexBFromAVCC(record->bytes(), record->length(), nullptr))
        stream.append(reinterpret_cast<const char*>(sets->bytes()), sets->length());
    for (size_t n = 0; n < encoded.size(); ++n) {
        std::printf("frame %zu %" PRIu64 " key=%d\n", n, encoded[n]->buffer()->length(),
            keyFrame(encoded[n]->buffer()) ? 1 : 0);
        appendAnnexB(stream, encoded[n]->buffer());
    }
    out.write(stream.data(), std::streamsize(stream.size()));
    uint32_t p = 0, l = 0;
    if (encoder->profileAndLevel(&p, &l) != 0 && record->length() > 3) {
        // Not set: what the encoder chose, from the record.
        const uint8_t idc = record->bytes()[1];
        p = idc == 66 ? 1 : idc == 77 ? 2 : idc == 88 ? 3 : idc == 100 ? 4 : 0;
        l = record->bytes()[3];
    }
    std::printf("profile %u level %u\n", p, l);
    std::printf("type %dx%d avcc %s\n", outType->intForKey(kNMediaTypeWidth), outType->intForKey(kNMediaTypeHeight),
        zvtool::hexOf(record->bytes(), record->length()).c_str());
    return 0;
}

} // namespace

// The codec actions of "media h264"; 3 when the action is none of them.
int mediaH264Codecs(const Arguments& arguments)
{
    const std::string action = arguments.empty() ? "" : arguments[0];
    const Arguments rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (action == "decode")
        return h264Decode(rest);
    if (action == "encode")
        return h264Encode(rest);
    if (action == "caps" && rest.empty())
        return h264Caps();
    if (action == "model" && !rest.empty()) {
        for (const std::string& id : rest)
            std::printf("%s holds=%d\n", id.c_str(), NVTIsHighCapacityModelIdentifier(id.c_str()) ? 1 : 0);
        return 0;
    }
    return 3;
}

ZV_TOOL_COMMAND(
    "media raw", "planar2packed|packed2planar|splitchroma|rgb565|xrgb|xbgr W H (stdin to stdout)", mediaRaw);
