// zvtool tz, printers, print, crash, find.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "CvShared/NCrashReporter.h"
#include "CvShared/NLogger.h"
#include "CvShared/NString.h"
#include "CvShared/NTimeZone.h"
#include "ZvTool.h"

namespace {

void printDate(const char* label, const NSystemTime& date)
{
    std::printf("%s: year %u month %u dayOfWeek %u day %u %02u:%02u:%02u.%03u\n", label, date.year, date.month,
        date.dayOfWeek, date.day, date.hour, date.minute, date.second, date.milliseconds);
}

// The host zone, or the IANA name given (with --at UNIXTIME for another year).
int timeZone(const zvtool::Arguments& arguments)
{
    NSmartPtr<NTimeZone> zone;
    if (!arguments.empty() && arguments[0].rfind("--", 0) != 0) {
        const std::string at = zvtool::option(arguments, "--at", std::to_string(std::time(nullptr)));
        zone = nMake<NTimeZoneSystem>(NString::stringWithStdString(arguments[0]), std::stoll(at)).as<NTimeZone>();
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
    if (arguments.size() != 1 || (arguments[0] != "segv" && arguments[0] != "abort"))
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

} // namespace

ZV_TOOL_COMMAND("crash", "segv|abort (faults on purpose after setting up the crash reporter)", crash);
ZV_TOOL_COMMAND("tz", "[IANA-NAME [--at UNIXTIME]] (the Windows time-zone record of the host's zone)", timeZone);
