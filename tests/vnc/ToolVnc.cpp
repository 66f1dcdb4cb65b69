// zvtool vnc view: the VNC client engine against a server, driven line by line from stdin, its
// events printed as they come.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <zlib.h>

#include "CvShared/sockets/NSocketStream.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "ngl/imaging/NPixelFormat.h"
#include "tests/vnc/ToolVncPNG.h"
#include "vnc/RFBClientEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

void printLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string encodingName(int32_t encoding)
{
    const char* name = RFBEncodingShortName(encoding);
    return name ? name : std::to_string(encoding);
}

class Viewer final : public MRFBClientEngineOwner {
public:
    std::string m_password;
    uint64_t m_updates = 0;
    Clock::time_point m_lastUpdate = Clock::now();
    int32_t m_resizeStatus = -1;

    std::string password() override { return m_password; }
    void updateBegan(uint32_t) override { m_counts.clear(), m_order.clear(), m_rects = 0; }
    void rectangleDecoded(int32_t encoding, const NIntRect&) override
    {
        if (m_counts[encoding]++ == 0)
            m_order.push_back(encoding);
        ++m_rects;
    }
    void updateEnded() override
    {
        std::string line = "update " + std::to_string(m_rects);
        for (size_t i = 0; i < m_order.size(); ++i)
            line.append(i ? "," : " ")
                .append(encodingName(m_order[i]))
                .append("=")
                .append(std::to_string(m_counts[m_order[i]]));
        printLine(line);
        ++m_updates;
        m_lastUpdate = Clock::now();
    }
    void bell() override { printLine("bell"); }
    void serverCutText(const std::string& text) override { printLine("cut-text " + zvtool::jsonQuoted(text)); }
    void desktopSizeChanged(int32_t width, int32_t height) override
    {
        printLine("desktop-size " + std::to_string(width) + " " + std::to_string(height));
    }
    void cursorChanged(int32_t width, int32_t height, int32_t hotX, int32_t hotY) override
    {
        printLine("cursor " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(hotX) + " "
            + std::to_string(hotY));
    }
    void desktopSizeResult(int32_t status) override { m_resizeStatus = status; }

private:
    std::map<int32_t, uint32_t> m_counts;
    std::vector<int32_t> m_order;
    uint32_t m_rects = 0;
};

// Lines of stdin, read on a thread of their own so the engine keeps reading the server meanwhile. The
// thread may outlive the command (it waits in getline), so what it fills is shared with it.
class StdinLines {
public:
    StdinLines()
        : m_state(std::make_shared<State>())
    {
        std::thread([state = m_state] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard lock(state->mutex);
                state->lines.push_back(line);
            }
            std::lock_guard lock(state->mutex);
            state->ended = true;
        }).detach();
    }
    // A line, or false when none is there yet; *ended at the end of stdin.
    bool take(std::string& line, bool& ended)
    {
        std::lock_guard lock(m_state->mutex);
        ended = m_state->ended && m_state->lines.empty();
        if (m_state->lines.empty())
            return false;
        line = m_state->lines.front();
        m_state->lines.pop_front();
        return true;
    }

private:
    struct State {
        std::mutex mutex;
        std::deque<std::string> lines;
        bool ended = false;
    };
    std::shared_ptr<State> m_state;
};

bool parseSeconds(const std::string& text, double& seconds)
{
    return zvtool::parseDouble(text, 0, 3600, seconds);
}

bool parseKeysym(const std::string& text, uint32_t& keysym)
{
    if (text.rfind("0x", 0) == 0)
        return zvtool::parseHexWord(text.substr(2), 0xFFFFFFFF, keysym);
    uint64_t value = 0;
    if (!zvtool::parseUnsigned(text, 0xFFFFFFFF, value))
        return false;
    keysym = uint32_t(value);
    return true;
}

class Session {
public:
    Session(RFBClientEngine* engine, Viewer* viewer)
        : m_engine(engine)
        , m_viewer(viewer)
    {
    }

    // Handles what the server sent within the time; 0, or the engine's failure.
    int32_t pump(double seconds)
    {
        int32_t result = m_engine->waitForMessage(seconds);
        if (result == kNResultSocketEmpty || result == kNResultTimeout)
            return 0;
        if (result < 0)
            return result;
        return m_engine->processMessage();
    }

