// zvtool zvp input and zvp printer: the INPUT and PRINTER channel clients over CONN, seen from the
// shell. input reads one call per line from standard input and prints `NAME RESULT` for each, with
// the client's events between; printer prints its events and saves the documents it receives.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NJSON.h"
#include "ToolZVPConnection.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "net/MChannelStream.h"
#include "zvp/channels/ZVPInputClientImpl.h"
#include "zvp/channels/ZVPPrinterClient.h"

namespace {

using zvtool::Arguments;
using zvtool::printToolLine;

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> parts;
    std::istringstream stream(line);
    std::string part;
    while (stream >> part)
        parts.push_back(part);
    return parts;
}

// Remote text on one line: "-" for none.
std::string lineText(const NString* text)
{
    return text == nullptr ? "-" : zvtool::lineText(text->stdString());
}

std::vector<std::string> connectionSyntax(std::vector<std::string> own)
{
    std::vector<std::string> all = zvtool::ZVPToolConnection::options();
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

// ---- zvp input ----

class InputEvents final : public NObject {
    N_CLASS_NAME(InputEvents)
public:
    N_QUERY_INTERFACE(NObject)
    void onReady(ZVPInputClient*)
    {
        printToolLine("started");
        std::lock_guard lock(m_mutex);
        m_started = true;
        m_changed.notify_all();
    }
    void onFailed(ZVPInputClient*, int32_t code, NString* text)
    {
        printToolLine("failed " + std::to_string(code) + " " + lineText(text));
    }
    bool waitStarted(double seconds)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_started; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
};

bool number(const std::string& text, double& value)
{
    return zvtool::parseDouble(text, -1e300, 1e300, value);
}

bool integer(const std::string& text, int64_t min, int64_t max, int64_t& value)
{
    return zvtool::parseInteger(text, min, max, value);
}

// A record member of the JSON object, when present and a number.
template <class T> void member(NDictionary* object, const char* name, T& out)
{
    NSmartPtr<NNumber> value = object->objectForKeyAs<NNumber>(NString::stringWithUTF8String(name));
    if (!value)
        return;
    if constexpr (std::is_same_v<T, double>)
        out = value->doubleValue();
    else if constexpr (std::is_same_v<T, bool>)
        out = value->boolValue();
    else if constexpr (std::is_signed_v<T>)
        out = static_cast<T>(value->int64Value());
    else
        out = static_cast<T>(value->unsignedInt64Value());
}

void location(NDictionary* object, NPoint& out)
{
    NSmartPtr<NArray> pair = object->objectForKeyAs<NArray>(NString::stringWithUTF8String("location"));
    if (!pair || pair->count() != 2)
        return;
    auto* x = queryInterfaceAs<NNumber>(pair->objectAtIndex(0).get());
    auto* y = queryInterfaceAs<NNumber>(pair->objectAtIndex(1).get());
    if (x && y)
        out = { x->doubleValue(), y->doubleValue() };
}

NSmartPtr<NDictionary> jsonObject(const std::string& text)
{
    NSmartPtr<NObject> parsed = NJSON::objectFromString(NString::stringWithUTF8String(text.c_str()).get());
    return NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(parsed.get()));
}

std::string joinedNames(const NArray* names)
{
    std::string text;
    for (uint64_t i = 0; names && i < names->count(); ++i) {
        NSmartPtr<NObject> item = names->objectAtIndex(i);
        text.append(text.empty() ? "" : ",").append(lineText(queryInterfaceAs<NString>(item.get())));
    }
    return text.empty() ? "-" : text;
}

// Closing cancels the channel's stream: what was sent before leaves first (at most a few seconds).
void stopAfterSent(ZVPInputClientImpl* client)
{
    NSmartPtr<NOutputStream> stream = client->channelStream();
    if (auto* buffered = queryInterfaceAs<MOutputStreamBufferInfo>(stream.get())) {
        const double deadline = NMonotonicSeconds() + 5;
        while (buffered->bufferedBytes() > 0 && NMonotonicSeconds() < deadline)
            (void)buffered->waitBufferedBelow(0, 100000);
    }
    client->stop();
}

