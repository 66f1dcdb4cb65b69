// The OpenSSL configuration of one TLS connection: a client context from the option flags with
// the built-in roots as its only trust anchors, or a server context from a PEM chain and key held
// in memory.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

struct ssl_ctx_st;
class NData;
class NOpenSSLHelper;

class NOpenSSLContext final : public NObject {
    N_CLASS_NAME(NOpenSSLContext)
public:
    N_QUERY_INTERFACE(NObject)

    NOpenSSLContext();

    // 0, or -12000 when the context cannot be made or a built-in root does not parse.
    int32_t initClient(uint64_t flags);
    // 0 when the chain and the key were both installed, else -1.
    int32_t initServer(uint64_t flags, const NData* certificateChain, const NData* privateKey);

    ssl_ctx_st* context() const { return m_context; }

protected:
    ~NOpenSSLContext() override;

private:
    int32_t useCertificateChain(const NData* chain);
    int32_t usePrivateKey(const NData* key);

    ssl_ctx_st* m_context = nullptr;
    NSmartPtr<NOpenSSLHelper> m_helper;
};
