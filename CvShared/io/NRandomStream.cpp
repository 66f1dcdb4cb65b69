/*
 * Leaves the choice of implementation to the class factory.
 */
#include "CvShared/io/NRandomStream.h"

#include "CvShared/core/NClassFactory.h"

NSmartPtr<NRandomStream> NRandomStream::create()
{
    return NClassFactory::create<NRandomStream>();
}
