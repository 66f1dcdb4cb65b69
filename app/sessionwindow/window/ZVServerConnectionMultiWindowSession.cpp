#include "app/sessionwindow/window/ZVServerConnectionMultiWindowSession.h"

#include "CvShared/core/NLogger.h"
#include "app/multiwindow/qt/ZVCocoaMultiWindowQt.h"

NSmartPtr<ZVViewer> zvMultiWindowViewerForSession(ZVServerConnection* session)
{
    if (session == nullptr)
        return nullptr;
    NLog("CocoaMultiWindowViewer", nullptr, kNLogDebug, "creating MultiWindow viewer.");
    return ZVCocoaMultiWindowViewer::create(
        std::make_unique<ZVServerConnectionMultiWindowSession>(session), std::make_unique<ZVMultiWindowToolkitQt>());
}

bool zvMultiWindowViewerClose(ZVViewer* viewer)
{
    auto* multi = queryInterfaceAs<ZVCocoaMultiWindowViewer>(viewer);
    if (multi == nullptr)
        return false;
    multi->close();
    return true;
}

bool zvMultiWindowViewerBringToFront(ZVViewer* viewer)
{
    auto* multi = queryInterfaceAs<ZVCocoaMultiWindowViewer>(viewer);
    if (multi == nullptr)
        return false;
    multi->bringToFront();
    return true;
}
