// Keeps libssh2 initialised while SSH is in use: the first live helper starts the library, the last
// one to go ends it. Each helper also holds the TLS library, whose ciphers libssh2 uses. Reached as the
// module "NSSHHelper".
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NOpenSSLHelper;

class NSSHHelper final : public NObject {
    N_CLASS_NAME(NSSHHelper)
public:
    N_QUERY_INTERFACE(NObject)

    // A new helper from the class registry, retained; null when the module is missing.
    static NSmartPtr<NSSHHelper> create();
    // How many helpers are alive in the process.
    static uint64_t liveCount();
    // True while libssh2 is initialised by the helpers.
    static bool isLibraryInitialised();

    NSSHHelper();

protected:
    ~NSSHHelper() override;

private:
    NSmartPtr<NOpenSSLHelper> m_openSSL;
};
