#include "CvShared/sockets/openssl/NOpenSSLHelper.h"

#include <mutex>
#include <openssl/ssl.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/threads/NThread.h"

N_REGISTER_MODULE(NOpenSSLHelper)

namespace {

std::mutex gHelperMutex;
uint64_t gLiveHelpers = 0;

// Before anything else in the process starts OpenSSL: left to itself it tears its state down at exit, and a
// thread still ending then finds its error queue's key gone, so the queue is lost (the leak checker reports it)
// and any later call meets a library that is no more. The process's end frees it all anyway.
[[maybe_unused]] const int gNoTeardownAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

} // namespace

NSmartPtr<NOpenSSLHelper> NOpenSSLHelper::shared()
{
    NSmartPtr<NOpenSSLHelper> helper
        = NClassFactory::shared()->singleton(kNClassFactoryByName, kClassName).as<NOpenSSLHelper>();
    // While the registry ends its life the singleton is gone; a helper of our own still initialises.
    return helper ? helper : nMake<NOpenSSLHelper>();
}

uint64_t NOpenSSLHelper::liveCount()
{
    std::lock_guard lock(gHelperMutex);
    return gLiveHelpers;
}

NOpenSSLHelper::NOpenSSLHelper()
{
    std::lock_guard lock(gHelperMutex);
    if (gLiveHelpers == 0) {
        OPENSSL_init_ssl(0, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        // A thread's error queue is freed by its exit, which may come after the process's leak check: freed
        // when the thread's work ends instead.
        NThread::setEndHook(&OPENSSL_thread_stop);
    }
    ++gLiveHelpers;
}

// The library is never de-initialised: other users of OpenSSL in the process may still need it.
NOpenSSLHelper::~NOpenSSLHelper()
{
    std::lock_guard lock(gHelperMutex);
    --gLiveHelpers;
}
