#include "session/linux/ZVDisplayConfigX11.h"

#include <memory>
#include <mutex>

#include "CvShared/core/NLogger.h"
#include "session/linux/ZVX11Resources.h"

namespace {

using namespace zvx11;

constexpr const char* kTag = "ZVDisplayConfigX11";

// The traps in force, innermost first. Xlib's error handler is one for the whole process: it is ours while any
// trap lives, and the one before comes back when the last goes.
std::recursive_mutex gTrapMutex;
ZVX11ErrorTrap* gInnermostTrap = nullptr;
XErrorHandler gPreviousHandler = nullptr;

int trapHandler(Display* display, XErrorEvent* event)
{
    if (ZVX11ErrorTrap::record(display, event->error_code))
        return 0;
    return gPreviousHandler != nullptr ? gPreviousHandler(display, event) : 0;
}

// The display of one output, or null when the output is not connected, drives no CRTC or cannot be read.
NSmartPtr<ZVDisplayInfo> loadDisplay(Display* display, XRRScreenResources* resources, RROutput output)
{
    OutputInfo info(XRRGetOutputInfo(display, resources, output));
    if (!info || info->connection != RR_Connected || info->crtc == None)
        return nullptr;
    CrtcInfo crtc(XRRGetCrtcInfo(display, resources, info->crtc));
    if (!crtc || crtc->mode == None)
        return nullptr;
    NIntRect bounds { crtc->x, crtc->y, int64_t(crtc->width), int64_t(crtc->height) };

    NSmartPtr<ZVDisplayMode> current;
    if (const XRRModeInfo* mode = findMode(resources, crtc->mode))
        current = ZVDisplayConfigX11::modeFromInfo(*mode);
    else
        current = nMake<ZVDisplayMode>(
            uint32_t(crtc->mode), bounds.width, bounds.height, bounds.width, bounds.height, 0.0, 0, 1.0, false);
    // A mode the resources do not describe is left out; the display keeps at least its current mode.
    NSmartPtr<NMutableArray> modes = NMutableArray::array();
    bool hasCurrent = false;
    for (int i = 0; i < info->nmode; ++i) {
        const XRRModeInfo* mode = findMode(resources, info->modes[i]);
        if (mode == nullptr)
            continue;
        NSmartPtr<ZVDisplayMode> record = ZVDisplayConfigX11::modeFromInfo(*mode);
        hasCurrent = hasCurrent || record->isEqual(current);
        modes->addObject(record);
    }
    if (!hasCurrent) {
        NLog(kTag, nullptr, kNLogDebug, "display mode list does not have current mode.");
        modes->addObject(current);
    }
    NSmartPtr<NArray> filtered = ZVDisplayConfig::filterModes(modes, current->modeId());
    return nMake<ZVDisplayInfo>(uint32_t(output), bounds, bounds, filtered, current->modeId());
}

} // namespace

ZVX11ErrorTrap::ZVX11ErrorTrap(_XDisplay* display)
    : m_display(display)
    , m_outer(nullptr)
{
    gTrapMutex.lock();
    m_outer = gInnermostTrap;
    gInnermostTrap = this;
    if (m_outer == nullptr)
        gPreviousHandler = XSetErrorHandler(trapHandler);
}

ZVX11ErrorTrap::~ZVX11ErrorTrap()
{
    // Errors of requests still on their way belong to this trap, not to whatever handler comes back.
    if (m_display != nullptr)
        XSync(m_display, False);
    gInnermostTrap = m_outer;
    if (m_outer == nullptr) {
        XSetErrorHandler(gPreviousHandler);
        gPreviousHandler = nullptr;
    }
    gTrapMutex.unlock();
}

int32_t ZVX11ErrorTrap::sync()
{
    if (m_display != nullptr)
        XSync(m_display, False);
    return m_error;
}

bool ZVX11ErrorTrap::record(_XDisplay* display, int32_t code)
{
    std::lock_guard lock(gTrapMutex);
    for (ZVX11ErrorTrap* trap = gInnermostTrap; trap != nullptr; trap = trap->m_outer) {
        if (trap->m_display != display)
            continue;
        if (trap->m_error == 0)
            trap->m_error = code;
        return true;
    }
    return false;
}

NSmartPtr<ZVDisplayMode> ZVDisplayConfigX11::modeFromInfo(const XRRModeInfo& info)
{
    double lines = info.vTotal;
    if ((info.modeFlags & RR_DoubleScan) != 0)
        lines *= 2;
    if ((info.modeFlags & RR_Interlace) != 0)
        lines /= 2;
    double refresh = info.hTotal != 0 && lines != 0 ? double(info.dotClock) / (double(info.hTotal) * lines) : 0.0;
    return nMake<ZVDisplayMode>(uint32_t(info.id), int64_t(info.width), int64_t(info.height), int64_t(info.width),
        int64_t(info.height), refresh, 0, 1.0, (info.modeFlags & RR_Interlace) != 0);
}

NSmartPtr<ZVDisplayConfigX11> ZVDisplayConfigX11::load(_XDisplay* display)
{
    NSmartPtr<ZVDisplayConfigX11> config(new ZVDisplayConfigX11);
    if (display == nullptr)
        return config;
    ZVX11ErrorTrap trap(display);
    Window root = DefaultRootWindow(display);
    std::unique_ptr<XRRScreenResources, ResourcesFree> resources(XRRGetScreenResourcesCurrent(display, root));
    if (!resources) {
        NLog(kTag, nullptr, kNLogInfo, "fail on XRRGetScreenResourcesCurrent (X error %d), no displays",
            trap.errorCode());
        return config;
    }
    RROutput primary = XRRGetOutputPrimary(display, root);
    NSmartPtr<NMutableArray> displays = NMutableArray::array();
    uint32_t mainDisplayId = 0;
    for (int i = 0; i < resources->noutput; ++i) {
        // An output that went away meanwhile answers an error: it is left out, the others stay.
        NSmartPtr<ZVDisplayInfo> info = loadDisplay(display, resources.get(), resources->outputs[i]);
        if (!info)
            continue;
        if (displays->count() == 0 || resources->outputs[i] == primary)
            mainDisplayId = info->displayId();
        displays->addObject(info);
    }
    if (displays->count() == 0)
        NLog(kTag, nullptr, kNLogDebug, "zero active displays");
    layoutPhysical(displays);
    config->setDisplays(displays, mainDisplayId);
    return config;
}
