// Answered by a connection whose remote side prints on this machine: each finished print job arrives as one PDF
// document with the job's name (remote text, or null).
#pragma once

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"

class MZVPrinting : public virtual MObject {
    N_CLASS_NAME(MZVPrinting)
public:
    // Fired on the connection's reader thread; listeners take the job up on their own thread.
    NSelectorList<MZVPrinting*, NData*, NString*> printerDataReceived;
};
