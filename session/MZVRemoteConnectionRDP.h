// The questions an RDP connection asks the application, and their answers. Declared here, below the RDP client and
// the session controller, so that both see one definition.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"

class NData;
class NSSLCertificate;

class MZVRemoteConnectionRDP : public virtual MObject {
    N_CLASS_NAME(MZVRemoteConnectionRDP)
public:
    // Wakes a credentials question without an answer; the logon goes on with what the settings hold.
    virtual void cancelCredentialsRequest() = 0;
    virtual void setCredentials(const NString* user, const NString* password, const NString* domain, bool store) = 0;
    // The answer to the certificate question; only this accepts a certificate.
    virtual void acceptCertificate(bool accept) = 0;
    virtual void setGatewayCredentials(const NString* user, const NString* password, const NString* domain) = 0;
    virtual void setPerformanceProfile(const NString* profile) = 0;
    virtual bool isExtendedInputEnabled() const = 0;
    virtual NSmartPtr<NObject> extendedInputObject() const = 0;

    // User name, password (never shown) and domain the core had.
    NSelectorList<MZVRemoteConnectionRDP*, NString*, NString*, NString*> credentialsNeeded;
    // Host, port, the certificate, and what was accepted before for the endpoint (its DER certificate, or the
    // SHA-1 digest where only that was kept; null when none was: the certificate is new, not changed).
    NSelectorList<MZVRemoteConnectionRDP*, NString*, int64_t, NSSLCertificate*, NData*> certificateToConfirm;
    NSelectorList<MZVRemoteConnectionRDP*, NString*, NString*, NString*> gatewayCredentialsNeeded;
    NSelectorList<MZVRemoteConnectionRDP*, int32_t> logonError;
    NSelectorList<MZVRemoteConnectionRDP*> extendedInputEnabled;
};