// One line of the script: the result to print, or false for a line that does not parse.
bool runInputLine(ZVPInputClientImpl* client, InputEvents* events, const std::string& line, std::string& out)
{
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return true;
    const std::string& name = w[0];
    const std::string rest = line.size() > name.size() ? line.substr(line.find(name) + name.size() + 1) : "";
    auto result = [&](int64_t code) { out = name + " " + std::to_string(code); };
    double v[6] = {};
    int64_t a = 0, b = 0;
    if (name == "mouse") {
        if (w.size() != 8 || !integer(w[1], 0, UINT32_MAX, a) || !integer(w[2], 0, 255, b))
            return false;
        for (int i = 0; i < 5; ++i) {
            if (!number(w[3 + i], v[i]))
                return false;
        }
        result(client->sendMouse(static_cast<uint32_t>(a), static_cast<uint8_t>(b), v[0], v[1], v[2], v[3], v[4]));
    } else if (name == "wheel") {
        if (w.size() != 7 || !integer(w[1], 0, 255, a))
            return false;
        for (int i = 0; i < 5; ++i) {
            if (!number(w[2 + i], v[i]))
                return false;
        }
        result(client->sendWheel(
            static_cast<uint8_t>(a), v[0], v[1], v[2], static_cast<float>(v[3]), static_cast<float>(v[4])));
    } else if (name == "key") {
        if (w.size() != 4 || !integer(w[1], INT32_MIN, UINT32_MAX, a) || !integer(w[2], 0, 1, b) || !number(w[3], v[0]))
            return false;
        result(client->sendKeyboard(static_cast<int32_t>(a), b != 0, v[0]));
    } else if (name == "unicode") {
        if (w.size() < 2 || !number(w[1], v[0]))
            return false;
        const size_t at = line.find(w[1]) + w[1].size();
        const std::string text = at < line.size() ? line.substr(at + 1) : std::string();
        result(client->sendUnicode(NString::stringWithUTF8String(text.c_str()).get(), v[0]));
    } else if (name == "display") {
        if (w.size() != 2 || !integer(w[1], 0, UINT32_MAX, a))
            return false;
        result(client->sendSetDisplay(static_cast<uint32_t>(a)));
    } else if (name == "shortcut") {
        if (w.size() != 2)
            return false;
        result(client->sendShortcut(NString::stringWithUTF8String(w[1].c_str()).get()));
    } else if (name == "point" || name == "proximity") {
        NSmartPtr<NDictionary> object = jsonObject(rest);
        if (!object)
            return false;
        if (name == "point") {
            NTabletPointEvent e;
            location(object.get(), e.location);
            member(object.get(), "timestamp", e.timestamp);
            member(object.get(), "deviceID", e.deviceID);
            member(object.get(), "flags", e.capabilities);
            member(object.get(), "pointerType", e.pointerType);
            member(object.get(), "inContact", e.primaryButton);
            member(object.get(), "pressedButtons", e.buttons);
            member(object.get(), "tiltX", e.tiltX);
            member(object.get(), "tiltY", e.tiltY);
            member(object.get(), "pressure", e.pressure);
            member(object.get(), "tangentialPressure", e.tangentialPressure);
            member(object.get(), "rotation", e.rotation);
            member(object.get(), "absX", e.absoluteX);
            member(object.get(), "absY", e.absoluteY);
            member(object.get(), "absZ", e.absoluteZ);
            member(object.get(), "vendor1", e.vendor1);
            member(object.get(), "vendor2", e.vendor2);
            member(object.get(), "vendor3", e.vendor3);
            result(client->sendTabletPoint(e));
        } else {
            NTabletProximityEvent e;
            location(object.get(), e.location);
            member(object.get(), "timestamp", e.timestamp);
            member(object.get(), "enterProximity", e.enteringProximity);
            member(object.get(), "deviceID", e.deviceID);
            member(object.get(), "flags", e.capabilities);
            member(object.get(), "pointerType", e.pointerType);
            member(object.get(), "absX", e.absoluteX);
            member(object.get(), "absY", e.absoluteY);
            member(object.get(), "tiltX", e.tiltX);
            member(object.get(), "tiltY", e.tiltY);
            member(object.get(), "vendorID", e.vendorID);
            member(object.get(), "tabletID", e.tabletID);
            member(object.get(), "pointerID", e.pointerID);
            member(object.get(), "systemTabletID", e.systemTabletID);
            member(object.get(), "vendorPointerType", e.vendorPointerType);
            member(object.get(), "pointerSerialNumber", e.pointerSerialNumber);
            member(object.get(), "uniqueID", e.uniqueID);
            result(client->sendTabletProximity(e));
        }
    } else if (name == "caps") {
        NSmartPtr<NArray> shortcuts = client->serverShortcuts();
        out = std::string("caps flag1=") + (client->serverFlag1() ? "1" : "0")
            + " shortcuts=" + joinedNames(shortcuts.get()) + " types=" + zvtool::joinedNumbers(client->serverTypes())
            + " flag4=" + (client->serverFlag4() ? "1" : "0") + " tablet=" + (client->supportsTabletPoint() ? "1" : "0")
            + " cap14=" + (client->hasServerCapability14() ? "1" : "0")
            + " capsflag=" + (client->serverCapsFlag() ? "1" : "0");
    } else if (name == "wait-started") {
        if (w.size() != 2 || !zvtool::parseDouble(w[1], 0, 86400, v[0]))
            return false;
        result(events->waitStarted(v[0]) ? 0 : kNResultTimeout);
    } else if (name == "stop") {
        stopAfterSent(client);
        result(0);
    } else if (name == "sleep") {
        if (w.size() != 2 || !integer(w[1], 0, 86400000, a))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(a));
        result(0);
    } else {
        return false;
    }
    return true;
}

