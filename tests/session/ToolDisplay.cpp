// zvtool display: the local display manager on the DISPLAY server driven from stdin, and the pure functions of the
// display records (pixel layout, mode filter, point conversion) fed with JSON.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "ZvTool.h"
#include "session/ZVDisplayConfig.h"
#include "session/ZVDisplayManager.h"

namespace {

// The layout pushes along chains whose count grows fast with piles of overlapping displays: a desktop has few.
constexpr uint64_t kMaxDisplays = 16;
constexpr uint64_t kMaxModes = 4096;
constexpr int64_t kMaxCoordinate = INT32_MAX / 4;

// ---- JSON out

std::string number(double value)
{
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string rectJSON(const NIntRect& r)
{
    return std::string("[")
        .append(std::to_string(r.x))
        .append(", ")
        .append(std::to_string(r.y))
        .append(", ")
        .append(std::to_string(r.width))
        .append(", ")
        .append(std::to_string(r.height))
        .append("]");
}

std::string modeJSON(const ZVDisplayMode* m)
{
    return "{\"id\": " + std::to_string(m->modeId()) + ", \"pw\": " + std::to_string(m->pixelWidth())
        + ", \"ph\": " + std::to_string(m->pixelHeight()) + ", \"w\": " + std::to_string(m->width())
        + ", \"h\": " + std::to_string(m->height()) + ", \"hz\": " + number(m->refreshRate())
        + ", \"bpp\": " + std::to_string(m->bitsPerPixel()) + ", \"scale\": " + number(m->scale())
        + ", \"interlaced\": " + (m->interlaced() ? "true" : "false") + "}";
}

std::string configJSON(const ZVDisplayConfig* config, bool withModes)
{
    std::string text = "{\"main\": " + std::to_string(config->mainDisplayId())
        + ", \"physical\": " + rectJSON(config->physicalBounds())
        + ", \"logical\": " + rectJSON(config->logicalBounds()) + ", \"displays\": [";
    NSmartPtr<NArray> displays = config->displays();
    for (uint64_t i = 0; i < displays->count(); ++i) {
        auto display = displays->objectAtIndex(i).as<ZVDisplayInfo>();
        text += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(display->displayId()) + ", \"physical\": "
            + rectJSON(display->physicalRect()) + ", \"logical\": " + rectJSON(display->logicalRect())
            + ", \"current\": " + std::to_string(display->currentModeId()) + ", \"modes\": [";
        NSmartPtr<NArray> modes = display->modes();
        for (uint64_t j = 0; withModes && j < modes->count(); ++j)
            text += (j ? ", " : "") + modeJSON(modes->objectAtIndex(j).as<ZVDisplayMode>());
        text += "]}";
    }
    return text + "]}";
}

void printLine(const std::string& line)
{
    zvtool::writeStdout(line + "\n");
    std::fflush(stdout);
}

// ---- JSON in

NSmartPtr<NObject> parseStdin()
{
    NSmartPtr<NObject> parsed;
    NSmartPtr<NString> input = NString::stringWithStdString(zvtool::readStdin());
    if (!input || NJSON::parse(input, parsed) != 0)
        return nullptr;
    return parsed;
}

bool integerValue(const NObject* value, int64_t min, int64_t max, int64_t& out)
{
    auto* number = queryInterfaceAs<NNumber>(value);
    if (number == nullptr || !number->isInteger() || number->int64Value() < min || number->int64Value() > max)
        return false;
    out = number->int64Value();
    return true;
}

bool doubleValue(const NObject* value, double min, double max, double& out)
{
    auto* number = queryInterfaceAs<NNumber>(value);
    if (number == nullptr || number->numberKind() == kNNumberBool || !std::isfinite(number->doubleValue())
        || number->doubleValue() < min || number->doubleValue() > max)
        return false;
    out = number->doubleValue();
    return true;
}

bool idField(const NDictionary* object, const char* key, uint32_t& out)
{
    int64_t value = 0;
    if (!integerValue(object->objectForKey(NString::stringWithUTF8String(key)), 0, UINT32_MAX, value))
        return false;
    out = uint32_t(value);
    return true;
}

bool rectField(const NDictionary* object, const char* key, NIntRect& rect)
{
    auto array = object->objectForKey(NString::stringWithUTF8String(key)).as<NArray>();
    if (!array || array->count() != 4)
        return false;
    int64_t v[4] = {};
    for (uint64_t i = 0; i < 4; ++i) {
        if (!integerValue(array->rawObjectAtIndex(i), i < 2 ? -kMaxCoordinate : 0, kMaxCoordinate, v[i]))
            return false;
    }
    rect = { v[0], v[1], v[2], v[3] };
    return true;
}

NSmartPtr<ZVDisplayMode> parseMode(const NObject* value)
{
    auto* object = queryInterfaceAs<NDictionary>(value);
    if (object == nullptr)
        return nullptr;
    uint32_t id = 0, bpp = 0;
    int64_t size[4] = {};
    const char* sizeKeys[] = { "pw", "ph", "w", "h" };
    for (int i = 0; i < 4; ++i) {
        if (!integerValue(object->objectForKey(NString::stringWithUTF8String(sizeKeys[i])), 0, kMaxCoordinate, size[i]))
            return nullptr;
    }
    double hz = 0, scale = 0;
    auto interlaced = object->objectForKey(NSTR("interlaced")).as<NNumber>();
    if (!idField(object, "id", id) || !idField(object, "bpp", bpp)
        || !doubleValue(object->objectForKey(NSTR("hz")), 0, 1e6, hz)
        || !doubleValue(object->objectForKey(NSTR("scale")), 0, 16, scale) || !interlaced
        || interlaced->numberKind() != kNNumberBool)
        return nullptr;
    return nMake<ZVDisplayMode>(id, size[0], size[1], size[2], size[3], hz, bpp, scale, interlaced->boolValue());
}

NSmartPtr<NArray> parseModes(const NObject* value)
{
    auto* array = queryInterfaceAs<NArray>(value);
    if (array == nullptr || array->count() > kMaxModes)
        return nullptr;
    NSmartPtr<NMutableArray> modes = NMutableArray::array();
    for (uint64_t i = 0; i < array->count(); ++i) {
        NSmartPtr<ZVDisplayMode> mode = parseMode(array->rawObjectAtIndex(i));
        if (!mode)
            return nullptr;
        modes->addObject(mode);
    }
    return modes;
}

NSmartPtr<NArray> displayObjects(const NObject* root)
{
    auto* object = queryInterfaceAs<NDictionary>(root);
    auto array = object != nullptr ? object->objectForKey(NSTR("displays")).as<NArray>() : nullptr;
    if (!array || array->count() > kMaxDisplays)
        return nullptr;
    return array;
}

// ---- display layout | filter | point

int displayLayout(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 0, 0 }))
        return 2;
    NSmartPtr<NObject> root = parseStdin();
    NSmartPtr<NArray> objects = displayObjects(root);
    if (!objects)
        return zvtool::usageError("stdin is no {\"displays\": [...]} of at most 16 displays");
    NSmartPtr<NMutableArray> displays = NMutableArray::array();
    for (uint64_t i = 0; i < objects->count(); ++i) {
        auto* object = queryInterfaceAs<NDictionary>(objects->rawObjectAtIndex(i));
        uint32_t id = 0;
        NIntRect logical;
        double scale = 0;
        if (object == nullptr || !idField(object, "id", id) || !rectField(object, "logical", logical)
            || !doubleValue(object->objectForKey(NSTR("scale")), 0, 16, scale))
            return zvtool::usageError("a display needs \"id\", \"logical\" and \"scale\"");
        // The scale travels in the display's one (current) mode.
        auto current = nMake<ZVDisplayMode>(0, int64_t(double(logical.width) * scale),
            int64_t(double(logical.height) * scale), logical.width, logical.height, 0.0, 0, scale, false);
        displays->addObject(nMake<ZVDisplayInfo>(id, logical, logical, NArray::arrayWithObject(current), 0));
    }
    ZVDisplayConfig::layoutPhysical(displays);
    uint32_t mainId = displays->count() > 0 ? displays->objectAtIndex(0).as<ZVDisplayInfo>()->displayId() : 0;
    printLine(configJSON(ZVDisplayConfig::create(displays, mainId), false));
    return 0;
}

