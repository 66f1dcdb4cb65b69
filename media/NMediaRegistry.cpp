#include "media/NMediaRegistry.h"

#include "media/NAudioIn.h"
#include "media/NMediaTransform.h"
#include "media/NOpusCodec.h"
#include "media/linux/NAVAudioCodec.h"
#include "media/linux/NAVDecoder.h"
#include "media/linux/NAVH264Encoder.h"
#include "media/linux/NOpenH264Decoder.h"
#include "media/linux/NPulseAudioDevices.h"
#include "media/linux/NPulseAudioIn.h"
#include "media/linux/NPulseAudioOut.h"

namespace {

// An implementation takes its row by naming its class and creator here.
const NMediaImplementationRow kRows[] = {
    { "audio devices", NAudioDevices::kClassName, NPulseAudioDevices::kClassName, NPulseAudioDevices::createObject },
    { "audio input", NAudioIn::kClassName, NPulseAudioIn::kClassName, NPulseAudioIn::createObject },
    { "audio output", NAudioOut::kClassName, NPulseAudioOut::kClassName, NPulseAudioOut::createObject },
    { "AAC and MP3 decoder", NAudioDecoder::kClassName, NAVAudioDecoder::kClassName, NAVAudioDecoder::createObject },
    { "AAC encoder", NAudioEncoder::kClassName, NAVAudioEncoder::kClassName, NAVAudioEncoder::createObject },
    { "openh264 decoder", NVideoDecoder::kClassName, NOpenH264Decoder::kClassName, NOpenH264Decoder::creator },
    { "Opus encoder", NAudioEncoder::kClassName, NOpusEncoder::kClassName, NOpusEncoder::createObject },
    { "Opus decoder", NAudioDecoder::kClassName, NOpusDecoder::kClassName, NOpusDecoder::createObject },
    { "H.264 encoder", NVideoEncoder::kClassName, NAVH264Encoder::kClassName, NAVH264Encoder::creator },
    { "H.264 decoder", NVideoDecoder::kClassName, NAVH264Decoder::kClassName, NAVH264Decoder::creator },
};

struct Registration {
    Registration()
    {
        size_t count = 0;
        const NMediaImplementationRow* rows = NMediaRegistry::rows(&count);
        NMediaRegistry::registerRows(NClassFactory::shared(), rows, count);
    }
};

const Registration gRegistration;

} // namespace

const NMediaImplementationRow* NMediaRegistry::rows(size_t* count)
{
    *count = std::size(kRows);
    return kRows;
}

void NMediaRegistry::registerRows(NClassFactory* factory, const NMediaImplementationRow* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].implementation != nullptr && rows[i].creator != nullptr)
            factory->registerClass(rows[i].implementation, rows[i].interface, rows[i].creator, 1);
    }
}