int zvpInput(const Arguments& arguments)
{
    const zvtool::Syntax syntax(connectionSyntax({ "--linger" }), { "--start-later" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    // With --start-later the channel opens at the script's "start" line, so the lines before it are
    // sent to a client that is certainly not started, however fast the server answers.
    const bool startLater = zvtool::hasFlag(arguments, "--start-later");
    double linger = 0.5;
    if (!zvtool::doubleOption(arguments, "--linger", 0.5, 0, 3600, linger))
        return 2;
    auto connection = nMake<zvtool::ZVPToolConnection>();
    if (int status = zvtool::openStarted(connection.get(), arguments); status != 0)
        return status;
    auto client = nMake<ZVPInputClientImpl>();
    auto events = nMake<InputEvents>();
    client->ready.add(events.get(), &InputEvents::onReady);
    client->failed.add(events.get(), &InputEvents::onFailed);
    bool started = false;
    if (!startLater) {
        (void)client->start(connection->source.get(), connection->destination.get());
        started = true;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string out;
        if (line == "start") {
            if (!started)
                (void)client->start(connection->source.get(), connection->destination.get());
            started = true;
            continue;
        }
        if (!runInputLine(client.get(), events.get(), line, out)) {
            client->stop();
            connection->close();
            return zvtool::usageError("cannot read the line: " + line);
        }
        if (!out.empty())
            printToolLine(out);
    }
    (void)connection->waitClosed(linger);
    stopAfterSent(client);
    client->ready.removeTarget(events.get());
    client->failed.removeTarget(events.get());
    connection->close();
    return 0;
}

// ---- zvp printer ----

class PrinterEvents final : public NObject {
    N_CLASS_NAME(PrinterEvents)
public:
    N_QUERY_INTERFACE(NObject)
    void onReady(MZVPPrinterClient*) { printToolLine("ready"); }
    void onJob(MZVPPrinterClient* client, NData* document, NString* name)
    {
        const uint32_t number = static_cast<ZVPPrinterClient*>(client)->finishedJobNumber();
        NSmartPtr<NData> digest = NSHA::sha256OfBytes(document->bytes(), document->length());
        if (!saveDirectory.empty()) {
            // The file is named by the job's number: the job name is the remote side's text.
            std::ofstream file(saveDirectory + "/" + std::to_string(number), std::ios::binary);
            file.write(
                reinterpret_cast<const char*>(document->bytes()), static_cast<std::streamsize>(document->length()));
        }
        printToolLine("job " + std::to_string(number) + " " + lineText(name) + " " + std::to_string(document->length())
            + " " + zvtool::hexOf(digest->bytes(), digest->length()));
    }
    void onFailed(ZVPClientModule*, int32_t code, NString* text)
    {
        printToolLine("failed " + std::to_string(code) + " " + lineText(text));
    }
    std::string saveDirectory;
};

int zvpPrinter(const Arguments& arguments)
{
    const zvtool::Syntax syntax(connectionSyntax({ "--printers", "--printers-after", "--save", "--seconds" }));
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    double after = -1, seconds = 3;
    if (!zvtool::doubleOption(arguments, "--printers-after", -1, 0, 3600, after)
        || !zvtool::doubleOption(arguments, "--seconds", 3, 0, 86400, seconds))
        return 2;
    NSmartPtr<NMutableArray> printers;
    const std::string list = zvtool::option(arguments, "--printers");
    if (!list.empty()) {
        printers = nMake<NMutableArray>();
        for (const std::string& entry : zvtool::splitText(list, ',')) {
            const size_t colon = entry.find(':');
            int64_t value = 0;
            if (colon == std::string::npos || !zvtool::parseInteger(entry.substr(0, colon), 0, UINT32_MAX, value))
                return zvtool::usageError("--printers takes V:NAME,...");
            printers->addObject(nMake<ZVPPrinterInfo>(
                static_cast<uint32_t>(value), NString::stringWithUTF8String(entry.substr(colon + 1).c_str()).get())
                                    .get());
        }
    }
    auto connection = nMake<zvtool::ZVPToolConnection>();
    if (int status = zvtool::openStarted(connection.get(), arguments); status != 0)
        return status;
    auto client = nMake<ZVPPrinterClient>();
    auto events = nMake<PrinterEvents>();
    events->saveDirectory = zvtool::option(arguments, "--save");
    client->ready.add(events.get(), &PrinterEvents::onReady);
    client->printJob.add(events.get(), &PrinterEvents::onJob);
    client->addChannelErrorListener(events.get(), &PrinterEvents::onFailed);
    if (printers && after < 0)
        client->setPrinters(printers.get());
    client->start(connection->source.get(), connection->destination.get());
    const double started = NMonotonicSeconds();
    if (printers && after >= 0) {
        if (!connection->waitClosed(after))
            client->setPrinters(printers.get());
    }
    (void)connection->waitClosed(seconds - (NMonotonicSeconds() - started));
    client->stop();
    connection->close();
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("zvp input",
    "CONN [--linger S] [--start-later]; CONN is (--bare HOST:PORT | --host H --port P [--auth N] [--user U] "
    "[--password W]) [--timeout S]",
    zvpInput);
ZV_TOOL_COMMAND("zvp printer",
    "CONN [--printers V:NAME,...] [--printers-after S] [--save DIR] [--seconds S]; CONN is (--bare HOST:PORT | --host "
    "H "
    "--port P [--auth N] [--user U] [--password W]) [--timeout S]",
    zvpPrinter);
