#include "media/NMediaTransform.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NResult.h"

int32_t NMediaTransform::flush()
{
    return kNResultNotImplemented;
}

NSmartPtr<NString> NAudioDecoder::name()
{
    return nullptr;
}

NSmartPtr<NString> NAudioEncoder::name()
{
    return nullptr;
}

NSmartPtr<NString> NVideoDecoder::name()
{
    return nullptr;
}

bool NVideoDecoder::acceptsAnnexB()
{
    return false;
}

int32_t NVideoDecoder::decodePlanes(const uint8_t*, uint64_t, uint32_t, NVideoPlanes*)
{
    return kNVideoPlanesUnsupported;
}

NSmartPtr<NString> NVideoEncoder::name()
{
    return nullptr;
}

NSmartPtr<NString> NAudioDevice::name()
{
    return NString::stringWithUTF8String("NAudioDevice");
}

NSmartPtr<NString> NAudioDevice::uid()
{
    return nullptr;
}

int32_t NAudioDevice::setAsDefaultInputDevice()
{
    return kNResultNotImplemented;
}

int32_t NAudioDevice::setAsDefaultOutputDevice()
{
    return kNResultNotImplemented;
}

bool NAudioDevice::isAggregate()
{
    return false;
}

NSmartPtr<NString> NAudioDevice::description() const
{
    NSmartPtr<NString> text = const_cast<NAudioDevice*>(this)->name();
    return NString::stringWithStdString("NAudioDevice: name: " + (text ? text->stdString() : std::string()));
}

NSmartPtr<NAudioDevices> NAudioDevices::create()
{
    return NClassFactory::create<NAudioDevices>();
}

NSmartPtr<NArray> NAudioDevices::devices()
{
    return nullptr;
}

namespace {
template <class Predicate> NSmartPtr<NMutableArray> devicesWhere(NArray* devices, Predicate predicate)
{
    auto chosen = nMake<NMutableArray>();
    if (devices == nullptr)
        return chosen;
    for (uint64_t i = 0; i < devices->count(); ++i) {
        auto* device = queryInterfaceAs<NAudioDevice>(devices->rawObjectAtIndex(i));
        if (device != nullptr && predicate(device))
            chosen->addObject(device);
    }
    return chosen;
}
} // namespace

NSmartPtr<NMutableArray> NAudioDevices::inputDevices()
{
    return devicesWhere(devices(), [](NAudioDevice* device) { return device->hasInput(); });
}

NSmartPtr<NMutableArray> NAudioDevices::outputDevices()
{
    return devicesWhere(devices(), [](NAudioDevice* device) { return device->hasOutput(); });
}

NSmartPtr<NAudioDevice> NAudioDevices::defaultInputDevice()
{
    return nullptr;
}

NSmartPtr<NAudioDevice> NAudioDevices::defaultOutputDevice()
{
    return nullptr;
}

NSmartPtr<NAudioOut> NAudioOut::create()
{
    return NClassFactory::create<NAudioOut>();
}

int32_t NAudioOut::setDevice(NAudioDevice*)
{
    return kNResultNotImplemented;
}

NSmartPtr<NAudioDevice> NAudioOut::device()
{
    return nullptr;
}

NSmartPtr<NArray> NAudioOut::supportedTypes()
{
    NSmartPtr<NMediaType> type = NMediaType::createPCMType(2, 44100, 16);
    return NArray::arrayWithSingleObject(type);
}

int32_t NAudioOut::setBufferDuration(double)
{
    return kNResultNotImplemented;
}

int32_t NAudioOut::discardQueued()
{
    return kNResultNotImplemented;
}

float NAudioOut::volume()
{
    return -1.0f;
}

int32_t NAudioOut::setVolume(float)
{
    return kNResultFail;
}