    // Pumps until done() holds or the time runs out (-2).
    template <typename Done> int32_t pumpUntil(double seconds, Done done)
    {
        const Clock::time_point deadline
            = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (!done()) {
            if (Clock::now() >= deadline)
                return kNResultTimeout;
            RFB_TRY(pump(0.02));
        }
        return 0;
    }

    // One stdin command: 0 to go on, 1 to quit, 2 for a usage error, negative on failure.
    int32_t run(const std::string& line)
    {
        std::istringstream stream(line);
        std::vector<std::string> words;
        for (std::string word; stream >> word;)
            words.push_back(word);
        if (words.empty())
            return 0;
        const std::string& verb = words[0];
        auto waitArgument = [&](size_t index, double& seconds) {
            seconds = 10;
            return words.size() <= index || parseSeconds(words[index], seconds);
        };
        if (verb == "quit")
            return 1;
        if (verb == "updates" && words.size() >= 2 && words.size() <= 3) {
            uint64_t count = 0;
            double seconds = 10;
            if (!zvtool::parseUnsigned(words[1], 1000000, count) || !waitArgument(2, seconds))
                return 2;
            const uint64_t target = m_viewer->m_updates + count;
            return pumpUntil(seconds, [&] { return m_viewer->m_updates >= target; });
        }
        if (verb == "idle" && words.size() >= 2 && words.size() <= 3) {
            uint64_t milliseconds = 0;
            double seconds = 10;
            if (!zvtool::parseUnsigned(words[1], 3600000, milliseconds) || !waitArgument(2, seconds))
                return 2;
            const auto quiet = std::chrono::milliseconds(milliseconds);
            const Clock::time_point start = Clock::now();
            RFB_TRY(
                pumpUntil(seconds, [&] { return Clock::now() - std::max(start, m_viewer->m_lastUpdate) >= quiet; }));
            printLine("idle");
            return 0;
        }
        if (verb == "png" && words.size() == 2) {
            NIntSize size;
            if (zvtoolWritePNG(m_engine->framebuffer(), words[1], size) < 0)
                return kNResultFileIOError;
            printLine("png " + std::to_string(size.width) + " " + std::to_string(size.height));
            return 0;
        }
        if (verb == "key" && words.size() == 3) {
            uint32_t keysym = 0;
            if (!parseKeysym(words[1], keysym) || (words[2] != "0" && words[2] != "1"))
                return 2;
            return m_engine->sendKeyEvent(keysym, words[2] == "1");
        }
        if (verb == "pointer" && words.size() == 4) {
            int64_t x = 0, y = 0, mask = 0;
            if (!zvtool::parseInteger(words[1], 0, 65535, x) || !zvtool::parseInteger(words[2], 0, 65535, y)
                || !zvtool::parseInteger(words[3], 0, 255, mask))
                return 2;
            return m_engine->sendPointerEvent(int32_t(x), int32_t(y), uint8_t(mask));
        }
        if (verb == "cut" && words.size() >= 2)
            return m_engine->sendCutText(line.substr(line.find("cut") + 4));
        if (verb == "resize" && words.size() == 3) {
            int64_t width = 0, height = 0;
            if (!zvtool::parseInteger(words[1], 1, kRFBMaxDimension, width)
                || !zvtool::parseInteger(words[2], 1, kRFBMaxDimension, height))
                return 2;
            m_viewer->m_resizeStatus = -1;
            RFB_TRY(m_engine->sendSetDesktopSize(int32_t(width), int32_t(height)));
            RFB_TRY(pumpUntil(10, [&] { return m_viewer->m_resizeStatus >= 0; }));
            printLine("resize " + std::to_string(m_viewer->m_resizeStatus));
            return 0;
        }
        if (verb == "sleep" && words.size() == 2) {
            double seconds = 0;
            if (!parseSeconds(words[1], seconds))
                return 2;
            const Clock::time_point end
                = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            while (Clock::now() < end)
                RFB_TRY(pump(std::min(0.02, std::chrono::duration<double>(end - Clock::now()).count())));
            return 0;
        }
        return 2;
    }

private:
    RFBClientEngine* m_engine;
    Viewer* m_viewer;
};