int displayFilter(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    uint64_t current = 0;
    if (!zvtool::parseUnsigned(words[0], UINT32_MAX, current))
        return zvtool::usageError("CURRENT is a mode id");
    NSmartPtr<NArray> modes = parseModes(parseStdin());
    if (!modes)
        return zvtool::usageError("stdin is no JSON array of modes");
    NSmartPtr<NArray> kept = ZVDisplayConfig::filterModes(modes, uint32_t(current));
    std::string text;
    for (uint64_t i = 0; i < kept->count(); ++i)
        text.append(i ? "," : "").append(std::to_string(kept->objectAtIndex(i).as<ZVDisplayMode>()->modeId()));
    printLine(text);
    return 0;
}

int displayPoint(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }, &words))
        return 2;
    int64_t x = 0, y = 0;
    if (!zvtool::parseInteger(words[0], INT32_MIN, INT32_MAX, x)
        || !zvtool::parseInteger(words[1], INT32_MIN, INT32_MAX, y))
        return zvtool::usageError("X and Y are integers");
    NSmartPtr<NObject> root = parseStdin();
    NSmartPtr<NArray> objects = displayObjects(root);
    if (!objects)
        return zvtool::usageError("stdin is no configuration of at most 16 displays");
    NSmartPtr<NMutableArray> displays = NMutableArray::array();
    for (uint64_t i = 0; i < objects->count(); ++i) {
        auto* object = queryInterfaceAs<NDictionary>(objects->rawObjectAtIndex(i));
        uint32_t id = 0, current = 0;
        NIntRect physical, logical;
        NSmartPtr<NArray> modes = object != nullptr ? parseModes(object->objectForKey(NSTR("modes"))) : nullptr;
        if (!modes || !idField(object, "id", id) || !idField(object, "current", current)
            || !rectField(object, "physical", physical) || !rectField(object, "logical", logical))
            return zvtool::usageError("a display needs \"id\", \"physical\", \"logical\", \"current\" and \"modes\"");
        displays->addObject(nMake<ZVDisplayInfo>(id, physical, logical, modes, current));
    }
    uint32_t mainId = 0;
    if (root.as<NDictionary>()->objectForKey(NSTR("main")) && !idField(root.as<NDictionary>(), "main", mainId))
        return zvtool::usageError("\"main\" is a display id");
    NIntPoint point;
    if (ZVDisplayConfig::create(displays, mainId)->physicalToLogicalPoint(x, y, point) != 0)
        printLine("none");
    else
        printLine("point " + std::to_string(point.x) + " " + std::to_string(point.y));
    return 0;
}

