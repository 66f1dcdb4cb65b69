#include "CvShared/NRandomStream.h"

#include "CvShared/NClassFactory.h"

NSmartPtr<NRandomStream> NRandomStream::create()
{
    return NClassFactory::create<NRandomStream>();
}
