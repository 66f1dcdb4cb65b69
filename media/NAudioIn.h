// The interface of an audio recorder: it is told a device and a format, started, and hands every recorded block
// to its sample callbacks as a timed sample.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NSelectorList.h"
#include "media/NMediaSample.h"
#include "media/NMediaTransform.h"

enum NAudioInState : int32_t {
    kNAudioInStopped = 0,
    kNAudioInRecording = 1,
    kNAudioInPaused = 2,
};

class NAudioIn : public NObject {
    N_CLASS_NAME(NAudioIn)
public:
    N_QUERY_INTERFACE(NObject)

    // Alternative 0 of "NAudioIn"; none when nothing is registered.
    static NSmartPtr<NAudioIn> create();

    virtual int32_t setDevice(NAudioDevice* device) = 0;
    virtual NSmartPtr<NAudioDevice> device();
    virtual NSmartPtr<NArray> supportedTypes() = 0;
    // The format to record in.
    virtual int32_t setOutputType(NMediaType* type) = 0;
    virtual int32_t setState(int32_t state) = 0;

    // Set up before recording starts and left alone while it runs; called on the recorder's thread.
    NSelectorList<NAudioIn*, NMediaSample*> sampleCallbacks;
    NSelectorList<NAudioIn*, int32_t> errorCallbacks;

protected:
    NAudioIn() = default;
};