// ---- display run

class StandardInput final : public NObject, public MRunLoopSourceNative {
    N_CLASS_NAME(StandardInput)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourceNative)
    int32_t descriptor() const override { return STDIN_FILENO; }
};

// Reads command lines as they come, while the main loop serves the manager; a sleep holds the commands that
// follow, never the loop.
class DisplayRunner final : public NObject {
public:
    DisplayRunner(ZVDisplayManager* manager, NRunLoop* loop)
        : m_manager(manager)
        , m_loop(loop)
        , m_input(nMake<StandardInput>())
    {
        m_loop->addSource(m_input, NSelectorMake(this, &DisplayRunner::inputReady), kNRunLoopKindRead, "zvtool");
    }

    void finish()
    {
        if (m_reading)
            m_loop->removeSource(m_input, kNRunLoopKindRead);
        m_reading = false;
        m_sleep.cancel();
        m_manager->stopMonitoring();
        m_manager->removeChangeListener(this);
    }

    int status() const { return m_status; }

private:
    void inputReady(MRunLoopSource*, int32_t)
    {
        char buffer[4096];
        ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            m_loop->removeSource(m_input, kNRunLoopKindRead);
            m_reading = false;
        } else {
            m_pending.append(buffer, size_t(count));
        }
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        if (!m_reading && !m_pending.empty()) {
            m_lines.push_back(m_pending);
            m_pending.clear();
        }
        runLines();
    }

    void runLines()
    {
        while (!m_sleeping && !m_stopped && !m_lines.empty()) {
            std::string line = m_lines.front();
            m_lines.pop_front();
            runLine(line);
        }
        if (!m_sleeping && !m_stopped && !m_reading && m_lines.empty())
            stop(0);
    }

    void runLine(const std::string& line)
    {
        std::vector<std::string> words;
        size_t start = 0;
        while ((start = line.find_first_not_of(" \t\r", start)) != std::string::npos) {
            size_t end = line.find_first_of(" \t\r", start);
            words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end;
        }
        if (words.empty())
            return;
        const std::string& op = words[0];
        uint64_t displayId = 0, modeId = 0;
        double seconds = 0;
        if (op == "list" && words.size() == 1) {
            printLine(configJSON(m_manager->currentConfig(), true));
        } else if (op == "apply" && words.size() == 3 && zvtool::parseUnsigned(words[1], UINT32_MAX, displayId)
            && zvtool::parseUnsigned(words[2], UINT32_MAX, modeId)) {
            NSmartPtr<ZVDisplayMode> mode
                = m_manager->currentConfig()->modeOfDisplay(uint32_t(displayId), uint32_t(modeId));
            printLine("apply " + std::to_string(m_manager->applyMode(uint32_t(displayId), mode)));
        } else if (op == "restore" && words.size() == 1) {
            printLine("restore " + std::to_string(m_manager->restoreModes()));
        } else if (op == "watch" && words.size() == 1) {
            if (!m_listening)
                m_manager->addChangeListener(this, &DisplayRunner::changed);
            m_listening = true;
            m_manager->startMonitoring();
            holdUntilPosted();
        } else if (op == "unwatch" && words.size() == 1) {
            m_manager->stopMonitoring();
            holdUntilPosted();
        } else if (op == "sleep" && words.size() == 2 && zvtool::parseDouble(words[1], 0, 3600, seconds)) {
            m_sleeping = true;
            m_sleep = m_loop->addTimer(NSelectorMake(this, &DisplayRunner::wake), false, "zvtool", seconds);
        } else if (op == "quit" && words.size() == 1) {
            stop(0);
        } else {
            zvtool::usageError("malformed line: " + line);
            stop(2);
        }
    }

    void wake(NRunLoop*, int64_t) { resume(); }

    // The manager posts its (un)registration to the main thread: the next command runs after it, so that an
    // answer to it tells the caller the registration has happened.
    void holdUntilPosted()
    {
        m_sleeping = true;
        NSelector::performOnMainThread(NSelectorBind(this, &DisplayRunner::resume), false);
    }

    void resume()
    {
        m_sleeping = false;
        runLines();
    }

    void changed(ZVDisplayConfig* config)
    {
        printLine("changed");
        printLine(configJSON(config, true));
    }

    void stop(int status)
    {
        m_status = status;
        m_stopped = true;
        m_loop->stop();
    }

    NSmartPtr<ZVDisplayManager> m_manager;
    NSmartPtr<NRunLoop> m_loop;
    NSmartPtr<StandardInput> m_input;
    NRunLoopTimer m_sleep;
    std::string m_pending;
    std::deque<std::string> m_lines;
    bool m_reading = true;
    bool m_sleeping = false;
    bool m_stopped = false;
    bool m_listening = false;
    int m_status = 0;
};

int displayRun(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 0, 0 }))
        return 2;
    NSmartPtr<ZVDisplayManager> manager = ZVDisplayManager::instance();
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    if (!manager || !loop)
        return zvtool::resultError(-1);
    auto runner = nMake<DisplayRunner>(manager, loop);
    loop->run();
    runner->finish();
    return runner->status();
}

} // namespace

ZV_TOOL_COMMAND("display run",
    "(one manager on the DISPLAY server; stdin: list, apply DISPLAY MODE, restore, watch, unwatch, sleep S, quit)",
    displayRun);
ZV_TOOL_COMMAND("display layout",
    "(stdin: {\"displays\": [{\"id\", \"logical\": [X,Y,W,H], \"scale\"}]}; the configuration after the pixel layout)",
    displayLayout);
ZV_TOOL_COMMAND("display filter", "CURRENT (stdin: a JSON array of modes; the kept ids)", displayFilter);
ZV_TOOL_COMMAND("display point", "X Y (stdin: a configuration; \"point X Y\" or \"none\")", displayPoint);
