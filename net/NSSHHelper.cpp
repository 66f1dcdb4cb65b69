#include "net/NSSHHelper.h"

#include <libssh2.h>
#include <mutex>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/sockets/openssl/NOpenSSLHelper.h"

N_REGISTER_MODULE(NSSHHelper)

namespace {

std::recursive_mutex gHelperMutex;
uint64_t gLiveHelpers = 0;
bool gLibraryInitialised = false;

} // namespace

NSmartPtr<NSSHHelper> NSSHHelper::create()
{
    return NClassFactory::shared()->createInstance(kNClassFactoryByName, kClassName).as<NSSHHelper>();
}

uint64_t NSSHHelper::liveCount()
{
    std::lock_guard lock(gHelperMutex);
    return gLiveHelpers;
}

bool NSSHHelper::isLibraryInitialised()
{
    std::lock_guard lock(gHelperMutex);
    return gLibraryInitialised;
}

NSSHHelper::NSSHHelper()
    : m_openSSL(nMake<NOpenSSLHelper>())
{
    std::lock_guard lock(gHelperMutex);
    if (gLiveHelpers == 0)
        gLibraryInitialised = libssh2_init(0) == 0;
    ++gLiveHelpers;
}

NSSHHelper::~NSSHHelper()
{
    {
        std::lock_guard lock(gHelperMutex);
        if (--gLiveHelpers == 0 && gLibraryInitialised) {
            libssh2_exit();
            gLibraryInitialised = false;
        }
    }
    m_openSSL = nullptr;
}
