// zvtool rdp: the runtime beneath the RDP stack from the shell: waits, the thread pool, the hash table's growth,
// pcap capture files, FILETIME and directory enumeration with Windows patterns.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZvTool.h"
#include "rdp/core/utils.h"
#include "rdp/portability/Collections.h"
#include "rdp/portability/Handles.h"
#include "rdp/portability/Paths.h"
#include "rdp/portability/ThreadPool.h"
#include "rdp/portability/Threads.h"

namespace {

using zvtool::Arguments;

// Extra descriptors held open for the life of the command, so the object's own descriptor lands above them.
bool openDescriptors(int64_t count, std::vector<int>& opened)
{
    if (count <= 0)
        return true;
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t wanted = rlim_t(count) + 64;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted <= limit.rlim_max ? wanted : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0)
        return false;
    opened.push_back(null);
    while (int64_t(opened.size()) < count) {
        int descriptor = fcntl(null, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0)
            return false;
        opened.push_back(descriptor);
    }
    return true;
}

int wait(const Arguments& arguments)
{
    zvtool::Syntax syntax(
        { "--timeout-ms", "--signal-after-ms", "--count", "--open-descriptors" }, { "--auto-reset" }, 1, 1);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    if (words[0] != "event" && words[0] != "semaphore")
        return zvtool::usageError("wait takes event or semaphore");
    int64_t timeout;
    int64_t signalAfter;
    int64_t count;
    int64_t descriptors;
    if (!zvtool::integerOption(arguments, "--timeout-ms", 1000, 0, 0xFFFFFFFFLL, timeout)
        || !zvtool::integerOption(arguments, "--signal-after-ms", -1, -1, 600000, signalAfter)
        || !zvtool::integerOption(arguments, "--count", 0, 0, 1000000, count)
        || !zvtool::integerOption(arguments, "--open-descriptors", 0, 0, 1000000, descriptors))
        return 2;
    std::vector<int> opened;
    if (!openDescriptors(descriptors, opened))
        return zvtool::resultError(-1);
    bool isEvent = words[0] == "event";
    HANDLE handle = isEvent ? CreateEventW(nullptr, !zvtool::hasFlag(arguments, "--auto-reset"), false, nullptr)
                            : CreateSemaphoreW(nullptr, int32_t(count), 0x7FFFFFFF, nullptr);
    if (!handle)
        return zvtool::resultError(-1);
    std::thread signaller;
    if (signalAfter >= 0) {
        signaller = std::thread([=] {
            // The signal comes from a second thread after the delay, as a peer's would.
            std::this_thread::sleep_for(std::chrono::milliseconds(signalAfter));
            if (isEvent)
                setEvent(handle);
            else
                releaseSemaphore(handle, 1, nullptr);
        });
    }
    for (int i = 0; i < 2; ++i) {
        uint64_t start = monotonicMilliseconds();
        uint32_t result = WaitForSingleObject(handle, uint32_t(timeout));
        std::printf(
            "result=%u elapsed-ms=%llu\n", result, static_cast<unsigned long long>(monotonicMilliseconds() - start));
    }
    if (signaller.joinable())
        signaller.join();
    closeHandle(handle);
    for (int descriptor : opened)
        close(descriptor);
    return 0;
}

struct BusyWork {
    std::atomic<uint64_t> ran { 0 };
    int64_t microseconds = 0;
};

void busy(void*, void* context, TP_WORK*)
{
    auto* work = static_cast<BusyWork*>(context);
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(work->microseconds);
    while (std::chrono::steady_clock::now() < end) { }
    work->ran++;
}

int pool(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--items", "--work-us", "--minimum" }, {}, 0, 0 }))
        return 2;
    int64_t items;
    int64_t minimum;
    BusyWork work;
    if (!zvtool::integerOption(arguments, "--items", 10, 0, 10000000, items)
        || !zvtool::integerOption(arguments, "--work-us", 0, 0, 10000000, work.microseconds)
        || !zvtool::integerOption(arguments, "--minimum", 0, 0, 256, minimum))
        return 2;
    TP_POOL* threadPool = createThreadpool(nullptr);
    if (!threadPool)
        return zvtool::resultError(-1);
    setThreadpoolThreadMinimum(threadPool, uint32_t(minimum));
    TP_CALLBACK_ENVIRON environment {};
    initializeThreadpoolEnvironment(&environment);
    setThreadpoolCallbackPool(&environment, threadPool);
    TP_WORK* item = createThreadpoolWork(busy, &work, &environment);
    uint64_t start = monotonicMilliseconds();
    for (int64_t i = 0; i < items; ++i)
        submitThreadpoolWork(item);
    waitForThreadpoolWorkCallbacks(item, false);
    uint64_t elapsed = monotonicMilliseconds() - start;
    std::printf("ran=%llu workers=%u elapsed-ms=%llu\n", static_cast<unsigned long long>(work.ran.load()),
        threadpoolWorkerCount(threadPool), static_cast<unsigned long long>(elapsed));
    closeThreadpoolWork(item);
    closeThreadpool(threadPool);
    return 0;
}

