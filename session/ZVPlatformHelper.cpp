#include "session/ZVPlatformHelper.h"

#include "CvShared/NClassFactory.h"

namespace {
// Behind any implementation the application registers.
constexpr int32_t kStandInPriority = 100;
const NClassRegistrar gStandIn(
    ZVPlatformHelperHeadless::kClassName, ZVPlatformHelper::kClassName,
    []() -> NObject* { return new ZVPlatformHelperHeadless; }, kStandInPriority);
} // namespace

NSmartPtr<ZVPlatformHelper> ZVPlatformHelper::instance()
{
    return NClassFactory::singletonOf<ZVPlatformHelper>();
}
