/*
 * Obtains stream instances from the class factory instead of constructing them here.
 */
#include "CvShared/PlusModules/SSLStream/NSSLStream.h"

#include "CvShared/NClassFactory.h"

NSmartPtr<NSSLStream> NSSLStream::create()
{
    return NClassFactory::create<NSSLStream>();
}
