// zvtool rdp chan: the drdynvc and rail handlers over a recording host (the static channel manager with the
// core's send replaced), test listeners, the touch input plug-in and a fake clock, driven line by line from
// standard input; every PDU handed to the host and every event printed in order.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NCommandLine.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "rdp/channels/RDPChanMan.h"
#include "rdp/channels/RDPChannelPlugins.h"
#include "rdp/channels/RDPEIPlugin.h"
#include "rdp/channels/RDPGFXClientContext.h"
#include "rdp/channels/RDPGFXPlugin.h"
#include "rdp/channels/RDPGFXVideoManager.h"
#include "rdp/channels/RDPRail.h"
#include "rdp/core/connection.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "rdp/gdi/GdiSurface.h"
#include "rdp/gdi/RDPWindowList.h"
#include "rdp/portability/UnicodeConversion.h"
#include "tests/rdp/RdpDvcTestListener.h"
#include "tests/rdp/ToolRdpSound.h"

namespace {

using zvtool::Arguments;

// The flush after each line lets a script that reads through a pipe react before it writes its
// next input line. The text goes in as an argument, so percent signs in it are printed as they
// are.
void line(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Turns little-endian UTF-16 into UTF-8. The length counts bytes, not characters, and the text
// ends at the first zero unit: the bytes 41 00 42 00 00 00 with length 6 give "AB".
std::string utf8Of(const uint8_t* bytes, uint32_t length)
{
    std::u16string wide;
    // Testing i + 1 keeps both bytes of a unit inside the buffer: an odd last byte is dropped, and
    // length 0 runs no round, where length - 1 would wrap around.
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        const char16_t unit = char16_t(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0)
            break;
        wide += unit;
    }
    if (wide.empty())
        return {};
    // 65001 is the UTF-8 code page. The buffer is allocated by the call and released here with
    // free; the string is built from the returned count, and a count of 0 or less gives an empty
    // string.
    char* text = nullptr;
    const int n = wideToMultiByteAlloc(65001, 0, wide.data(), int(wide.size()), &text, 0);
    std::string out = n > 0 && text != nullptr ? std::string(text, size_t(n)) : std::string();
    std::free(text);
    return out;
}

std::string rect(const RECTANGLE_16& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + ","
        + std::to_string(r.bottom);
}

// Formats one event as its type number followed by NAME=VALUE fields. The type decides which
// structure the untyped record is cast to, so a new case must name the structure that its sender
// really attaches. Without a record, or for a type not handled here, the line ends after the
// number. Text values are not quoted, so spaces in a file name appear in the line as they are.
std::string railEventLine(const RDP_EVENT* event)
{
    std::string text = "rail-event " + std::to_string(event->eventType);
    auto field = [&](const char* name, const std::string& value) { text += std::string(" ") + name + "=" + value; };
    // Values are widened to an unsigned 64-bit number, so a signed field holding -1 would print as
    // 18446744073709551615.
    auto number = [&](const char* name, uint64_t value) { field(name, std::to_string(value)); };
    const void* record = event->userData;
    if (record == nullptr)
        return text;
    switch (event->eventType) {
    // Both system parameter events carry the same record, so they share one case and print the
    // same fields; the type number at the start of the line tells them apart.
    case RDP_EVENT_TYPE_RAIL_CHANNEL_GET_SYSPARAMS:
    case RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_SYSPARAM: {
        const auto* p = static_cast<const RAIL_SYSPARAM_ORDER*>(record);
        number("param", p->param);
        number("mask", p->params);
        number("keyboardCues", p->keyboardCues);
        number("mouseButtonSwap", p->mouseButtonSwap);
        number("keyboardPref", p->keyboardPref);
        number("dragFullWindows", p->dragFullWindows);
        field("workArea", rect(p->workArea));
        field("taskbarPos", rect(p->taskbarPos));
        field("displayChange", rect(p->displayChange));
        number("highContrastFlags", p->highContrast.flags);
        number("colorSchemeLength", p->highContrast.colorSchemeLength);
        field("colorScheme", utf8Of(p->highContrast.colorScheme.string, p->highContrast.colorScheme.length));
        number("screenSaverActive", p->screenSaverActive);
        number("screenSaverSecure", p->screenSaverSecure);
        break;
    }
    case RDP_EVENT_TYPE_RAIL_CHANNEL_EXEC_RESULTS: {
        const auto* r = static_cast<const RAIL_EXEC_RESULT_ORDER*>(record);
        number("flags", r->flags);
        number("execResult", r->execResult);
        number("rawResult", r->rawResult);
        field("exeOrFile", utf8Of(r->exeOrFile.string, r->exeOrFile.length));
        break;
    }
    case RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_MINMAXINFO: {
        const auto* m = static_cast<const RAIL_MINMAXINFO_ORDER*>(record);
        number("windowId", m->windowId);
        number("maxWidth", m->maxWidth);
        number("maxHeight", m->maxHeight);
        number("maxPosX", m->maxPosX);
        number("maxPosY", m->maxPosY);
        number("minTrackWidth", m->minTrackWidth);
        number("minTrackHeight", m->minTrackHeight);
        number("maxTrackWidth", m->maxTrackWidth);
        number("maxTrackHeight", m->maxTrackHeight);
        break;
    }
    case RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_LOCALMOVESIZE: {
        const auto* m = static_cast<const RAIL_LOCALMOVESIZE_ORDER*>(record);
        number("windowId", m->windowId);
        number("isMoveSizeStart", m->isMoveSizeStart ? 1 : 0);
        number("moveSizeType", m->moveSizeType);
        number("posX", m->posX);
        number("posY", m->posY);
        break;
    }
    case RDP_EVENT_TYPE_RAIL_CHANNEL_APPID_RESP: {
        const auto* a = static_cast<const RAIL_GET_APPID_RESP_ORDER*>(record);
        number("windowId", a->windowId);
        field("applicationId", utf8Of(a->applicationId.string, a->applicationId.length));
        break;
    }
    case RDP_EVENT_TYPE_RAIL_CHANNEL_LANGBARINFO:
        number("status", static_cast<const RAIL_LANGBAR_INFO_ORDER*>(record)->languageBarStatus);
        break;
    default:
        break;
    }
    return text;
}

// Converts exactly count words starting at from; a missing or extra word fails before out is
// touched. For "rail activate 7 1" with from 2 and count 2, out becomes 7 and 1. The range spans
// both signed and unsigned 32-bit values, so negative coordinates and high window IDs pass, and
// callers narrow the numbers themselves. After a failed conversion out may hold the words before
// it.
bool parseNumbers(const std::vector<std::string>& words, size_t from, size_t count, std::vector<int64_t>& out)
{
    if (words.size() != from + count)
        return false;
    out.clear();
    for (size_t i = from; i < words.size(); ++i) {
        int64_t v = 0;
        if (!zvtool::parseInteger(words[i], INT32_MIN, UINT32_MAX, v))
            return false;
        out.push_back(v);
    }
    return true;
}

// Splits at spaces without producing empty words. In "touch  begin" the first space ends "touch",
// the second is found right at the start position and is skipped, and "begin" follows. A line of
// spaces gives an empty list, which the input loop ignores. There is no quoting, so a file name
// with a space counts as several words.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        if (end != at)
            words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return words;
}

