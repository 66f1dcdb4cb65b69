// zvtool tz, printers, print, crash, find, proc.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/CvProcessLookup.h"
#include "CvShared/platform/NCrashReporter.h"
#include "CvShared/platform/NFileSearcher.h"
#include "CvShared/platform/NSystemPrinter.h"
#include "CvShared/platform/NTimeZone.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"

namespace {

void printDate(const char* label, const NSystemTime& date)
{
    std::printf("%s: year %u month %u dayOfWeek %u day %u %02u:%02u:%02u.%03u\n", label, date.year, date.month,
        date.dayOfWeek, date.day, date.hour, date.minute, date.second, date.milliseconds);
}

// The bias of a Windows zone of the built-in table and the two transitions of the rule in force in a year, as UTC
// seconds: "bias=480 delta=60 standard=T daylight=T", or "bias=480 no-daylight".
int windowsZone(const zvtool::Arguments& arguments)
{
    if (!zvtool::hasFlag(arguments, "--year"))
        return zvtool::usageError("tz --windows ID needs --year YEAR");
    int64_t year = 0;
    if (!zvtool::integerOption(arguments, "--year", 0, 1, 9999, year))
        return 2;
    const std::string id = zvtool::option(arguments, "--windows");
    if (!NTimeZoneInformation::hasWindowsId(id.c_str()))
        return zvtool::resultError(kNResultFail);
    NSmartPtr<NTimeZoneInformation> information = NTimeZoneInformation::forWindowsId(id.c_str());
    int64_t midYear = 0;
    NTimeZoneRule::unixTimeOfDate({ 0, 7, 0, 1, 0, 0, 0, 0 }, static_cast<int32_t>(year), 0, midYear);
    NSmartPtr<NTimeZoneRule> rule = information->rules()->ruleForUnixTime(midYear);
    int64_t standard = 0;
    int64_t daylight = 0;
    const int32_t bias = information->bias();
    if (!information->supportsDaylightSaving() || !rule || rule->daylightDelta() == 0
        || !NTimeZoneRule::unixTimeOfDate(
            rule->standardDate(), static_cast<int32_t>(year), bias - rule->daylightDelta(), standard)
        || !NTimeZoneRule::unixTimeOfDate(rule->daylightDate(), static_cast<int32_t>(year), bias, daylight)) {
        std::printf("bias=%d no-daylight\n", bias);
        return 0;
    }
    std::printf("bias=%d delta=%d standard=%lld daylight=%lld\n", bias, rule->daylightDelta(),
        static_cast<long long>(standard), static_cast<long long>(daylight));
    return 0;
}

// The host zone, or the IANA name given (with --at UNIXTIME for another year), or a Windows zone of the table.
int timeZone(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--at", "--windows", "--year" }, {}, 0, 1 }, &words))
        return 2;
    if (zvtool::hasFlag(arguments, "--windows")) {
        if (!words.empty() || zvtool::hasFlag(arguments, "--at"))
            return zvtool::usageError("tz --windows ID --year YEAR takes nothing else");
        return windowsZone(arguments);
    }
    if (zvtool::hasFlag(arguments, "--year"))
        return zvtool::usageError("--year goes with --windows ID");
    int64_t at = 0;
    if (!zvtool::integerOption(
            arguments, "--at", static_cast<int64_t>(std::time(nullptr)), -62135596800LL, 253402300799LL, at))
        return 2;
    NSmartPtr<NTimeZone> zone;
    if (!words.empty()) {
        zone = NTimeZoneSystem::zoneNamed(NString::stringWithStdString(words[0]), at).as<NTimeZone>();
        if (!zone) {
            std::fprintf(stderr, "zvtool: unknown time zone %s\n", words[0].c_str());
            return 1;
        }
    } else if (zvtool::hasFlag(arguments, "--at")) {
        return zvtool::usageError("--at needs an IANA-NAME");
    } else {
        zone = NTimeZone::create();
    }
    NTimeZoneInfoRecord record;
    zone->getTimeZoneInformation(&record);
    std::printf("Name: %s\n", zone->name()->UTF8String());
    std::printf("DisplayName: %s\n", zone->displayName()->UTF8String());
    std::printf("Bias: %d\n", record.Bias);
    std::printf("StandardName: %s\n", record.StandardName);
    printDate("StandardDate", record.StandardDate);
    std::printf("StandardBias: %d\n", record.StandardBias);
    std::printf("DaylightName: %s\n", record.DaylightName);
    printDate("DaylightDate", record.DaylightDate);
    std::printf("DaylightBias: %d\n", record.DaylightBias);
    return 0;
}

// Sets up the reporter, logs a few lines and faults on purpose.
int crash(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    if (arguments[0] != "segv" && arguments[0] != "abort")
        return zvtool::usageError("crash segv|abort");
    const NResult installed = NCrashReporter::install(nullptr, "org.zevolan.zvtool", "1.0 (1)");
    if (installed.m_code != 0) {
        std::fprintf(stderr, "zvtool: the crash reporter could not be installed\n");
        return 1;
    }
    for (int i = 1; i <= 3; ++i)
        NLog("zvtool", nullptr, kNLogWarn, "crash test line %d", i);
    if (arguments[0] == "abort")
        std::abort();
    // An address the process never maps; read through a volatile so the fault really happens.
    volatile uintptr_t address = 8;
    *reinterpret_cast<volatile int*>(address) = 1;
    return 1;
}

// One line per destination, "*" marking the default.
int printers(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    NSmartPtr<NSystemPrinterEnumerator> enumerator = NSystemPrinterEnumerator::create();
    if (!enumerator)
        return 1;
    NSmartPtr<NMutableArray> list = enumerator->printers();
    for (uint64_t i = 0; i < list->count(); ++i) {
        NSmartPtr<NSystemPrinterInfo> info = list->objectAtIndex(i).as<NSystemPrinterInfo>();
        std::printf("%s%s\n", info->name->UTF8String(), info->isDefault ? " *" : "");
    }
    return 0;
}

// Sends a file's bytes unchanged as one raw job, in pieces of 4096 bytes.
int print(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }))
        return 2;
    std::ifstream file(arguments[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "zvtool: cannot read %s\n", arguments[1].c_str());
        return 1;
    }
    NSmartPtr<NSystemPrinterJob> job = NSystemPrinterJob::create();
    if (!job
        || job->start(NString::stringWithStdString(arguments[1]), NString::stringWithStdString(arguments[0])).m_code
            != 0) {
        std::fprintf(stderr, "zvtool: the print job could not be started\n");
        return 1;
    }
    std::vector<char> buffer(4096);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = file.gcount();
        if (got <= 0)
            break;
        const int32_t status = job->write(buffer.data(), static_cast<int32_t>(got));
        if (status != 100) {
            std::fprintf(stderr, "zvtool: writing failed with HTTP status %d\n", status);
            job->close();
            return 1;
        }
    }
    job->close();
    return 0;
}

