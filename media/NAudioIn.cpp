#include "media/NAudioIn.h"

#include "CvShared/core/NClassFactory.h"

NSmartPtr<NAudioIn> NAudioIn::create()
{
    return NClassFactory::create<NAudioIn>();
}

NSmartPtr<NAudioDevice> NAudioIn::device()
{
    return nullptr;
}