// An application event of class 3 whose record is a copy that goes with it.
void sendRailEvent(RDPChanMan* manager, uint16_t type, const void* record)
{
    // Cloning lets callers pass a record from their own stack, which may be gone by the time the
    // event is handled.
    void* copy = rail_clone_order(type, record);
    // The callback captures nothing and finds the type and the record in the event itself. The
    // type must be the one the record was cloned with, as it tells the release how the record is
    // built. Clearing userData keeps the freed record from being reached through the event again.
    RDP_EVENT* event = rdp_channel_event_new(
        RDP_EVENT_CLASS_RAIL, type,
        [](RDP_EVENT* e) {
            rail_free_cloned_order(e->eventType, e->userData);
            e->userData = nullptr;
        },
        copy);
    manager->send_event(event);
}

// The graphics pipeline's five switches from a --gfx-caps list; false for an unknown word.
bool parseGfxCaps(const std::string& list, RDPGFXSettings& out)
{
    out = RDPGFXSettings();
    // The AVC modes are turned off first, so the list names exactly what is on: "thin,avc420"
    // leaves avc444 and avc103 off. Without --gfx-caps this function is not called and the plug-in
    // keeps its own defaults.
    out.avc420Enabled = out.avc444Enabled = out.avc444v103Enabled = false;
    if (list == "none")
        return true;
    size_t at = 0;
    // Comparing with <= gives the place after a trailing comma one more round. "thin," has size 5:
    // the first word ends at 4, at becomes 5, and the empty word found there is refused. For
    // "thin" at also becomes 5, which is past size 4, and the loop ends.
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string word = list.substr(at, end - at);
        if (word == "thin")
            out.thinClient = true;
        else if (word == "small")
            out.smallCache = true;
        else if (word == "avc420")
            out.avc420Enabled = true;
        else if (word == "avc444")
            out.avc444Enabled = true;
        else if (word == "avc103")
            out.avc444v103Enabled = true;
        else
            return false;
        at = end + 1;
    }
    return true;
}

// WxH[:inverted], each side 1..16384.
bool parseGfxSize(const std::string& text, uint32_t& width, uint32_t& height, bool& inverted)
{
    std::string size = text;
    inverted = false;
    // The suffix is cut off before the numbers are read: "800x600:inverted" has its colon at 7,
    // leaving "800x600", which splits at 3 into 800 and 600. Width and height are written only
    // when both are in range, while inverted is set even if the size is then refused.
    const size_t colon = size.find(':');
    if (colon != std::string::npos) {
        if (size.substr(colon + 1) != "inverted")
            return false;
        inverted = true;
        size = size.substr(0, colon);
    }
    const size_t x = size.find('x');
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !zvtool::parseInteger(size.substr(0, x), 1, 16384, w)
        || !zvtool::parseInteger(size.substr(x + 1), 1, 16384, h))
        return false;
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

// A remote-application window's object in the tool; with own set, it keeps a framebuffer of its own (bytes
// R, G, B, A), which dump-window writes out.
class ToolWindow final : public NObject {
    N_CLASS_NAME(ToolWindow)
public:
    N_QUERY_INTERFACE(NObject)
    ToolWindow(uint32_t windowId, bool ownFramebuffer)
        : id(windowId)
        , own(ownFramebuffer)
    {
    }
    const uint32_t id;
    const bool own;
    bool hasAlpha = false;
    // Both stay 0 and pixels stays empty until the first draw, which sizes them together. The rows
    // then lie without padding, 4 bytes per pixel, so pixels holds width * height * 4 bytes.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;

private:
    ~ToolWindow() override = default;
};

