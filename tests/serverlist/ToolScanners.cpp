// zvtool scan nearby, model and records: the nearby-computers scanner run for some seconds, its
// settings, form and texts, and the records made from reported host lists under the throttle.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "ZvTool.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "tests/serverlist/NetScanToolSupport.h"

namespace {

using zvtool::Arguments;
using namespace netscantool;

// Upper limit for --seconds of nearby(), which always uses up the whole time, even when the scan
// finishes early.
constexpr double kLongestScan = 600;
// The records' clock starts far from 0, as the real clock does, so that the first report is
// delivered at once.
constexpr double kClockStart = 1000;

// Gives "null" for a missing object and also for one that cannot be written as JSON, so the line
// it is put into stays valid.
std::string jsonOf(const NObject* object)
{
    if (object == nullptr)
        return "null";
    NSmartPtr<NString> text = NJSON::stringFromObject(object);
    return text ? utf8(text) : "null";
}

// The address is the one part that is reached through another object, so it is tested before its
// text is taken. The connections follow as a nested array in the order the record holds them.
std::string recordJSON(const ZVServerInfo* record)
{
    std::string line = "{\"name\": " + jsonStringOrNull(record->name())
        + ", \"host\": " + jsonStringOrNull(record->host()) + ", \"address\": "
        + (record->address() ? jsonStringOrNull(record->address()->stringValue()) : "null") + ", \"online\": "
        + (record->reachable() ? "true" : "false") + ", \"announced\": " + (record->announced() ? "true" : "false")
        + ", \"os\": " + jsonStringOrNull(record->os()) + ", \"zvp\": " + (record->zvpAvailable() ? "true" : "false")
        + ", \"zvpFT\": " + (record->zvpFileTransfer() ? "true" : "false") + ", \"connections\": [";
    NMutableArray* connections = record->connections();
    for (uint64_t i = 0; i < connections->count(); ++i) {
        auto* c = queryInterfaceAs<ZVServerInfoConnection>(connections->rawObjectAtIndex(i));
        // The separator is made a std::string because two string literals cannot be joined with +.
        line += std::string(i > 0 ? ", " : "") + "{\"type\": " + jsonStringOrNull(c->connectionType()) + ", \"port\": "
            + std::to_string(c->port()) + ", \"major\": " + std::to_string(c->rfbMajor()) + ", \"minor\": "
            + std::to_string(c->rfbMinor()) + ", \"tcp\": " + (c->announcedOverTCP() ? "true" : "false") + "}";
    }
    return line + "]}";
}

// No list and an empty list both give "[]".
std::string recordsJSON(const NArray* records)
{
    std::string line = "[";
    for (uint64_t i = 0; records && i < records->count(); ++i)
        line += (i > 0 ? ", " : "") + recordJSON(queryInterfaceAs<ZVServerInfo>(records->rawObjectAtIndex(i)));
    return line + "]";
}

// Shows the saved-computer form of the scanned records. The port comes from the connection that
// the entry was scanned with and is null when there is none, so that case cannot be taken for a
// port number.
std::string entriesJSON(const NArray* entries)
{
    std::string line = "[";
    for (uint64_t i = 0; entries && i < entries->count(); ++i) {
        auto* entry = queryInterfaceAs<RFBServerSettings>(entries->rawObjectAtIndex(i));
        NSmartPtr<ZVServerInfoConnection> connection = entry->scannedServerInfoConnection();
        line += std::string(i > 0 ? ", " : "") + "{\"uid\": " + jsonStringOrNull(entry->serverUid())
            + ", \"name\": " + jsonStringOrNull(entry->name())
            + ", \"connectionType\": " + jsonStringOrNull(entry->stringForKey(NSTR("connectionType")))
            + ", \"port\": " + (connection ? std::to_string(connection->port()) : "null") + "}";
    }
    return line + "]";
}

// KEY=VALUE: the value as JSON when it parses, else as text.
bool applySettings(const Arguments& arguments, ZVNetScannerLocal* scanner, const zvtool::Syntax& syntax)
{
    // Pairs are applied in the order given, so a later one for the same key is set last. A pair
    // without a key or without "=" ends the loop, with the earlier pairs already applied; the
    // callers then leave with a usage error.
    for (const std::string& pair : zvtool::optionValues(arguments, syntax, "--set")) {
        // The first "=" ends the key, so a value may contain more of them: "a=b=c" sets the key
        // "a" to "b=c".
        size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0)
            return false;
        NSmartPtr<NString> key = NString::stringWithUTF8String(pair.substr(0, equals).c_str());
        NSmartPtr<NString> text = NString::stringWithUTF8String(pair.substr(equals + 1).c_str());
        NSmartPtr<NObject> value;
        if (NJSON::parse(text, value) < 0 || value == nullptr)
            value = text;
        scanner->setValueForKey(value, key);
    }
    return true;
}