// Prints each batch as it arrives and waits for the end of the search.
class FindPrinter : public NObject {
    N_CLASS_NAME(FindPrinter)
public:
    N_QUERY_INTERFACE(NObject)

    void found(NFileSearcher*, NArray* batch)
    {
        for (uint64_t i = 0; i < batch->count(); ++i)
            std::printf("%s\n", batch->objectAtIndex(i).as<NString>()->UTF8String());
        std::fflush(stdout);
    }
    void finished(NFileSearcher*)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        m_condition.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_finished; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_finished = false;
};

int find(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 64 }))
        return 2;
    NSmartPtr<FindPrinter> printer = nMake<FindPrinter>();
    NSmartPtr<NFileSearcher> searcher = nMake<NFileSearcher>();
    searcher->setPaths(NMutableArray::arrayWithSingleObject(NString::stringWithStdString(arguments[0])));
    for (size_t i = 1; i < arguments.size(); ++i)
        searcher->addFilter(NString::stringWithStdString(arguments[i]));
    searcher->setRecursive(true);
    searcher->setBatchSize(100);
    searcher->filesFound.add(printer.get(), &FindPrinter::found);
    searcher->searchFinished.add(printer.get(), &FindPrinter::finished);
    searcher->start();
    printer->wait();
    searcher->stop();
    return 0;
}

// proc name PID prints the command name; proc pids NAME prints the ids of the processes of that name.
int proc(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }, &words))
        return 2;
    if (words[0] == "name") {
        int64_t pid = 0;
        if (!zvtool::parseInteger(words[1], 1, INT32_MAX, pid))
            return zvtool::usageError("proc name: PID must be a process id");
        NSmartPtr<NString> name = CvProcessNameOfPid(static_cast<pid_t>(pid));
        if (!name)
            return 1;
        std::printf("%s\n", name->stdString().c_str());
        return 0;
    }
    if (words[0] == "pids") {
        std::vector<pid_t> pids(4096);
        size_t count = 0;
        int error = 0;
        const int result = CvPidsOfProcessNamed(words[1].c_str(), pids.data(), pids.size(), &count, &error);
        for (size_t i = 0; i < count; ++i)
            std::printf("%d\n", static_cast<int>(pids[i]));
        return result == kCvPidsFound ? 0 : 1;
    }
    return zvtool::usageError("proc name PID | proc pids NAME");
}

} // namespace

ZV_TOOL_COMMAND(
    "find", "DIR EXT... (files below DIR with one of the extensions; links to folders are not entered)", find);
ZV_TOOL_COMMAND("proc", "name PID | pids NAME (a process's command name; the ids of the processes of a name)", proc);
ZV_TOOL_COMMAND("printers", "(the print destinations, the default marked with *)", printers);
ZV_TOOL_COMMAND("print", "PRINTER FILE (sends the file unchanged as one raw job)", print);
ZV_TOOL_COMMAND("crash", "segv|abort (faults on purpose after setting up the crash reporter)", crash);
ZV_TOOL_COMMAND("tz",
    "[IANA-NAME [--at UNIXTIME]] | --windows ID --year YEAR (the Windows time-zone record of the host's or the named "
    "zone; or a Windows zone's bias and the UTC seconds of its transitions in a year)",
    timeZone);