// Gives null for a null window, for one without an object and for one whose object is of another
// class, so callers need a single test. The pointer carries no reference of its own: use it while
// the window keeps its object.
ToolWindow* toolWindow(RDPWindow* window)
{
    return window ? dynamic_cast<ToolWindow*>(window->applicationWindow().get()) : nullptr;
}

// The window list's reports: each new window gets its object (own as the window line asked).
class ToolRailDelegate final : public NObject, public MrailDelegate {
    N_CLASS_NAME(ToolRailDelegate)
public:
    N_QUERY_INTERFACE(NObject, MrailDelegate)
    bool nextOwn = false;
    // Reads nextOwn at the moment of creation, so it has to be set before the window list is asked
    // to create the window. Framebuffer ownership is then fixed for the object's life.
    void windowCreated(RDPWindow* window) override
    {
        window->setApplicationWindow(nMake<ToolWindow>(window->windowId, nextOwn).get());
    }
    void windowDestroyed(RDPWindow*) override { }
    void windowMoved(RDPWindow*) override { }
    void windowShowStateChanged(RDPWindow*, uint32_t) override { }
    void windowTitleChanged(RDPWindow*) override { }
    void windowIconChanged(RDPWindow*, const WindowIconRef*) override { }
    void notifyIconCreated(uint32_t, uint32_t, const IconInfo*) override { }
    void notifyIconUpdated(uint32_t, uint32_t, const IconInfo*) override { }
    void notifyIconDeleted(uint32_t, uint32_t) override { }
    void windowRectsChanged(RDPWindow*) override { }
    void windowVisibilityChanged(RDPWindow*) override { }
    void monitoredDesktop(const uint32_t*, uint32_t, uint32_t) override { }
    void nonMonitoredDesktop(RDPWindow*) override { }

private:
    ~ToolRailDelegate() override = default;
};

// Lets the graphics context reach the tool's window objects. Nothing is stored here: each method
// looks the object up through toolWindow, so a window without one gets false or is left alone.
class ToolWindowOutput final : public RDPGFXWindowOutput {
public:
    bool hasWindowObject(RDPWindow* window) override { return toolWindow(window) != nullptr; }
    void setHasAlpha(RDPWindow* window, bool hasAlpha) override
    {
        if (ToolWindow* object = toolWindow(window))
            object->hasAlpha = hasAlpha;
    }
    bool keepsOwnFramebuffer(RDPWindow* window) override
    {
        ToolWindow* object = toolWindow(window);
        return object && object->own;
    }
    // Reports how many pictures arrived for the window and draws nothing, so the window's
    // framebuffer stays as it was.
    bool presentVideo(RDPWindow* window, const std::vector<NSmartPtr<NMediaSample>>& pictures) override
    {
        ToolWindow* object = toolWindow(window);
        if (!object)
            return false;
        line("window-video " + std::to_string(object->id) + " " + std::to_string(pictures.size()));
        return true;
    }
    bool drawOwnFramebuffer(RDPWindow* window, uint32_t width, uint32_t height, uint32_t left, uint32_t top,
        uint32_t right, uint32_t bottom, const Paint& paint) override
    {
        ToolWindow* object = toolWindow(window);
        if (!object || !object->own)
            return false;
        // A first draw or a new size drops the old content, so the area to paint grows to the
        // whole window; otherwise the part outside the given rectangle would stay zero. On a first
        // draw of 200x100 with the rectangle 10,10,20,20, the buffer becomes 80000 zero bytes and
        // the area 0,0,200,100.
        if (object->width != width || object->height != height) {
            object->width = width;
            object->height = height;
            object->pixels.assign(size_t(width) * height * 4, 0);
            left = top = 0;
            right = width;
            bottom = height;
        }
        // The painter writes straight into the window's own bytes. The row length is width * 4,
        // and right and bottom lie one past the last pixel.
        paint(object->pixels.data(), width * 4, left, top, right, bottom);
        return true;
    }
};

// Writes the first three bytes of each pixel and leaves out the alpha byte, as PPM has no place
// for it. A window that has not been drawn yet gives a header of 0 0 and no pixels. Closing
// flushes the buffered rest, so its failure counts as a failed dump.
bool dumpWindowPpm(const ToolWindow& window, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%u %u\n255\n", window.width, window.height);
    for (size_t i = 0; i < size_t(window.width) * window.height; ++i)
        std::fwrite(window.pixels.data() + i * 4, 1, 3, f);
    return std::fclose(f) == 0;
}

