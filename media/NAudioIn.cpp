#include "media/NAudioIn.h"

#include "CvShared/NClassFactory.h"

NSmartPtr<NAudioIn> NAudioIn::create()
{
    return NClassFactory::create<NAudioIn>();
}

NSmartPtr<NAudioDevice> NAudioIn::device()
{
    return nullptr;
}