int hashtable(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--add" }, {}, 0, 0 }))
        return 2;
    int64_t count;
    if (!zvtool::integerOption(arguments, "--add", 0, 0, 10000000, count))
        return 2;
    GenericHashTable* table = GenericHashTable::create(false);
    if (!table)
        return zvtool::resultError(-1);
    table->useStringKeys();
    static int value = 1;
    int buckets = table->bucketCount();
    for (int64_t i = 0; i < count; ++i) {
        std::string key = "key-" + std::to_string(i);
        if (table->add(key.c_str(), &value) != 0) {
            GenericHashTable::destroy(table);
            return zvtool::resultError(-1);
        }
        if (table->bucketCount() != buckets) {
            buckets = table->bucketCount();
            std::printf("count=%d buckets=%d\n", table->count(), buckets);
        }
    }
    std::printf("count=%d buckets=%d\n", table->count(), table->bucketCount());
    GenericHashTable::destroy(table);
    return 0;
}

int pcap(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }))
        return 2;
    const std::string& mode = arguments[0];
    const std::string& path = arguments[1];
    if (mode == "write") {
        std::vector<std::string> records;
        std::istringstream lines(zvtool::readStdin());
        for (std::string text; std::getline(lines, text);) {
            std::string bytes;
            if (!zvtool::parseHexBytes(text, bytes))
                return zvtool::usageError("each line of stdin is one record in hex");
            records.push_back(bytes);
        }
        rdpPcap* capture = pcap_open(path.c_str(), true);
        if (!capture)
            return zvtool::resultError(-1);
        for (const std::string& record : records)
            pcap_add_record(capture, record.data(), uint32_t(record.size()));
        pcap_close(capture);
        return 0;
    }
    if (mode != "read")
        return zvtool::usageError("pcap takes write or read");
    rdpPcap* capture = pcap_open(path.c_str(), false);
    if (!capture)
        return zvtool::resultError(-1);
    static const char kDigits[] = "0123456789abcdef";
    while (pcap_has_next_record(capture)) {
        pcap_record record {};
        void* data = nullptr;
        if (!pcap_get_next_record(capture, &record, &data)) {
            pcap_close(capture);
            return zvtool::resultError(-1);
        }
        std::string hex;
        for (uint32_t i = 0; i < record.length; ++i) {
            uint8_t byte = static_cast<uint8_t*>(data)[i];
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
        std::printf("%u %s\n", record.length, hex.c_str());
        std::free(data);
    }
    pcap_close(capture);
    return 0;
}

int filetime(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    int64_t seconds;
    // Up to the year 30000; FILETIME cannot hold times before 1601.
    if (!zvtool::parseInteger(arguments[0], -11644473600LL, 900000000000LL, seconds))
        return zvtool::usageError("filetime takes Unix seconds from -11644473600");
    std::printf("%llu\n", static_cast<unsigned long long>(fileTimeFromUnixTime(seconds)));
    return 0;
}

int find(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }))
        return 2;
    std::string path = arguments[0] + "/" + arguments[1];
    WIN32_FIND_DATAA data;
    HANDLE handle = findFirstFile(path.c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    do
        std::printf("%s\n", data.cFileName);
    while (findNextFile(handle, &data));
    findClose(handle);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp wait",
    "event|semaphore --timeout-ms T [--signal-after-ms S] [--count C] [--auto-reset] [--open-descriptors N] "
    "(two waits; prints result=R elapsed-ms=E for each)",
    wait);
ZV_TOOL_COMMAND("rdp pool", "--items N --work-us U [--minimum M] (prints ran=N workers=W elapsed-ms=E)", pool);
ZV_TOOL_COMMAND("rdp hashtable",
    "--add N (prints count=C buckets=B when the bucket count changes, then the final pair)", hashtable);
ZV_TOOL_COMMAND(
    "rdp pcap", "write FILE (one hex record per stdin line) | read FILE (prints LENGTH HEX per record)", pcap);
ZV_TOOL_COMMAND("rdp filetime", "SECONDS (prints the FILETIME of a Unix time)", filetime);
ZV_TOOL_COMMAND("rdp find", "DIR PATTERN (the names findFirstFile/findNextFile return, one a line)", find);
