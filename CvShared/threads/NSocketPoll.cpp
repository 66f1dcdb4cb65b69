/*
 * Gets the poller from the class registry, so callers need no concrete type.
 */
#include "CvShared/threads/NSocketPoll.h"

#include "CvShared/core/NClassFactory.h"

NSmartPtr<NSocketPoll> NSocketPoll::create()
{
    return NClassFactory::create<NSocketPoll>();
}