// The scanner starts with nothing but its type; everything else comes from applySettings(). The
// uid may be null.
NSmartPtr<ZVNetScannerLocal> makeScanner(const std::string& type, const NString* uid)
{
    auto settings
        = NDictionary::dictionaryWithObject(NString::stringWithUTF8String(type.c_str()), NSTR("kNetScannerType"));
    auto scanner = nMake<ZVNetScannerLocal>(settings, nullptr, uid);
    // A keychain in memory takes the place of the platform's own, so a run neither reads nor
    // changes the user's stored secrets.
    scanner->setKeychain(nMake<NKeychainMemory>());
    return scanner;
}

// Builds a scanner, applies the settings and prints what it then says about itself, without
// scanning. Settings that do not validate are part of the output under "errors" and leave the
// status at 0.
int model(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--type", "--set", "--form" }, {}, 0, 0, { "--set" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    const std::string type = zvtool::option(arguments, "--type");
    // A missing --type comes back as an empty text. There is no default here, unlike in nearby().
    if (type.empty())
        return zvtool::usageError("scan model: --type T");
    NSmartPtr<ZVNetScannerLocal> scanner = makeScanner(type, nullptr);
    if (!applySettings(arguments, scanner, syntax))
        return zvtool::usageError("scan model: --set KEY=VALUE");
    const std::string formId = zvtool::option(arguments, "--form", "kNetScannerModel");
    // Taken after the settings are applied, so the form describes the changed scanner and not the
    // fresh one.
    NSmartPtr<NArray> form = scanner->formForKind(NString::stringWithUTF8String(formId.c_str()), nullptr);
    std::string errors = "[";
    NSmartPtr<NMutableArray> found = scanner->validate();
    for (uint64_t i = 0; i < found->count(); ++i) {
        auto* error = queryInterfaceAs<ZVSettingsModelValidateError>(found->rawObjectAtIndex(i));
        errors += std::string(i > 0 ? ", " : "") + "{\"key\": " + jsonStringOrNull(error->key())
            + ", \"error\": " + jsonStringOrNull(error->error()) + "}";
    }
    errors += "]";
    // Availability builds the engine; it is never started.
    const bool available = scanner->isAvailable();
    NSmartPtr<ZVNetScannerForm> empty = scanner->emptyStateForm(nullptr, 0);
    std::printf("{\"settings\": %s, \"form\": %s, \"errors\": %s, \"title\": %s, \"fullTitle\": %s, \"subtitle\": %s, "
                "\"available\": %s, \"canRefresh\": %s, \"emptyState\": {\"kind\": %s, \"message\": %s}}\n",
        jsonOf(scanner->settingsDictionary()).c_str(), jsonOf(form).c_str(), errors.c_str(),
        jsonStringOrNull(scanner->title()).c_str(), jsonStringOrNull(scanner->fullTitle()).c_str(),
        jsonStringOrNull(scanner->subtitle()).c_str(), available ? "true" : "false",
        scanner->canRefresh() ? "true" : "false", jsonStringOrNull(empty->kind()).c_str(),
        jsonStringOrNull(empty->message()).c_str());
    return 0;
}

