#include "net/NNetworkReachability.h"

void NNetworkReachability::fireReachabilityChanged(bool reachable)
{
    NRecursiveLock lock(m_mutex);
    m_onReachabilityChanged.invokeAll(reachable);
}
