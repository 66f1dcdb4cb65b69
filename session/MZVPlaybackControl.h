// Answered by a connection that can play back a recorded session; the connection information
// asks it whether a playback runs (a playback shows no session duration).
#pragma once

#include "CvShared/NObject.h"

class MZVPlaybackControl : public virtual MObject {
    N_CLASS_NAME(MZVPlaybackControl)
public:
    virtual bool isPlaying() const = 0;
};