// Prints every delivery of the throttle with the time on the clock of records(). The start value
// is subtracted, so a delivery at 1001.2 appears as 1.200.
class RecordPrinter final : public NObject {
    N_CLASS_NAME(RecordPrinter)
public:
    N_QUERY_INTERFACE(NObject)
    void found(ZVNetScanner*, NArray* records)
    {
        std::printf("{\"t\": %.3f, \"records\": %s}\n", *m_time - kClockStart, recordsJSON(records).c_str());
        std::fflush(stdout);
    }
    // Points to the clock variable in records() and is not owned. It has to be set before the
    // handler is added, because found() reads it without a test.
    const double* m_time = nullptr;
};

// The reports are handed over on a clock of the tool's own: the one-second timer is played on it
// too, so the output is the same on every run.
int records(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--gaps" }, {}, 0, 0 }))
        return 2;
    std::vector<double> gaps;
    const std::string list = zvtool::option(arguments, "--gaps");
    // Takes one word per round. "0.2,1.5" gives 0.2 and then continues behind the comma with 1.5.
    // A comma at the very end is accepted, since the next start equals the size; a leading or
    // doubled comma gives an empty word and an error. Without --gaps the loop does not run.
    for (size_t start = 0; start < list.size();) {
        size_t comma = list.find(',', start);
        const std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        double gap = std::strtod(word.c_str(), &end);
        // strtod stops at the first character it cannot use, so anything left over, as in "1s",
        // makes the word invalid.
        if (word.empty() || *end != 0 || gap < 0)
            return zvtool::usageError("scan records: --gaps S,S...");
        gaps.push_back(gap);
        start = comma == std::string::npos ? list.size() : comma + 1;
    }
    NSmartPtr<NObject> parsed;
    std::string input = zvtool::readStdin();
    if (NJSON::parse(NString::stringWithUTF8String(input.c_str()), parsed) < 0)
        return zvtool::usageError("scan records: standard input is no JSON");
    auto* reports = queryInterfaceAs<NArray>(parsed.get());
    if (reports == nullptr)
        return zvtool::usageError("scan records: standard input is no array of host lists");
    // All lists are read before the scanner is made, so a mistake in the last one is reported
    // without any records printed first.
    std::vector<NSmartPtr<NMutableArray>> lists;
    for (uint64_t i = 0; i < reports->count(); ++i) {
        auto* items = queryInterfaceAs<NArray>(reports->rawObjectAtIndex(i));
        if (items == nullptr)
            return zvtool::usageError("scan records: standard input is no array of host lists");
        NSmartPtr<NMutableArray> hosts = NMutableArray::array();
        for (uint64_t j = 0; j < items->count(); ++j) {
            auto* item = queryInterfaceAs<NDictionary>(items->rawObjectAtIndex(j));
            NSmartPtr<NNetScannerServer> host = item ? hostFromJSON(item) : nullptr;
            if (!host)
                return zvtool::usageError("scan records: a host needs a name or numeric addresses, and known services");
            hosts->addObject(host);
        }
        lists.push_back(hosts);
    }
    NSmartPtr<ZVNetScannerLocal> scanner = makeScanner("kNetScannerTypeNetworkAddress", nullptr);
    double t = kClockStart;
    // Below 0 when no timer is running.
    double due = -1; // when the one-second timer would fire
    // The clock reads t by reference, so each assignment to t below moves the scanner's time as
    // well.
    scanner->setClock([&t] { return t; });
    auto printer = nMake<RecordPrinter>();
    printer->m_time = &t;
    scanner->onServersFound.add(printer.get(), &RecordPrinter::found);
    // Moves the clock to the given time and plays the timer on the way if it is due by then. The
    // clock has to stand at the due time before flushPending(), because the scanner and the
    // printer both read it. A timer due exactly at the time of the next report still fires before
    // that report.
    auto advanceTo = [&](double next) {
        if (scanner->pending() != nullptr && due >= 0 && due <= next) {
            t = due;
            scanner->flushPending();
            due = -1;
        }
        t = next;
    };
    for (size_t i = 0; i < lists.size(); ++i) {
        // Gap number i - 1 lies before list i, and the first list comes at the start time. Missing
        // gaps count as 0: with three lists and --gaps 0.2, the second and the third both arrive
        // at 0.2. Surplus gaps are not used.
        if (i > 0)
            advanceTo(t + (i - 1 < gaps.size() ? gaps[i - 1] : 0));
        // The lists go in where those of a running engine would arrive, so no engine has to be
        // started.
        scanner->handleEngineServers(nullptr, lists[i]);
        // Set anew after every report that leaves something pending. Reports held back at 1000.2
        // and 1000.6 thus put the timer first at 1001.2 and then at 1001.6.
        if (scanner->pending() != nullptr)
            due = t + 1.0;
    }
    // Delivers what the last report left behind. Something pending here means that the last round
    // has set the due time, so it is not -1.
    if (scanner->pending() != nullptr)
        advanceTo(due);
    // The printer goes out of scope before the scanner, which must not keep a handler that points
    // to it.
    scanner->onServersFound.removeTarget(printer.get());
    return 0;
}

