// What the own protocol's connection asks the application during the login. Declared here, below the own
// protocol's session and the session controller, so that both see one definition.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"

class ZVPClientAuthCredentials;

// What the application answers during the login.
class MZVRemoteConnectionZVP : public virtual MObject {
    N_CLASS_NAME(MZVRemoteConnectionZVP)
public:
    virtual void setCredentials(ZVPClientAuthCredentials* answer) = 0;
    // Null: the server's default session.
    virtual void selectSession(NString* sessionId) = 0;
    virtual void setNotifyObserve(bool flag) = 0;

    // The offered types without 9.
    NSelectorList<MZVRemoteConnectionZVP*, NArray*> credentialsRequested;
    NSelectorList<MZVRemoteConnectionZVP*, NArray*> sessionSelectionRequested;
};
