// The interfaces of every codec, converter and audio device: a transform is told its input type, pushed
// samples and pulled for what it produces; audio devices are reached through a device list, sound is played
// through an audio output. Implementations are registered in the class factory and picked there.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"

// The input side.
class MMediaDest : public virtual MObject {
    N_CLASS_NAME(MMediaDest)
public:
    // 0 when samples of the type are accepted (replacing the previous input type), negative when refused.
    virtual int32_t setInputType(NMediaType* type) = 0;
    // 0, or negative (-1 without an accepted input type or when the sample could not be processed).
    virtual int32_t pushSample(NMediaSample* sample) = 0;
};

// The output side.
class MMediaSourcePull : public virtual MObject {
    N_CLASS_NAME(MMediaSourcePull)
public:
    // The next produced sample, given up by the transform; none when nothing is pending.
    virtual NSmartPtr<NMediaSample> pullSample() = 0;
    virtual NSmartPtr<NArray> outputTypes() = 0;
    virtual NSmartPtr<NMediaType> outputType() = 0;
    // 0 accepted; a transform with a single output refuses with -1 or -7.
    virtual int32_t setOutputType(NMediaType* type) = 0;
};

class NMediaTransform : public NObject, public MMediaDest, public MMediaSourcePull {
    N_CLASS_NAME(NMediaTransform)
public:
    N_QUERY_INTERFACE(NObject, MMediaDest, MMediaSourcePull)

    // Finishes every sample held back; -7 when the transform holds none back.
    virtual int32_t flush();

protected:
    NMediaTransform() = default;
};

class NAudioDecoder : public NMediaTransform {
    N_CLASS_NAME(NAudioDecoder)
public:
    N_QUERY_INTERFACE(NMediaTransform)

    // A short name of the codec ("opus"); none by default.
    virtual NSmartPtr<NString> name();

protected:
    NAudioDecoder() = default;
};

class NAudioEncoder : public NMediaTransform {
    N_CLASS_NAME(NAudioEncoder)
public:
    N_QUERY_INTERFACE(NMediaTransform)

    virtual NSmartPtr<NString> name();

protected:
    NAudioEncoder() = default;
};

// The planes of a decoded 4:2:0 picture (Y, U, V), owned by the decoder that made it: valid until that decoder's
// next decode into the same slot, its flush or its destruction.
struct NVideoPlanes {
    const uint8_t* planes[3];
    uint32_t strides[3];
    uint32_t width, height;
};

// Answers of decodePlanes besides 1 (a picture) and 0 (none yet).
inline constexpr int32_t kNVideoPlanesUnsupported = -1;
inline constexpr int32_t kNVideoPlanesNoDecoder = -2001;
inline constexpr int32_t kNVideoPlanesError = -2002;
inline constexpr int32_t kNVideoPlanesErrorWithPicture = -2003;
inline constexpr int32_t kNVideoPlanesNotI420 = -2004;
inline constexpr int32_t kNVideoPlanesMissingPlane = -2005;

class NVideoDecoder : public NMediaTransform {
    N_CLASS_NAME(NVideoDecoder)
public:
    N_QUERY_INTERFACE(NMediaTransform)

    virtual NSmartPtr<NString> name();
    // Whether H.264 goes in as an Annex B byte stream rather than length-prefixed NAL units; false by default.
    virtual bool acceptsAnnexB();
    // A direct path beside push and pull: one piece of an Annex B H.264 stream in, and the latest picture's I420
    // planes handed out in place, without a copy. One stream may carry two interleaved kinds of picture (RDP's
    // luma and chroma frames): each call names a slot (0 or 1) whose picture stays valid while the other slot
    // decodes. 1 with *out filled, 0 when no picture came out, else negative (kNVideoPlanesUnsupported by
    // default). The stream needs no input type and is separate from pushes.
    virtual int32_t decodePlanes(const uint8_t* data, uint64_t length, uint32_t slot, NVideoPlanes* out);

protected:
    NVideoDecoder() = default;
};

// Registered under "NVideoEncoder"; pushes take options besides the sample (bit 0 asks for a key frame).
class NVideoEncoder : public NMediaTransform {
    N_CLASS_NAME(NVideoEncoder)
public:
    N_QUERY_INTERFACE(NMediaTransform)

    virtual NSmartPtr<NString> name();
    int32_t pushSample(NMediaSample* sample) override { return pushSample(sample, 0); }
    virtual int32_t pushSample(NMediaSample* sample, uint32_t options) = 0;

protected:
    NVideoEncoder() = default;
};

class NAudioDevice : public NObject {
    N_CLASS_NAME(NAudioDevice)
public:
    N_QUERY_INTERFACE(NObject)

    virtual NSmartPtr<NString> name();
    // The persistent identifier; none by default.
    virtual NSmartPtr<NString> uid();
    virtual int32_t setAsDefaultInputDevice();
    virtual int32_t setAsDefaultOutputDevice();
    virtual bool hasInput() = 0;
    virtual bool hasOutput() = 0;
    // Whether the system made the device by joining others; the lists show such devices like any other.
    virtual bool isAggregate();
    virtual NSmartPtr<NArray> inputTypes() = 0;

    NSmartPtr<NString> description() const override;

protected:
    NAudioDevice() = default;
};

class NAudioDevices : public NObject {
    N_CLASS_NAME(NAudioDevices)
public:
    N_QUERY_INTERFACE(NObject)

    // Alternative 0 of "NAudioDevices"; none when nothing is registered.
    static NSmartPtr<NAudioDevices> create();

    virtual NSmartPtr<NArray> devices();
    virtual NSmartPtr<NMutableArray> inputDevices();
    virtual NSmartPtr<NMutableArray> outputDevices();
    virtual NSmartPtr<NAudioDevice> defaultInputDevice();
    virtual NSmartPtr<NAudioDevice> defaultOutputDevice();
};

enum NAudioOutState : int32_t {
    kNAudioOutStopped = 0,
    kNAudioOutPlaying = 1,
    kNAudioOutPaused = 2,
};

class NAudioOut : public NObject, public MMediaDest {
    N_CLASS_NAME(NAudioOut)
public:
    N_QUERY_INTERFACE(NObject, MMediaDest)

    // Alternative 0 of "NAudioOut"; none when nothing is registered.
    static NSmartPtr<NAudioOut> create();

    virtual int32_t setDevice(NAudioDevice* device);
    virtual NSmartPtr<NAudioDevice> device();
    // PCM, 2 channels, 44100 Hz, 16 bits by default.
    virtual NSmartPtr<NArray> supportedTypes();
    // Drops the blocks queued but not yet played; -7 by default.
    virtual int32_t discardQueued();
    // How much the output should hold ahead of what is heard, for the streams it opens from then on; -7 by default.
    virtual int32_t setBufferDuration(double seconds);
    virtual double queuedDuration() = 0;
    virtual int32_t state() = 0;
    virtual int32_t setState(int32_t state) = 0;
    // -1 when the output has no volume control.
    virtual float volume();
    virtual int32_t setVolume(float volume);

protected:
    NAudioOut() = default;
};
