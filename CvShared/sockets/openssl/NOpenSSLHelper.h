// Keeps the TLS library initialised: the first live helper initialises it; every TLS context and
// every SSH helper holds one for its lifetime. Reached as the module "NOpenSSLHelper".
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NOpenSSLHelper final : public NObject {
    N_CLASS_NAME(NOpenSSLHelper)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's shared helper, retained.
    static NSmartPtr<NOpenSSLHelper> shared();
    // How many helpers are alive in the process.
    static uint64_t liveCount();

    NOpenSSLHelper();

protected:
    ~NOpenSSLHelper() override;
};
