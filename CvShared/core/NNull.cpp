/*
 * Registers the null object's creator with the class factory, which supplies the shared instance.
 */
#include "CvShared/core/NNull.h"

#include "CvShared/core/NClassFactory.h"

namespace {
const NClassRegistrar gNullRegistrar(NNull::kClassName, &NNull::create);
} // namespace

NSmartPtr<NNull> NNull::null()
{
    return NClassFactory::singletonOf<NNull>();
}
