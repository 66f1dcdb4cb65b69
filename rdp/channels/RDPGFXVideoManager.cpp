/*
 * Picks a registered video decoder by trial and runs Annex B pictures through it. RDPGFXVideoPath
 * forwards to its RDPGFXVideoManager: prepare obtains the first decoder, decode converts and
 * pushes a picture, and pullPictures and presentPictures move the output on to the callback.
 * m_tried and m_switching carry the choice from call to call; once m_switching is false,
 * chooseDecoder yields nothing more.
 */
#include "rdp/channels/RDPGFXVideoManager.h"

#include <algorithm>

#include "CvShared/core/NClassFactory.h"
#include "media/NCodecParams.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFF;
// Bi-planar 4:2:0 video range, NV12, YV12: the first one a decoder takes.
constexpr uint32_t kOutputSubtypes[] = { 302, 304, 300 };

} // namespace

RDPGFXVideoManager::RDPGFXVideoManager()
    : m_converter(NAnnexB2AVCCConverter::create())
{
    m_tried.reserve(8);
}

bool RDPGFXVideoManager::wasTried(uint32_t index) const
{
    return std::find(m_tried.begin(), m_tried.end(), index) != m_tried.end();
}

// A decoder already held is kept, and wantHardware is then ignored. Otherwise the wish is stored,
// because decode may choose again later by the same preference.
uint32_t RDPGFXVideoManager::prepare(bool wantHardware)
{
    if (m_decoder)
        return 0;
    m_wantHardware = wantHardware;
    m_decoder = chooseDecoder();
    return m_decoder ? 0 : kFailed;
}

// Null covers both a failed creation and a decoder that accepts none of the output subtypes, so
// chooseDecoder can write off the index in either case.
NSmartPtr<NVideoDecoder> RDPGFXVideoManager::createDecoder(uint32_t index)
{
    NSmartPtr<NVideoDecoder> decoder
        = NClassFactory::shared()->createInstance(kNClassFactoryById, NVideoDecoder::kClassName, index)
              .as<NVideoDecoder>();
    if (!decoder)
        return nullptr;
    for (uint32_t subtype : kOutputSubtypes)
        if (decoder->setOutputType(NMediaType::createVideoType(subtype).get()) == 0)
            return decoder;
    return nullptr;
}

// Each index is handed out at most once, as m_tried outlives the call. Say hardware is wanted and
// of three decoders 0 and 2 are software and 1 cannot be created: 1 is marked, 0 becomes the
// fallback and is marked, and the next call returns 2.
NSmartPtr<NVideoDecoder> RDPGFXVideoManager::chooseDecoder()
{
    if (!m_switching)
        return nullptr;
    const uint32_t count
        = uint32_t(NClassFactory::shared()->implementationCount(kNClassFactoryById, NVideoDecoder::kClassName));
    if (count == 0 || m_tried.size() >= count)
        return nullptr;
    // Signed and wider than an index, so that -1 can mean none found.
    int64_t fallback = -1;
    for (uint32_t i = 0; i < count; ++i) {
        if (wasTried(i))
            continue;
        NSmartPtr<NVideoDecoder> decoder = createDecoder(i);
        if (!decoder) {
            m_tried.push_back(i);
            continue;
        }
        NSmartPtr<MHardwareCodecParams> params = decoder.as<MHardwareCodecParams>();
        const bool hardware = params && params->isHardwareCodec();
        if (hardware == m_wantHardware) {
            m_tried.push_back(i);
            return decoder;
        }
        // Only software decoders stand in for a wanted hardware one.
        if (!hardware && fallback < 0)
            fallback = i;
    }
    if (fallback < 0)
        return nullptr;
    m_tried.push_back(uint32_t(fallback));
    // The instance examined in the loop was released there, so the fallback is created anew.
    return createDecoder(uint32_t(fallback));
}

uint32_t RDPGFXVideoManager::decodeOnce(
    const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, bool isAuxiliary)
{
    if (!m_decoder)
        return kFailed;
    uint8_t changed = 0;
    NSmartPtr<NMutableArray> samples = m_converter->convert(data, size, int32_t(width), int32_t(height), 0, &changed);
    uint32_t result;
    if (changed) {
        // The decoder has to know the new format before it gets samples in that format.
        const int32_t r = m_decoder->setInputType(m_converter->outputType().get());
        if (r != 0)
            return uint32_t(r);
        if (isAuxiliary)
            return 0;
        result = 0;
    } else {
        if (isAuxiliary)
            return 0;
        // Without a format change, success needs at least one pushed sample; a bitstream that
        // yields none counts as failed.
        result = kFailed;
    }
    if (!samples)
        return result;
    for (uint64_t i = 0; i < samples->count(); ++i) {
        NSmartPtr<NMediaSample> sample = samples->objectAtIndex(i).as<NMediaSample>();
        const int32_t r = m_decoder->pushSample(sample.get());
        if (r != 0)
            return uint32_t(r);
        result = 0;
    }
    return result;
}

uint32_t RDPGFXVideoManager::decode(
    const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, bool isAuxiliary)
{
    if (!data || size == 0 || width < 1 || height < 1)
        return kFailed;
    uint32_t result = kFailed;
    if (m_decoder) {
        result = decodeOnce(data, size, width, height, isAuxiliary);
        if (result == 0) {
            m_switching = false;
            return 0;
        }
        // After the first picture a failure is the stream's, not the decoder's: start it afresh for the next one.
        if (!m_switching) {
            m_decoder->flush();
            return result;
        }
    }
    // The same picture is offered to one untried decoder after another. If none takes it,
    // m_decoder ends up null and the last error is returned.
    while (m_decoder) {
        m_decoder = chooseDecoder();
        if (!m_decoder)
            break;
        result = decodeOnce(data, size, width, height, isAuxiliary);
        if (result == 0)
            break;
    }
    m_switching = false;
    return result;
}

NSmartPtr<NMediaSample> RDPGFXVideoManager::pullOutputSample()
{
    return m_decoder ? m_decoder->pullSample() : nullptr;
}

uint32_t RDPGFXVideoManager::flush()
{
    return m_decoder ? uint32_t(m_decoder->flush()) : kFailed;
}

RDPGFXVideoPath::RDPGFXVideoPath(std::function<bool(NMediaSample*, uint32_t, uint32_t)> present)
    : m_manager(nMake<RDPGFXVideoManager>())
    , m_present(std::move(present))
{
}

// Drains the decoder until it has no sample ready, so one call may return no picture or several.
std::vector<NSmartPtr<NMediaSample>> RDPGFXVideoPath::pullPictures()
{
    std::vector<NSmartPtr<NMediaSample>> pictures;
    while (NSmartPtr<NMediaSample> sample = m_manager->pullOutputSample())
        pictures.push_back(sample);
    return pictures;
}

// Stops at the first picture refused, leaving the later ones unpresented. An empty list succeeds
// even without a callback.
uint32_t RDPGFXVideoPath::presentPictures(
    const std::vector<NSmartPtr<NMediaSample>>& pictures, uint32_t width, uint32_t height)
{
    for (const auto& picture : pictures)
        if (!m_present || !m_present(picture.get(), width, height))
            return 1359;
    return 0;
}