int vncView(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax(
        { "--password", "--encodings", "--bpp", "--version", "--compress", "--quality" }, { "--exclusive" }, 1, 1);
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    NSmartPtr<NSocketEndpoint> endpoint = zvtool::parseEndpoint(words[0]);
    if (!endpoint || !endpoint->address())
        return zvtool::usageError(std::string("HOST:PORT expected; ") + zvtool::kEndpointForms);
    RFBClientOptions options;
    options.shared = !zvtool::hasFlag(arguments, "--exclusive");
    int64_t bpp = 32, compress = -1, quality = -1;
    if (!zvtool::integerOption(arguments, "--bpp", 32, 8, 32, bpp)
        || !zvtool::integerOption(arguments, "--compress", -1, 0, 9, compress)
        || !zvtool::integerOption(arguments, "--quality", -1, 0, 9, quality))
        return 2;
    if (bpp != 32 && bpp != 16 && bpp != 8)
        return zvtool::usageError("--bpp takes 32, 16 or 8");
    options.bitsPerPixel = int32_t(bpp);
    options.compressLevel = int32_t(compress);
    options.jpegQuality = int32_t(quality);
    const std::string version = zvtool::option(arguments, "--version", "3.8");
    if (version == "3.3" || version == "3.7" || version == "3.8")
        options.maxVersion = version[2] - '0';
    else
        return zvtool::usageError("--version takes 3.3, 3.7 or 3.8");
    if (std::string list = zvtool::option(arguments, "--encodings"); !list.empty()) {
        options.encodings.clear();
        std::stringstream stream(list);
        for (std::string name; std::getline(stream, name, ',');) {
            int32_t encoding = RFBEncodingForShortName(name);
            if (encoding < 0)
                return zvtool::usageError("unknown encoding " + name);
            options.encodings.push_back(encoding);
        }
    }

    NSmartPtr<NSocket> socket = zvtool::streamSocketFor(endpoint);
    if (int32_t result = socket->connectWithTimeout(endpoint, 10); result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NSocketInputStream> input = NSocketInputStream::create(socket);
    NSmartPtr<NSocketOutputStream> output = NSocketOutputStream::create(socket);
    input->setTimeout(10);
    output->setTimeout(10);
    Viewer viewer;
    viewer.m_password = zvtool::option(arguments, "--password");
    auto engine = nMake<RFBClientEngine>(input.get(), output.get(), &viewer, options);
    if (int32_t result = engine->handshake(); result < 0) {
        if (result == kRFBResultAuthFailed)
            printLine("auth-failed " + zvtool::jsonQuoted(engine->errorDetail()));
        return zvtool::resultError(result);
    }
    NIntSize size = engine->framebuffer()->size();
    printLine("connected version=3." + std::to_string(engine->version())
        + " security=" + std::to_string(engine->securityType()) + " size=" + std::to_string(size.width) + "x"
        + std::to_string(size.height) + " name=" + zvtool::jsonQuoted(engine->desktopName()));

    Session session(engine.get(), &viewer);
    StdinLines lines;
    for (;;) {
        std::string line;
        bool ended = false;
        if (!lines.take(line, ended)) {
            if (ended)
                return 0;
            if (int32_t result = session.pump(0.02); result < 0)
                return zvtool::resultError(result);
            continue;
        }
        int32_t result = session.run(line);
        if (result == 1)
            return 0;
        if (result == 2)
            return zvtool::usageError("bad command: " + line);
        if (result < 0)
            return zvtool::resultError(result);
    }
}

} // namespace

ZV_TOOL_COMMAND("vnc view",
    "HOST:PORT [--password W] [--encodings NAME,...] [--bpp 32|16|8] [--version 3.3|3.7|3.8] [--exclusive] "
    "[--compress N] [--quality N] (stdin: updates N [S], idle MS [S], png FILE, key KEYSYM 0|1, pointer X Y MASK, "
    "cut TEXT, resize W H, sleep S, quit)",
    vncView);
