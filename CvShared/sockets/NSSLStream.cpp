/*
 * Gets the TLS factory from the class registry by its interface.
 */
#include "CvShared/sockets/NSSLStream.h"

#include "CvShared/core/NClassFactory.h"

NSmartPtr<NSSLStream> NSSLStream::create()
{
    return NClassFactory::create<NSSLStream>();
}
