#include "net/NProxyClient.h"

#include "CvShared/core/NClassFactory.h"

NSmartPtr<NProxyClient> NProxyClient::clientForProxy(const NProxyInfo* proxy)
{
    NSmartPtr<NClassFactory> factory = NClassFactory::shared();
    uint64_t count = factory->implementationCount(kNClassFactoryById, NProxyClient::kClassName);
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NProxyClient> client = NClassFactory::create<NProxyClient>(i);
        if (client != nullptr && client->canHandle(proxy))
            return client;
    }
    return nullptr;
}

bool NProxyClient::isSafeText(const NString* text)
{
    if (text == nullptr)
        return true;
    for (uint64_t i = 0; i < text->length(); ++i) {
        char16_t unit = text->characterAtIndex(i);
        if (unit == u'\r' || unit == u'\n' || unit == u'\0')
            return false;
    }
    return true;
}
