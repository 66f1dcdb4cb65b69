// What a video codec tells about itself beyond the transform interfaces: whether it is a hardware codec, the
// H.264 profile, level and picture sizes it takes, the encoder's settings and its rate control. Profiles are
// coded 1 Baseline, 2 Main, 3 Extended, 4 High; a level is ten times its major number plus its minor number, 0 the
// encoder's automatic level.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"

class MHardwareCodecParams : public virtual MObject {
    N_CLASS_NAME(MHardwareCodecParams)
public:
    virtual bool isHardwareCodec() = 0;
    // Two flags no component sets; the decoders ignore them, the encoder keeps them.
    virtual int32_t setOption1(bool flag) = 0;
    virtual int32_t setOption2(bool flag) = 0;
    // Whether a hardware device does the work.
    virtual bool isUsingHardware() = 0;
};

class MH264DecoderParams : public virtual MObject {
    N_CLASS_NAME(MH264DecoderParams)
public:
    // Each writes only the outputs given and answers 0.
    virtual int32_t profileAndLevel(uint32_t* profile, uint32_t* level) = 0;
    virtual int32_t maxSize(NIntSize* size) = 0;
    virtual int32_t maxMacroblocks(uint64_t* count) = 0;
};

class MH264EncoderParams : public virtual MObject {
    N_CLASS_NAME(MH264EncoderParams)
public:
    virtual NIntSize maxSize() = 0;
    virtual int64_t maxMacroblocks() = 0;
    // -1 when the encoder has no profile and level in the table.
    virtual int32_t profileAndLevel(uint32_t* profile, uint32_t* level) = 0;
    virtual int32_t setProfileAndLevel(uint32_t profile, uint32_t level) = 0;
    virtual int32_t fixedValue1() = 0;
    virtual int64_t fixedValue2() = 0;
    virtual int64_t framesInFlight() = 0;
    virtual int32_t setMaxKeyFrameInterval(int64_t frames) = 0;
    virtual int32_t maxKeyFrameInterval(int64_t* frames) = 0;
    virtual int32_t setMaxKeyFrameIntervalDuration(double seconds) = 0;
    virtual int32_t maxKeyFrameIntervalDuration(double* seconds) = 0;
    virtual int32_t setAllowTemporalCompression(bool allow) = 0;
    virtual int32_t setAllowFrameReordering(bool allow) = 0;
};

class MEncoderRateControl : public virtual MObject {
    N_CLASS_NAME(MEncoderRateControl)
public:
    // Bits per second; -1 when none is set.
    virtual int64_t averageBitRate() = 0;
    // At most that many bytes in any one second.
    virtual int32_t setDataRateLimit(int64_t bytesPerSecond) = 0;
};

// Whether the machine is at least as recent as one of the models whose codecs take level 5.2 pictures: a model
// identifier is a run of letters and a number "major,minor"; an identifier of the same letters with a number not
// above the machine's holds. The machine's identifier is the device information's model.
bool NVTIsHighCapacityModel();
bool NVTIsHighCapacityModelIdentifier(const char* model);
