/*
 * Offers the headless host to the registry as a fallback and finds the host that receives a
 * viewer's menus.
 */
#include "app/sessionwindow/ZVViewerMenus.h"

#include "CvShared/core/NClassFactory.h"

namespace {
// Behind the shell's host.
constexpr int32_t kStandInPriority = 100;
const NClassRegistrar gHeadlessHost(
    ZVHeadlessViewerMenuHost::kClassName, ZVViewerMenuHost::kClassName,
    []() -> NObject* { return new ZVHeadlessViewerMenuHost; }, kStandInPriority);
} // namespace

NSmartPtr<ZVViewerMenuHost> ZVViewerMenuHost::instance()
{
    if (NSmartPtr<ZVViewerMenuHost> host = NClassFactory::singletonOf<ZVViewerMenuHost>())
        return host;
    // Built on the first lookup that finds no registered host, then shared by later ones, so the
    // menus it keeps stay in one place.
    static NSmartPtr<ZVViewerMenuHost> headless = nMake<ZVHeadlessViewerMenuHost>();
    return headless;
}