// The drawing surface as binary PPM, top row first.
bool dumpPpm(const rdpGdi& gdi, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%u %u\n255\n", gdi.width, gdi.height);
    // PPM wants red first. In an ABGR type format red is the pixel's byte 0, otherwise it is taken
    // from byte 2; green is byte 1 in both.
    const bool rgb = rdp_format_type(gdi.format) == kRdpFormatTypeABGR;
    std::vector<uint8_t> row(size_t(gdi.width) * 3);
    for (uint32_t y = 0; y < gdi.height; ++y) {
        // Rows are found by the surface's stride rather than by width * 4, so any padding at the
        // end of a row is skipped.
        const uint8_t* p = gdi.primary.data() + size_t(y) * gdi.stride;
        for (uint32_t x = 0; x < gdi.width; ++x, p += 4) {
            row[x * 3] = rgb ? p[0] : p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = rgb ? p[2] : p[0];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

// Sets up the plug-ins from the options, connects them to a host whose send only prints, then
// handles one input line at a time. The order of the setup matters: plug-ins are configured and
// loaded, pre_connect comes next, then the channel IDs, the send hook and the wakeup, and
// post_connect last. A bad option returns before anything is loaded. A bad input line ends the
// loop with its status, and the closing steps at the end still run.
int chan(const Arguments& given)
{
    Arguments arguments;
    for (const std::string& argument : given) {
        if (argument.rfind("--nlog", 0) == 0
            && NCommandLine::applyLogOption(NString::stringWithUTF8String(argument.c_str()), NLogger::shared()))
            continue;
        arguments.push_back(argument);
    }
    const zvtool::Syntax syntax({ "--rail-program", "--rail-dir", "--rail-args", "--sound-out", "--quality", "--mic",
                                    "--gfx", "--gfx-caps" },
        { "--touch", "--audin", "--real-clock" }, 0, 0, { "--dvc" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    RailSettings railSettings { zvtool::option(arguments, "--rail-program"), zvtool::option(arguments, "--rail-dir"),
        zvtool::option(arguments, "--rail-args") };

    // Read by the sound channel's worker too.
    std::atomic<uint64_t> now = 0;
    const bool realClock = zvtool::hasFlag(arguments, "--real-clock");
    const std::string soundSpec = zvtool::option(arguments, "--sound-out");
    rdpsound::Output sound = rdpsound::outputOf(soundSpec, line);
    if (!sound.valid)
        return zvtool::usageError("--sound-out takes none|pulse|fake:RATE/CHANNELS/BITS,...[@BUFFERED_MS]");
    int64_t quality = 0;
    if (!zvtool::parseInteger(zvtool::option(arguments, "--quality", "0"), 0, 2, quality))
        return zvtool::usageError("--quality takes 0|1|2");
    const bool audin = zvtool::hasFlag(arguments, "--audin");
    rdpsound::Mic mic = rdpsound::micOf(zvtool::option(arguments, "--mic", "none"));
    if (!mic.valid)
        return zvtool::usageError("--mic takes none|pulse|fake:RATE/CHANNELS/BITS");
    auto instance = nMake<freerdp>();
    if (!instance->newContext())
        return zvtool::resultError(-1);
    rdpSettings* settings = instance->context->settings;
    auto manager = nMake<RDPChanMan>();
    auto dynamic = nMake<RDPDRDynVCPlugin>();
    dynamic->setContext(instance->context);
    auto rail = nMake<railPlugin>(railSettings);
    // The rail plug-in reads the same counter as the touch plug-in, so one clock line moves both.
    // The counter is captured by reference and declared before the plug-ins, so it outlives them.
    rail->setClock([&now] { return now.load(); }, false);
    std::vector<NSmartPtr<RdpDvcTestListener>> listeners;
    for (const std::string& spec : zvtool::optionValues(arguments, syntax, "--dvc")) {
        NSmartPtr<RdpDvcTestListener> listener = RdpDvcTestListener::printing(spec, line);
        // Null means that the specification was refused. The list keeps a reference to each
        // listener besides the one handed to the plug-in, because the write line talks to the
        // listeners directly.
        if (!listener)
            return zvtool::usageError("--dvc takes NAME[:refuse]");
        dynamic->addDynamicPlugin(listener.get());
        listeners.push_back(listener);
    }
    NSmartPtr<RDPEIPlugin> touch;
    if (zvtool::hasFlag(arguments, "--touch")) {
        touch = nMake<RDPEIPlugin>();
        touch->setClock([&now] { return now.load(); });
        dynamic->addDynamicPlugin(touch.get());
    }
    NSmartPtr<RDPAudinPlugin> microphone;
    if (audin) {
        microphone = nMake<RDPAudinPlugin>();
        microphone->setDeviceMaker(mic.maker);
        dynamic->addDynamicPlugin(microphone.get());
    }
    NSmartPtr<rdpsndPlugin> soundPlugin;
    if (!soundSpec.empty()) {
        soundPlugin = nMake<rdpsndPlugin>(uint16_t(quality));
        // Runs when a sound channel is set up, not here, so it refers to variables that are
        // declared earlier than the plug-in and outlive it. Without a given output, or with
        // --real-clock, the channel keeps its own output or clock.
        soundPlugin->setChannelSetup([&now, &sound, realClock](RDPSoundChannel* channel) {
            if (sound.given)
                channel->setOutput(sound.output);
            if (!realClock)
                channel->setClock([&now] { return now.load(); });
        });
    }

    std::unique_ptr<rdpGdi> gdi;
    NSmartPtr<RDPGFXPlugin> gfx;
    NSmartPtr<RDPGFXClientContext> gfxContext;
    // Remote-application windows for the pipeline to map surfaces to.
    NSmartPtr<ToolRailDelegate> windowDelegate;
    std::unique_ptr<RailContext> windowRail;
    if (!zvtool::option(arguments, "--gfx").empty()) {
        uint32_t width = 0, height = 0;
        bool inverted = false;
        if (!parseGfxSize(zvtool::option(arguments, "--gfx"), width, height, inverted))
            return zvtool::usageError("--gfx takes WxH[:inverted]");
        gfx = nMake<RDPGFXPlugin>();
        // The switches are parsed straight into the plug-in's settings, before the plug-in is
        // added to the dynamic channel and before any connection step.
        if (!zvtool::option(arguments, "--gfx-caps").empty()
            && !parseGfxCaps(zvtool::option(arguments, "--gfx-caps"), gfx->settings))
            return zvtool::usageError("--gfx-caps takes none or a list of thin, small, avc420, avc444, avc103");
        // The inverted switch is needed in two places, as the exchange flag of the drawing surface
        // and as the last argument of the client context below, so that both agree on the
        // picture's layout.
        const uint32_t flags = kGdiFlag32 | kGdiFlagAlpha | (inverted ? uint32_t(kGdiFlagExchange) : 0u);
        gdi = std::make_unique<rdpGdi>(width, height, 32, flags);
        gfxContext = nMake<RDPGFXClientContext>(gfx.get(), gdi.get(), nullptr, inverted);
        gfxContext->onDesktopResize = [&gdi](uint32_t w, uint32_t h) { gdi->resize(w, h); };
        // The video path hands its pictures to a callback that prints their size and reports
        // success; the drawing surface is not touched by it.
        gfxContext->makeVideoDecoder = [] {
            return std::make_shared<RDPGFXVideoPath>([](NMediaSample*, uint32_t w, uint32_t h) {
                line("video-present " + std::to_string(w) + " " + std::to_string(h));
                return true;
            });
        };
        windowDelegate = nMake<ToolRailDelegate>();
        windowRail = std::make_unique<RailContext>(nullptr, windowDelegate.get());
        // The context gets a plain pointer to the window list, which windowRail owns. This is why
        // the context is released by hand at the end of the command, before windowRail goes.
        gfxContext->setWindows(windowRail->windowList.get(), std::make_shared<ToolWindowOutput>());
        gfx->setClientContext(gfxContext.get());
        dynamic->addDynamicPlugin(gfx.get());
    } else if (!zvtool::option(arguments, "--gfx-caps").empty()) {
        return zvtool::usageError("--gfx-caps needs --gfx");
    }

    manager->loadPlugin(settings, dynamic.get());
    manager->loadPlugin(settings, rail.get());
    if (soundPlugin)
        manager->loadPlugin(settings, soundPlugin.get());
    manager->pre_connect(instance.get());
    // No server is there to assign channel IDs, so they are numbered by position: the first entry
    // gets 1004, the second 1005. They have to be set before post_connect, as the send hook and
    // the recv line translate between ID and name through this table.
    for (uint32_t i = 0; i < settings->channelCount; ++i)
        settings->channelDefArray[i].channelId = uint16_t(1004 + i);
    // An ID that is not in the table prints as its number, so a PDU for an unknown channel still
    // shows up in the output.
    auto nameOf = [settings](uint16_t id) {
        for (uint32_t i = 0; i < settings->channelCount; ++i)
            if (settings->channelDefArray[i].channelId == id)
                return std::string(settings->channelDefArray[i].name);
        return std::to_string(id);
    };
    // Gives 0 for a name that no loaded channel has. The assigned IDs start at 1004, so 0 cannot
    // be mistaken for one of them.
    auto idOf = [settings](const std::string& name) -> uint16_t {
        for (uint32_t i = 0; i < settings->channelCount; ++i)
            if (name == settings->channelDefArray[i].name)
                return settings->channelDefArray[i].channelId;
        return 0;
    };
    // Stands in for the network: the PDU is printed and reported as sent, so the plug-ins carry on
    // as if the connection had taken it.
    instance->channelSend = [&](freerdp*, uint16_t id, const uint8_t* data, size_t size) {
        line("send " + nameOf(id) + " " + zvtool::hexOf(data, size));
        return true;
    };
    // PDUs handed over on this thread go out at once, so that they print in the order they were handed over;
    // those of the touch thread wait for the end of their line.
    const std::thread::id mainThread = std::this_thread::get_id();
    manager->setWakeup([&] {
        if (std::this_thread::get_id() == mainThread)
            manager->check_fds(instance.get());
    });
    // Comes after the send hook and the wakeup are in place, so PDUs that the plug-ins send while
    // connecting are printed too.
    manager->post_connect(instance.get());

    // Until the sound worker has handled everything handed to it, and the interval work that follows.
    auto soundSettle = [&] {
        if (!soundPlugin)
            return true;
        // An event without class, type or record is queued behind the work already handed over,
        // and waitIdle then waits for the worker to come to rest. False means that it did not in
        // time, and the callers end the command with an error.
        svc_plugin_process_event(soundPlugin.get(), rdp_channel_event_new(0, 0, nullptr, nullptr));
        return soundPlugin->waitIdle(30);
    };
    bool lastErrorShown = false;
    void* defaults = nullptr; // the record of the last event 1, what "rail exec" starts with
    // Finishes a step: sends what is still queued, prints and frees the waiting events, then
    // reports the connection's error. It runs once after connecting and once for each line that is
    // carried out, so the output of a line comes before that of the next.
    auto settle = [&] {
        manager->check_fds(instance.get());
        while (RDP_EVENT* event = manager->pop_event()) {
            if (event->eventClass == RDP_EVENT_CLASS_RAIL) {
                line(railEventLine(event));
                // The record belongs to the event and goes when the event is freed below, so a
                // copy is kept for a later "rail exec". The previous copy is released first, with
                // the same type number 1 it was cloned with.
                if (event->eventType == RDP_EVENT_TYPE_RAIL_CHANNEL_GET_SYSPARAMS && event->userData != nullptr) {
                    rail_free_cloned_order(1, defaults);
                    defaults = rail_clone_order(1, event->userData);
                }
            }
            rdp_channel_event_free(event);
        }
        const int32_t error = instance->context->rdp->lastError;
        // The flag lets the first error through once; without it the same code would be printed
        // again after each following line.
        if (error != 0 && !lastErrorShown) {
            line("last-error " + std::to_string(error));
            lastErrorShown = true;
        }
    };
    settle();

    std::string input;
    int status = 0;
    bool closed = false;
    // The close line ends the loop through the flag rather than by break, so that the settle at
    // the bottom still runs for it. Refused lines use break and skip it.
    while (!closed && std::getline(std::cin, input)) {
        if (!input.empty() && input.back() == '\r')
            input.pop_back();
        const std::vector<std::string> words = split(input);
        if (words.empty())
            continue;
        const std::string& verb = words[0];
        std::vector<int64_t> n;
        if (verb == "recv") {
            std::string bytes;
            // HEX must hold at least one byte, and rdpsnd is refused unless its plug-in was
            // loaded. The tests run from left to right, so the bytes are parsed only for a known
            // channel.
            if (words.size() != 3 || (words[1] != "drdynvc" && words[1] != "rail" && words[1] != "rdpsnd")
                || (words[1] == "rdpsnd" && !soundPlugin) || !zvtool::parseHexBytes(words[2], bytes)
                || bytes.empty()) {
                status = zvtool::usageError("recv takes drdynvc|rail|rdpsnd HEX (rdpsnd with --sound-out)");
                break;
            }
            // The bytes go in as one complete chunk: both the first and the last flag are set and
            // the total length equals the chunk's size. A line therefore has to carry a whole
            // channel PDU.
            const int32_t delivered
                = manager->channel_data(instance.get(), idOf(words[1]), reinterpret_cast<const uint8_t*>(bytes.data()),
                    bytes.size(), kChannelFlagFirst | kChannelFlagLast, uint32_t(bytes.size()));
            uint32_t result = uint32_t(delivered);
            // For drdynvc the handler's own result code replaces the one from the delivery. While
            // there is no handler, the delivery's code is printed.
            if (words[1] == "drdynvc")
                if (NSmartPtr<RDPDynVC> handler = dynamic->handler())
                    result = handler->lastResult();
            // Sound PDUs are handled on the worker thread, so the command waits for it here;
            // otherwise its answers could appear after the result line or among those of the next
            // input line.
            if (words[1] == "rdpsnd" && !soundSettle()) {
                status = zvtool::resultError(-1);
                break;
            }
            // Settling comes before the result line, so a reader that sees "result" already has
            // the PDUs and events which the PDU caused. The continue then skips the settle at the
            // bottom, which has nothing left to do.
            settle();
            line("result " + words[1] + " " + std::to_string(result));
            continue;
        } else if (verb == "write") {
            // The size may be at most 64 << 20, that is 67108864 bytes, which bounds the buffer
            // allocated below.
            if (!parseNumbers(words, 1, 2, n) || n[0] < 0 || n[1] < 0 || n[1] > (64 << 20)) {
                status = zvtool::usageError("write takes ID N");
                break;
            }
            std::vector<uint8_t> data(static_cast<size_t>(n[1]));
            // The bytes count from 0 to 250 and start over, so byte 251 is 0 and byte 256 is 5. As
            // 251 does not divide a power of two, a lost or repeated 256-byte block shifts the
            // pattern and shows in the data.
            for (size_t k = 0; k < data.size(); ++k)
                data[k] = uint8_t(k % 251);
            // The listeners are tried in order until one returns 0 for this channel ID. If none
            // does, nothing is printed and the command goes on.
            for (auto& listener : listeners)
                if (listener->write(uint32_t(n[0]), data) == 0)
                    break;
        } else if (verb == "touch") {
            if (!touch || words.size() != 5 || !parseNumbers(words, 2, 3, n)) {
                status = zvtool::usageError("touch takes begin|update|end EXT X Y (with --touch)");
                break;
            }
            // Inside this block the name input means the touch interface and hides the string with
            // the input line.
            MZVRDPExtendedInput* input = touch->context();
            int32_t id = -1;
            if (words[1] == "begin")
                id = input->TouchBegin(uint32_t(n[0]), int32_t(n[1]), int32_t(n[2]));
            else if (words[1] == "update")
                id = input->TouchUpdate(uint32_t(n[0]), int32_t(n[1]), int32_t(n[2]));
            else if (words[1] == "end")
                id = input->TouchEnd(uint32_t(n[0]), int32_t(n[1]), int32_t(n[2]));
            else {
                status = zvtool::usageError("touch takes begin|update|end EXT X Y");
                break;
            }
            // The touch frames are sent from another thread, so the command waits until they have
            // been handed over. They then stay queued until the settle at the bottom, which is why
            // touch-id prints before their send lines. If the wait fails, the command ends with an
            // error.
            if (!touch->waitFramesSent(30)) {
                status = zvtool::resultError(-1);
                break;
            }
            line("touch-id " + std::to_string(id));
        } else if (verb == "clock") {
            int64_t step = 0;
            // The plus sign is required and cut off before the number is read, and the lower bound
            // 0 keeps the clock from going back. "clock +250" moves it on by 250.
            if (words.size() != 2 || words[1].empty() || words[1][0] != '+'
                || !zvtool::parseInteger(words[1].substr(1), 0, INT32_MAX, step)) {
                status = zvtool::usageError("clock takes +MS");
                break;
            }
            // The counter moves before the checks below, so they already see the new time. With
            // --real-clock the thread sleeps for the step as well, because the sound channel then
            // runs on its own clock.
            now += uint64_t(step);
            if (realClock)
                std::this_thread::sleep_for(std::chrono::milliseconds(step));
            // Called by hand so that a handshake timeout passed by this step takes effect within
            // the same line.
            rail->checkHandshakeTimeout();
            if (!soundSettle()) {
                status = zvtool::resultError(-1);
                break;
            }
        } else if (verb == "rail" && words.size() >= 2) {
            // Each form builds its order on the stack and sends it as an event, which takes a
            // copy. An unknown word or a wrong count of numbers ends in the last branch, while
            // "rail" with nothing after it falls through to the general unknown line error.
            const std::string& what = words[1];
            if (what == "exec" && words.size() == 2) {
                // Sends the system parameters last received with event 1, or a record of zeros if
                // none has come yet.
                RAIL_SYSPARAM_ORDER none {};
                sendRailEvent(manager.get(), RDP_EVENT_TYPE_RAIL_CLIENT_SET_SYSPARAMS, defaults ? defaults : &none);
            } else if (what == "activate" && parseNumbers(words, 2, 2, n)) {
                // Any number other than 0 counts as enabled.
                RAIL_ACTIVATE_ORDER o { uint32_t(n[0]), n[1] != 0 };
                sendRailEvent(manager.get(), RDP_EVENT_TYPE_RAIL_CLIENT_ACTIVATE, &o);
            } else if (what == "sysmenu" && parseNumbers(words, 2, 3, n)) {
                // The window ID keeps its 32 bits while the coordinates are cut to 16 signed bits:
                // 100 and -5 pass unchanged, 65535 becomes -1. The move line narrows its four
                // edges in the same way.
                RAIL_SYSMENU_ORDER o { uint32_t(n[0]), int16_t(n[1]), int16_t(n[2]) };
                sendRailEvent(manager.get(), RDP_EVENT_TYPE_RAIL_CLIENT_SYSMENU, &o);
            } else if (what == "syscommand" && parseNumbers(words, 2, 2, n)) {
                RAIL_SYSCOMMAND_ORDER o { uint32_t(n[0]), uint16_t(n[1]) };
                sendRailEvent(manager.get(), RDP_EVENT_TYPE_RAIL_CLIENT_SYSCOMMAND, &o);
            } else if (what == "notify" && parseNumbers(words, 2, 3, n)) {
                RAIL_NOTIFY_EVENT_ORDER o { uint32_t(n[0]), uint32_t(n[1]), uint32_t(n[2]) };
                sendRailEvent(manager.get(), RDP_EVENT_TYPE_RAIL_CLIENT_NOTIFY_EVENT, &o);
            } else if (what == "move" && parseNumbers(words, 2, 5, n)) {
                RAIL_WINDOW_MOVE_ORDER o { uint32_t(n[0]), int16_t(n[1]), int16_t(n[2]), int16_t(n[3]), int16_t(n[4]) };
                sendRailEvent(manager.get(), RDP_EVENT_TYPE_RAIL_CLIENT_WINDOW_MOVE, &o);
            } else if (what == "appid" && parseNumbers(words, 2, 1, n)) {
                RAIL_GET_APPID_REQ_ORDER o { uint32_t(n[0]) };
                sendRailEvent(manager.get(), RDP_EVENT_TYPE_RAIL_CLIENT_APPID_REQ, &o);
            } else if (what == "langbar" && parseNumbers(words, 2, 1, n)) {
                RAIL_LANGBAR_INFO_ORDER o { uint32_t(n[0]) };
                sendRailEvent(manager.get(), RDP_EVENT_TYPE_RAIL_CLIENT_LANGBARINFO, &o);
            } else {
                status = zvtool::usageError("unknown rail line: " + input);
                break;
            }
        } else if (verb == "mic") {
            // A fake device has to exist before it can deliver, so the line is refused while the
            // list of fakes is empty, for example before the microphone channel has been opened.
            if (!parseNumbers(words, 1, 1, n) || n[0] < 0 || n[0] > 100000 || !microphone || mic.fakes->empty()) {
                status = zvtool::usageError("mic takes N (with --audin --mic fake:..., after the open)");
                break;
            }
            // After several opens the data goes to the last device in the list.
            mic.fakes->back()->deliver(int(n[0]));
        } else if (verb == "dump") {
            if (!gdi || words.size() != 2) {
                status = zvtool::usageError("dump takes FILE (with --gfx)");
                break;
            }
            if (!dumpPpm(*gdi, words[1])) {
                status = zvtool::resultError(-1);
                break;
            }
        } else if (verb == "window") {
            int64_t id = 0, w = 0, h = 0;
            // The fifth word may be left out but must be "own" if given. IDs use the full unsigned
            // 32-bit range, and each side is 1 to 16384, as for --gfx.
            if (!windowRail || words.size() < 4 || words.size() > 5 || (words.size() == 5 && words[4] != "own")
                || !zvtool::parseInteger(words[1], 0, 0xFFFFFFFF, id) || !zvtool::parseInteger(words[2], 1, 16384, w)
                || !zvtool::parseInteger(words[3], 1, 16384, h)) {
                status = zvtool::usageError("window takes ID W H [own] (with --gfx)");
                break;
            }
            // Set for each window line, so a plain window after an own one does not inherit the
            // framebuffer. It has to come before createWindow, during which the delegate reads it.
            windowDelegate->nextOwn = words.size() == 5;
            WindowStateOrder order {};
            order.windowWidth = uint32_t(w);
            order.windowHeight = uint32_t(h);
            order.showState = 5;
            // The field flags tell the window list which members of the order count: here the size
            // and the show state, for a new window. The position is not among them and stays zero
            // in the order.
            const uint32_t fields = WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_WND_SIZE
                | WINDOW_ORDER_FIELD_SHOW;
            const WindowOrderInfo info { uint32_t(id), fields, 0 };
            windowRail->windowList->createWindow(&info, &order);
        } else if (verb == "dump-window") {
            int64_t id = 0;
            NSmartPtr<RDPWindow> window;
            // The order of the tests matters: the window is looked up once its ID has been parsed,
            // and its object is reached after the lookup and the object itself have been checked
            // for null. Windows without own are refused because they hold no pixels.
            if (!windowRail || words.size() != 3 || !zvtool::parseInteger(words[1], 0, 0xFFFFFFFF, id)
                || !(window = windowRail->windowList->windowForId(uint32_t(id))) || !toolWindow(window.get())
                || !toolWindow(window.get())->own) {
                status = zvtool::usageError("dump-window takes the ID of an own window and FILE (with --gfx)");
                break;
            }
            if (!dumpWindowPpm(*toolWindow(window.get()), words[2])) {
                status = zvtool::resultError(-1);
                break;
            }
        } else if (verb == "close" && words.size() == 1) {
            // Closes the channels while the loop is still active, so events raised by closing are
            // printed by the settle that follows.
            manager->close(instance.get());
            closed = true;
        } else {
            status = zvtool::usageError("unknown line: " + verb);
            break;
        }
        settle();
    }
    // Covers the end of input and refused lines; after a close line the flag keeps the manager
    // from being closed a second time.
    if (!closed)
        manager->close(instance.get());
    // The plug-in lets go of the client context first, so that it does not refer to it once the
    // reference below is dropped.
    if (gfx)
        gfx->setClientContext(nullptr);
    // Locals are destroyed in reverse order, so windowRail with its window list would go before
    // the context that points to the list. Dropping the reference here releases the context's use
    // of the list while the list still exists.
    gfxContext = nullptr;
    // The kept system parameters belong to this function and not to an event, so they are released
    // here, after the last line that could send them.
    rail_free_cloned_order(1, defaults);
    return status;
}

} // namespace

ZV_TOOL_COMMAND("rdp chan",
    "[--dvc NAME[:refuse]]... [--touch] [--gfx WxH[:inverted] [--gfx-caps LIST]] [--rail-program T] [--rail-dir T] "
    "[--rail-args T] [--sound-out none|pulse|fake:RATE/CHANNELS/BITS,...[@BUFFERED_MS]] [--quality 0|1|2] [--audin] "
    "[--mic none|pulse|fake:RATE/CHANNELS/BITS] [--real-clock] (the drdynvc and rail handlers over a recording host, a "
    "test listener per --dvc name, the touch input plug-in with --touch, the graphics pipeline over an in-memory "
    "32-bit drawing surface with --gfx (LIST: none or thin,small,avc420,avc444,avc103; default avc420,avc444,avc103), "
    "the rdpsnd channel with --sound-out, the microphone channel with --audin, a fake clock from 0 (with --real-clock "
    "the system's, and clock +MS also sleeps); stdin lines, each handled to its end: recv drdynvc|rail|rdpsnd HEX, "
    "mic N, write ID N, dump FILE (the drawing surface as binary PPM; each picture of the AVC444 video path prints "
    "video-present W H), window ID W H [own] (a remote-application window at 0,0 with a window object, own: with a "
    "framebuffer of its own; each picture list it gets prints window-video ID N), dump-window ID FILE (an own "
    "window's framebuffer as binary PPM), touch "
    "begin|update|end "
    "EXT X Y, clock +MS, rail exec|activate ID ENABLED|sysmenu ID LEFT TOP|syscommand ID COMMAND|notify ID ICON "
    "MESSAGE|move ID LEFT TOP RIGHT BOTTOM|appid ID|langbar STATUS, close; prints send CHANNEL HEX per PDU, result "
    "CHANNEL CODE after each recv, last-error CODE, dvc-open NAME ID, dvc-data NAME ID HEX, dvc-close NAME ID, "
    "touch-id N, rail-event TYPE NAME=VALUE... and, from a fake output, output play|stop|pause, volume V and play "
    "HEX, in order)",
    chan);
