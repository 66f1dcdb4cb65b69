// Answered by a connection that can play back a recorded session; the connection information
// asks it whether a playback runs (a playback shows no session duration).
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NStream.h"

class MZVPlaybackControl : public virtual MObject {
    N_CLASS_NAME(MZVPlaybackControl)
public:
    // Before the start the stream is simply the one played; later the playback restarts from it.
    virtual void setPlaybackStream(NInputStream*) { }
    virtual bool isPlaybackSession() const { return false; }
    // -1 unless a recording is being played.
    virtual int32_t setPlaybackRate(int64_t, int64_t) { return -1; }
    // Seconds.
    virtual double playbackPosition() const { return 0.0; }
    virtual double playbackDuration() const { return 0.0; }
    virtual bool isPlaying() const = 0;
    virtual void pausePlayback() { }
    virtual void resumePlayback() { }
    virtual double playbackVolume() const { return 1.0; }
    virtual void setPlaybackVolume(double) { }

    // The player reached the end of the recording.
    NSelectorList<MZVPlaybackControl*> playbackFinished;
};

// Playing a recording as the session controller drives it: its input, speed and end.
class MZVPlaybackInput : public virtual MObject {
    N_CLASS_NAME(MZVPlaybackInput)
public:
    virtual void setInputStream(NInputStream* input) = 0;
    virtual void setPlaybackSpeed(int32_t numerator, int32_t denominator) = 0;

    NSelectorList<MZVPlaybackInput*> playbackFinished;
};

// Recording the session into a stream.
class MZVRecordingControl : public virtual MObject {
    N_CLASS_NAME(MZVRecordingControl)
public:
    virtual int32_t startRecording(NOutputStream* output) = 0;
    virtual void stopRecording() = 0;

    // True at each start of the channels while recording, false when the recording stops; the number is 0, or the
    // failed write's result when the recording stopped because its file could take no more.
    NSelectorList<MZVRecordingControl*, bool, int32_t> recordingStateChanged;
};
