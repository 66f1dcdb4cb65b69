// The keychain in the desktop's Secret Service (gnome-keyring, KWallet...) through libsecret:
// one item of the schema "org.zevolan.GenericPassword" per keychain item in the default
// collection, the keychain attributes as item attributes and the secret as bytes. Every call
// has a time-out, and nothing ever prompts: a locked collection fails the call.
#pragma once

#include "CvShared/threads/NSync.h"
#include "keychain/NKeychain.h"

class NKeychainSecretService final : public NKeychainSystem {
    N_CLASS_NAME(NKeychainSecretService)
public:
    N_QUERY_INTERFACE(NKeychainSystem)

    static constexpr double kDefaultTimeoutSeconds = 10;

    explicit NKeychainSecretService(double timeoutSeconds = kDefaultTimeoutSeconds);

    // Whether the session bus owns or can start "org.freedesktop.secrets" and its default
    // collection opens without a prompt.
    static bool isAvailable(double timeoutSeconds = kDefaultTimeoutSeconds);

    int32_t findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes) override;
    int32_t findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems) override;
    int32_t findItemData(const NDictionary* query, NSmartPtr<NData>& outData) override;
    int32_t deleteItems(const NDictionary* query) override;
    int32_t setItem(const NDictionary* query, const NDictionary* attributes) override;

private:
    NRecursiveMutex m_mutex;
    double m_timeoutSeconds;
};