// Prints the scanner's events with the seconds since the printer was made. It also does the part
// of the scanner's owner, handing the records back so that the scanner can make entries of them.
class NearbyPrinter final : public NObject {
    N_CLASS_NAME(NearbyPrinter)
public:
    N_QUERY_INTERFACE(NObject)
    double elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }
    void started(ZVNetScanner*)
    {
        // Drops the records of the scan before, so that after a rescan no old entries remain until
        // the first new report.
        m_scanner->setServerInfos(nullptr);
        std::printf("{\"t\": %.3f, \"event\": \"started\"}\n", elapsed());
        std::fflush(stdout);
    }
    void found(ZVNetScanner*, NArray* records)
    {
        // The records have to be handed over before servers() is asked, or the entries printed
        // would belong to the previous report.
        m_scanner->setServerInfos(records);
        NSmartPtr<NArray> entries = m_scanner->servers();
        std::printf("{\"t\": %.3f, \"event\": \"found\", \"records\": %s, \"entries\": %s}\n", elapsed(),
            recordsJSON(records).c_str(), entriesJSON(entries).c_str());
        std::fflush(stdout);
    }
    void finished(ZVNetScanner*)
    {
        // The loop in nearby() watches this count to learn when a rescan may begin.
        ++m_finishes;
        std::printf("{\"t\": %.3f, \"event\": \"finished\"}\n", elapsed());
        std::fflush(stdout);
    }
    // A steady clock is not moved by changes of the system time, so the printed times never run
    // backwards.
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    // Not owned. nearby() sets it before adding the handlers, which use it without a test.
    ZVNetScannerLocal* m_scanner = nullptr;
    int m_finishes = 0;
};

// True when the scan is of a kind that works on given addresses, at least one address is set and
// all those set are loopback. In any doubt it answers false, and nearby() then asks for a private
// network namespace. The settings must have been applied before.
bool scansOnlyLoopback(ZVNetScannerLocal* scanner)
{
    std::vector<NSmartPtr<NSocketAddress>> targets;
    for (const char* key :
        { "kNetScannerSubnetIP", "kNetScannerSubnetIPStart", "kNetScannerSubnetIPEnd", "kNetScannerSubnetIPMask" }) {
        NSmartPtr<NString> text = scanner->stringForKey(NString::stringWithUTF8String(key));
        // Fields that are not set are skipped, as one kind of scan does not use all four of them.
        if (text == nullptr || text->length() == 0)
            continue;
        // A text that is no address counts as reaching outside, because it cannot be shown to be
        // loopback. The mask goes through the same test as the addresses.
        NSmartPtr<NSocketAddress> address = NSocketAddress::addressWithString(text);
        if (address == nullptr || !isLoopbackTarget(address))
            return false;
        targets.push_back(address);
    }
    NSmartPtr<NString> type = scanner->typeKey();
    // Any other type, such as the unified or the Bonjour one, fails here even with loopback
    // addresses set, since it is not bound to them.
    const bool addressKind = type
        && (type->isEqual(NSTR("kNetScannerTypeNetworkAddress")) || type->isEqual(NSTR("kNetScannerTypeNetworkRange"))
            || type->isEqual(NSTR("kNetScannerTypeNetworkNetmask")));
    return addressKind && !targets.empty();
}

