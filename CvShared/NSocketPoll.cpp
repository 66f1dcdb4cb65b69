#include "CvShared/NSocketPoll.h"

#include "CvShared/NClassFactory.h"

NSmartPtr<NSocketPoll> NSocketPoll::create()
{
    return NClassFactory::create<NSocketPoll>();
}
