#include "app/actions/ZVActionsServices.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

namespace {

constexpr const char kTag[] = "Actions";

// Behind whatever the application registers, so that the actions always find one.
constexpr int32_t kStandInPriority = 100;
template <class Implementation, class Interface> NClassRegistrar standIn()
{
    return NClassRegistrar(
        Implementation::kClassName, Interface::kClassName, []() -> NObject* { return new Implementation; },
        kStandInPriority);
}
const NClassRegistrar gMainWindow = standIn<ZVHeadlessMainWindowCommands, ZVMainWindowCommands>();
const NClassRegistrar gPlatform = standIn<ZVHeadlessActionsPlatform, ZVActionsPlatform>();

} // namespace

NSmartPtr<ZVMainWindowCommands> ZVMainWindowCommands::instance()
{
    if (NSmartPtr<ZVMainWindowCommands> commands = NClassFactory::singletonOf<ZVMainWindowCommands>())
        return commands;
    static NSmartPtr<ZVMainWindowCommands> headless = nMake<ZVHeadlessMainWindowCommands>();
    return headless;
}

void ZVHeadlessMainWindowCommands::note(const char* call)
{
    NLog(kTag, this, kNLogDebug, "main window: %s.", call);
    calls.emplace_back(call);
}

NSmartPtr<ZVActionsPlatform> ZVActionsPlatform::instance()
{
    if (NSmartPtr<ZVActionsPlatform> platform = NClassFactory::singletonOf<ZVActionsPlatform>())
        return platform;
    static NSmartPtr<ZVActionsPlatform> headless = nMake<ZVHeadlessActionsPlatform>();
    return headless;
}

void ZVHeadlessActionsPlatform::openURL(const NString* address)
{
    if (address == nullptr || address->length() == 0) {
        NLog(kTag, this, kNLogDebug, "no URL.");
        return;
    }
    note("openURL");
}

void ZVHeadlessActionsPlatform::note(const char* call)
{
    NLog(kTag, this, kNLogDebug, "platform: %s.", call);
    calls.emplace_back(call);
}