int nearby(const Arguments& arguments)
{
    const zvtool::Syntax syntax(
        { "--type", "--set", "--uid", "--seconds" }, { "--rescan", "--no-bonjour", "--deny-agent" }, 0, 0, { "--set" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    double seconds = 0;
    if (!zvtool::doubleOption(arguments, "--seconds", 10, 0.1, kLongestScan, seconds))
        return 2;
    // The policy is one object for the whole process. It is changed before the scanner is made, so
    // the scanner never sees the earlier values.
    if (zvtool::hasFlag(arguments, "--no-bonjour"))
        ZVGlobalPolicy::instance()->setBonjourDiscoveryAllowed(false);
    if (zvtool::hasFlag(arguments, "--deny-agent"))
        ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(false);
    const std::string type = zvtool::option(arguments, "--type", "kNetScannerTypeUnified");
    const std::string uid = zvtool::option(arguments, "--uid");
    // The temporary string behind the plain pointer lives until the end of this whole statement,
    // which covers the call. The pointer must not be stored in a variable of its own first.
    NSmartPtr<ZVNetScannerLocal> scanner
        = makeScanner(type, uid.empty() ? nullptr : NString::stringWithUTF8String(uid.c_str()).get());
    if (!applySettings(arguments, scanner, syntax))
        return zvtool::usageError("scan nearby: --set KEY=VALUE");
    // Interfaces, Bonjour and names reach the attached networks.
    if (!scansOnlyLoopback(scanner) && !inPrivateNetworkNamespace()) {
        // Goes to stderr, so stdout carries nothing but the JSON lines.
        std::fprintf(stderr, "zvtool: scanning needs a private network namespace\n");
        return kNeedsNamespaceStatus;
    }
    // Made just before the start, because its times count from here. The pointer to the scanner
    // and all three handlers are in place before start(), so the first event is not missed.
    auto printer = nMake<NearbyPrinter>();
    printer->m_scanner = scanner;
    scanner->onStarted.add(printer.get(), &NearbyPrinter::started);
    scanner->onServersFound.add(printer.get(), &NearbyPrinter::found);
    scanner->onFinished.add(printer.get(), &NearbyPrinter::finished);
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    scanner->start();
    const bool rescan = zvtool::hasFlag(arguments, "--rescan");
    const bool bonjour = type == "kNetScannerTypeBonjour";
    bool rescanned = false;
    // Runs for the full time whether or not the scan finishes. Events are handled in slices of at
    // most 0.05 seconds, so the rescan test gets its turn many times a second, and the last slice
    // is cut to the time that is left.
    while (printer->elapsed() < seconds) {
        (void)loop->runForInterval(std::min(0.05, seconds - printer->elapsed()));
        // Rescans once at most. Most types wait for the first finished event; a Bonjour scan is
        // also rescanned at half time, with --seconds 10 after 5 seconds, so it need not finish
        // first.
        if (rescan && !rescanned && ((bonjour && printer->elapsed() >= seconds / 2) || printer->m_finishes > 0)) {
            rescanned = true;
            scanner->rescan();
        }
    }
    // Called while the printer still exists, as the handlers point to it and it is destroyed
    // before the scanner.
    scanner->detach();
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("scan nearby",
    "[--type T] [--set KEY=VALUE]... [--uid U] [--seconds S] [--rescan] [--no-bonjour] [--deny-agent] "
    "(the nearby-computers scanner: started, found records and entries, finished)",
    nearby);
ZV_TOOL_COMMAND(
    "scan model", "--type T [--set KEY=VALUE]... [--form ID] (a nearby scanner's settings, form and texts)", model);
ZV_TOOL_COMMAND(
    "scan records", "[--gaps S,S...] (records of host lists read as JSON, as the throttle delivers them)", records);
