// The fatal-signal handler. Everything it touches is prepared at set-up: the report file is already open, the
// texts are fixed buffers and the recent log lines are mirrored into a preallocated ring by a logger output.
// The handler only formats into a stack buffer and calls write(), rename() and the like; it never allocates or
// locks, and it ends the process by re-raising the signal with its default action.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/platform/NCrashReporter.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NString.h"

namespace {

// Turns a fatal signal into a text report that a later run can pick up. install() fills gState,
// opens a ".part" file, adds the log mirror to the logger and sets the signal handlers last, so
// that a handler finds its data ready. crashHandler() then passes one Writer through the report
// sections in a fixed order and renames the file to ".txt". pendingReports() lists just the ".txt"
// names, so a report still being written stays out of its result, and removeStaleParts() clears
// ".part" files whose process is gone.
constexpr size_t kLogLineCount = 128;
// Includes the terminating zero, so a slot keeps at most 511 characters of a line.
constexpr size_t kLogLineSize = 512;
constexpr size_t kPathSize = 4096;
constexpr size_t kTextSize = 256;
// Must hold the frames of the whole handler: the Writer's 1 KiB buffer, the buffers of 4 to 5 KiB
// in writeThreads() and writeImages(), and whatever the unwinder needs.
constexpr size_t kAltStackSize = 131072;
// Give each signal added here a case in signalName() as well: install() passes that result to a %s
// when sigaction() fails.
const int kFatalSignals[] = { SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP };

// Filled by install() in normal context and read by the handler. The texts are fixed arrays so
// that reading them needs neither the heap nor a std::string.
struct CrashState {
    // -1 means that no report file is open; the handler then writes nothing and goes straight to
    // the default action.
    int fd = -1;
    char partPath[kPathSize] = {};
    char reportPath[kPathSize] = {};
    char executablePath[kPathSize] = {};
    char processName[kTextSize] = {};
    char parentName[kTextSize] = {};
    char identifier[kTextSize] = {};
    char version[kTextSize] = {};
    char osVersion[kTextSize] = {};
    pid_t pid = 0;
    pid_t parentPid = 0;
    // The first exchange(1) returns 0 and wins the right to report; later entries, from whatever
    // thread, get 1 and skip the report.
    std::atomic<int> entered { 0 };
};

CrashState gState;
alignas(16) char gAltStack[kAltStackSize];

// The log ring the handler reads; a line being replaced at the moment of the crash may come out torn.
char gLogLines[kLogLineCount][kLogLineSize];
std::atomic<uint64_t> gLogLineCount { 0 };

// Formats each log line in normal context and copies the finished text into the ring, which leaves
// the handler nothing to format.
class NLoggerOutputCrashMirror final : public NLoggerOutput {
    N_CLASS_NAME(NLoggerOutputCrashMirror)
public:
    N_QUERY_INTERFACE(NLoggerOutput)

    NLoggerOutputCrashMirror()
        : NLoggerOutput(kNLogDebug)
    {
        m_showDate = m_showThread = m_showModule = true;
        m_line.reserve(kLogLineSize);
    }

    // Calls must not overlap: m_line is shared between them, and the counter is loaded and stored
    // in two steps, so two writers at once could take the same slot.
    void write(const NLogEntry& entry) override
    {
        if (!writes(entry.level))
            return;
        m_line.clear();
        formatLine(m_line, entry);
        const uint64_t index = gLogLineCount.load(std::memory_order_relaxed);
        char* slot = gLogLines[index % kLogLineCount];
        const size_t length = m_line.size() < kLogLineSize - 1 ? m_line.size() : kLogLineSize - 1;
        std::memcpy(slot, m_line.data(), length);
        slot[length] = '\0';
        // Stored after the text is in place; the release order pairs with the acquire load in
        // writeLog(), so a counted line is seen with its text.
        gLogLineCount.store(index + 1, std::memory_order_release);
    }

private:
    // Kept between calls so that its capacity is reused and a typical line needs no new
    // allocation.
    std::string m_line;
};

// Cuts the text at size - 1 bytes and always terminates it: 300 characters copied into a 256-byte
// field leave 255 and the zero. The size must be at least 1.
void copyText(char* field, size_t size, const std::string& text)
{
    const size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Makes a single read of at most 255 bytes; a file that can't be opened or is empty gives an empty
// string. It builds std::string objects, so it belongs to set-up and not to the handler.
std::string firstLineOfFile(const char* path)
{
    char buffer[kTextSize];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (got <= 0)
        return std::string();
    std::string text(buffer, static_cast<size_t>(got));
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

std::string osVersionText()
{
    const int fd = ::open("/etc/os-release", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
        ::close(fd);
        const std::string text(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        const size_t at = text.find("PRETTY_NAME=");
        if (at != std::string::npos) {
            // 12 is the length of "PRETTY_NAME=". For PRETTY_NAME="Debian" at offset 0 the line
            // break is at 20, so 20 - 0 - 12 = 8 characters are taken, and dropping the quotes
            // leaves 6. Without a line break the count is huge and substr() stops at the end of
            // the text.
            std::string value = text.substr(at + 12, text.find('\n', at) - at - 12);
            if (value.size() >= 2 && value.front() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return "(unknown)";
}

// --- Async-signal-safe writing: a stack buffer flushed with write(). ---

struct Writer {
    // Borrowed: the Writer neither closes it nor flushes on destruction, so its user must call
    // flush() before closing.
    int fd;
    char buffer[1024];
    size_t used = 0;

    void flush()
    {
        // write() may take just part of the buffer, so the loop goes on from what was taken. An
        // interrupted call is repeated; any other error gives up the rest.
        size_t done = 0;
        while (done < used) {
            const ssize_t wrote = ::write(fd, buffer + done, used - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                break;
            done += static_cast<size_t>(wrote);
        }
        // Reset after an error too, because bytes() relies on an empty buffer after flush();
        // otherwise its next store would land past the end.
        used = 0;
    }
    void bytes(const char* text, size_t length)
    {
        for (size_t i = 0; i < length; ++i) {
            if (used == sizeof(buffer))
                flush();
            buffer[used++] = text[i];
        }
    }
    void text(const char* text) { bytes(text, std::strlen(text)); }
    void textOrNull(const char* value) { text(value[0] != '\0' ? value : "NULL"); }
    void decimal(int64_t value)
    {
        char digits[24];
        size_t count = 0;
        const bool negative = value < 0;
        // Negated as unsigned, since the smallest int64_t has no positive counterpart in its own
        // type. The digits come out last first and are then written backwards.
        uint64_t rest = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (negative)
            text("-");
        while (count > 0)
            bytes(&digits[--count], 1);
    }
    void padded(int64_t value, int width)
    {
        // Writes one zero for each power of ten that the value doesn't reach: 7 with width 2 is
        // below 10 and gives "07", while 12 gives "12". Meant for values of 0 and above, as a sign
        // would come after the zeros.
        for (int64_t limit = 10; width > 1; --width, limit *= 10) {
            if (value < limit)
                text("0");
        }
        decimal(value);
    }
    void hex(uint64_t value)
    {
        static const char kDigits[] = "0123456789abcdef";
        char digits[19] = "0x";
        // Takes the highest four bits first (shift 60, then 56, down to 0), so the result has 16
        // digits whatever the value.
        for (int i = 0; i < 16; ++i)
            digits[2 + i] = kDigits[(value >> (60 - 4 * i)) & 15];
        bytes(digits, 18);
    }
};

// Null for a signal without a case; writeException() then prints its number.
const char* signalName(int signal)
{
    switch (signal) {
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGTRAP:
        return "SIGTRAP";
    default:
        return nullptr;
    }
}

const char* codeName(int signal, int code)
{
    static const char* const kIll[] = { "ILL_NOOP", "ILL_ILLOPC", "ILL_ILLOPN", "ILL_ILLADR", "ILL_ILLTRP",
        "ILL_PRVOPC", "ILL_PRVREG", "ILL_COPROC", "ILL_BADSTK" };
    static const char* const kFpe[] = { "FPE_NOOP", "FPE_INTDIV", "FPE_INTOVF", "FPE_FLTDIV", "FPE_FLTOVF",
        "FPE_FLTUND", "FPE_FLTRES", "FPE_FLTINV", "FPE_FLTSUB" };
    static const char* const kSegv[] = { "SEGV_NOOP", "SEGV_MAPERR", "SEGV_ACCERR" };
    static const char* const kBus[] = { "BUS_NOOP", "BUS_ADRALN", "BUS_ADRERR", "BUS_OBJERR" };
    static const char* const kTrap[] = { "TRAP_NOOP", "TRAP_BRKPT", "TRAP_TRACE" };
    if (code == SI_USER)
        return "SI_USER";
    // Has to come before the test for negative codes, as SI_TKILL is negative; raise() and abort()
    // arrive with it.
    if (code == SI_TKILL)
        return "SI_TKILL";
    if (code < 0)
        return nullptr;
    // The tables are indexed by si_code itself. Code 0 is SI_USER and was handled above, so entry
    // 0 just keeps the index equal to the code. A code past the table, such as SI_KERNEL (128),
    // gives null and is printed as "#128".
    const auto pick = [code](const char* const* names, int count) { return code < count ? names[code] : nullptr; };
    switch (signal) {
    case SIGILL:
        return pick(kIll, 9);
    case SIGFPE:
        return pick(kFpe, 9);
    case SIGSEGV:
        return pick(kSegv, 3);
    case SIGBUS:
        return pick(kBus, 4);
    case SIGTRAP:
        return pick(kTrap, 3);
    default:
        return nullptr;
    }
}

void writeHeader(Writer& out)
{
    out.text("Process:         ");
    out.textOrNull(gState.processName);
    out.text("[");
    out.decimal(gState.pid);
    out.text("]\nPath:            ");
    out.textOrNull(gState.executablePath);
    out.text("\nIdentifier:      ");
    out.textOrNull(gState.identifier);
    out.text("\nVersion:         ");
    out.textOrNull(gState.version);
#if defined(__x86_64__)
    out.text("\nCode type:       X86-64 (Native)");
#elif defined(__aarch64__)
    out.text("\nCode type:       arm64 (Native)");
#else
    out.text("\nCode type:       unknown (Native)");
#endif
    out.text("\nParent process:  ");
    out.textOrNull(gState.parentName);
    out.text("[");
    out.decimal(gState.parentPid);
    out.text("]\n\n");

    // UTC: the local offset would need the time-zone database, which is not safe to read here.
    const time_t now = ::time(nullptr);
    // The calendar date is worked out by hand because gmtime() and its relatives are not
    // async-signal-safe.
    int64_t days = now / 86400;
    const int64_t second = now % 86400;
    // Counts from 1 March of year 0 instead of 1 January 1970. With years that begin in March, the
    // leap day is the last day of its year and needs no special case.
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. Day 19782 gives z = 739250, era 5 and doe
    // 8765, so yoe = (8765 - 6) / 365 = 23 and doy = 8765 - (8395 + 5) = 365.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0. With doy 365, mp = 1827 / 153 = 11, day = 365 - 337 + 1 = 29
    // and month = 2.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the extra 1: 23 + 2000 + 1
    // = 2024, so day 19782 is 2024-02-29.
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out.text("Date/Time: ");
    out.decimal(year);
    out.text("-");
    out.padded(month, 2);
    out.text("-");
    out.padded(day, 2);
    out.text(" ");
    out.padded(second / 3600, 2);
    out.text(":");
    out.padded(second / 60 % 60, 2);
    out.text(":");
    out.padded(second % 60, 2);
    out.text(" +0000\nOS Version: ");
    out.text(gState.osVersion);
    out.text("\n\n");
}

void writeException(Writer& out, int signal, const siginfo_t* info)
{
    out.text("Exception type: ");
    const char* name = signalName(signal);
    if (name != nullptr) {
        out.text(name);
    } else {
        out.text("#");
        out.decimal(signal);
    }
    out.text("\nException Codes: ");
    const char* code = info != nullptr ? codeName(signal, info->si_code) : nullptr;
    if (code != nullptr) {
        out.text(code);
    } else {
        out.text("#");
        out.decimal(info != nullptr ? info->si_code : 0);
    }
    out.text(" at ");
    // Read this address for faults only: in a sent signal, such as the one from abort(), Linux
    // keeps the sender's ids in the same bytes of siginfo_t.
    out.hex(info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0);
    out.text("\n\n");
}

void writeRegisters(Writer& out, const void* context)
{
    out.text("Crashed thread registers:\n");
#if defined(__x86_64__)
    // The order here is the order in the report; the REG_ values are positions in gregs.
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = { { "rip", REG_RIP }, { "rbp", REG_RBP }, { "rsp", REG_RSP }, { "rax", REG_RAX },
        { "rbx", REG_RBX }, { "rcx", REG_RCX }, { "rdx", REG_RDX }, { "rsi", REG_RSI }, { "rdi", REG_RDI },
        { "r8", REG_R8 }, { "r9", REG_R9 }, { "r10", REG_R10 }, { "r11", REG_R11 }, { "r12", REG_R12 },
        { "r13", REG_R13 }, { "r14", REG_R14 }, { "r15", REG_R15 }, { "rflags", REG_EFL }, { "cr2", REG_CR2 },
        { "err", REG_ERR }, { "trapno", REG_TRAPNO } };
    const auto* ucontext = static_cast<const ucontext_t*>(context);
    for (const auto& reg : kRegisters) {
        out.text(reg.name);
        out.text(": ");
        // Without a context each register shows this marker, so the section keeps its shape.
        out.hex(ucontext != nullptr ? static_cast<uint64_t>(ucontext->uc_mcontext.gregs[reg.index]) : 0xdeadbeef);
        out.text("\n");
    }
#else
    (void)context;
    out.text("(not available on this architecture)\n");
#endif
}

// The crashing thread's frames; the unwinder was loaded at set-up, so backtrace() allocates nothing here.
void writeBacktrace(Writer& out)
{
    out.text("\nThread ");
    out.decimal(static_cast<int64_t>(::syscall(SYS_gettid)));
    out.text(" Crashed:\n");
    // backtrace_symbols_fd() writes to the descriptor directly. Without this flush the frames
    // would land in the file ahead of the heading and whatever else is still buffered.
    out.flush();
    // The innermost frames are those of the reporting code itself; the crashed function comes
    // after them. A deeper stack is cut at 128 frames.
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, out.fd);
}

// The other threads by id and name, read from /proc with raw directory reads.
void writeThreads(Writer& out)
{
    out.text("\nThreads:\n");
    // opendir() allocates its stream, so the folder is opened as a plain descriptor and read with
    // the system call.
    const int directory = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        out.text("error: /proc/self/task.\n");
        return;
    }
    const int64_t self = static_cast<int64_t>(::syscall(SYS_gettid));
    // Aligned for the 64-bit fields at the head of each directory record, which are read in place.
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, directory, entries, sizeof(entries));
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            // Advanced before any continue; otherwise a skipped entry would be looked at again
            // without end.
            at += entry->d_reclen;
            // Passes over "." and "..", as thread folders are named by number.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            char path[64] = "/proc/self/task/";
            size_t length = std::strlen(path);
            // Stops 6 bytes short of the end to leave room for "/comm" and its zero. For thread
            // 1234 the prefix fills 16 bytes, the id takes it to 20, and "/comm" goes there.
            for (size_t i = 0; entry->d_name[i] != '\0' && length < sizeof(path) - 6; ++i)
                path[length++] = entry->d_name[i];
            std::memcpy(path + length, "/comm", 6);
            char name[64] = {};
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            // A thread that ended since the listing gives -1 here and is still listed, with an
            // empty name.
            ssize_t nameLength = fd >= 0 ? ::read(fd, name, sizeof(name) - 1) : -1;
            if (fd >= 0)
                ::close(fd);
            while (nameLength > 0 && name[nameLength - 1] == '\n')
                --nameLength;
            out.text("Thread ");
            out.text(entry->d_name);
            out.text(": ");
            out.bytes(name, nameLength > 0 ? static_cast<size_t>(nameLength) : 0);
            bool crashed = true;
            int64_t id = 0;
            for (const char* c = entry->d_name; *c != '\0'; ++c)
                id = id * 10 + (*c - '0');
            crashed = id == self;
            out.text(crashed ? " (crashed)\n" : "\n");
        }
    }
    ::close(directory);
}

// The executable mappings of /proc/self/maps: address range and path of every loaded image.
void writeImages(Writer& out)
{
    out.text("\nBinary Images:\n");
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.text("error: /proc/self/maps.\n");
        return;
    }
    char chunk[4096];
    char line[1024];
    // Lives outside the read loop, so that a line split between two chunks is put together again
    // before emit() sees it.
    size_t lineLength = 0;
    const auto emit = [&out](const char* text, size_t length) {
        // "start-end perms offset dev inode path": keep executable mappings that have a path.
        const char* perms = static_cast<const char*>(std::memchr(text, ' ', length));
        // perms points at the blank before the permissions, so perms[3] is the execute flag. In
        // "7f00-7f10 r-xp 0 08:01 42 /lib/x.so" the blank is at 9 and the x at 12, and the output
        // is "7f00-7f10 /lib/x.so". The length test keeps perms[3] inside the line, which has no
        // terminating zero.
        if (perms == nullptr || static_cast<size_t>(perms - text) + 4 >= length || perms[3] != 'x')
            return;
        const char* path = static_cast<const char*>(std::memchr(text, '/', length));
        // Drops anonymous mappings and bracketed ones such as [vdso], which have no slash.
        if (path == nullptr)
            return;
        out.bytes(text, static_cast<size_t>(perms - text));
        out.text(" ");
        out.bytes(path, length - static_cast<size_t>(path - text));
        out.text("\n");
    };
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] == '\n') {
                emit(line, lineLength);
                lineLength = 0;
            } else if (lineLength < sizeof(line)) {
                // Bytes past the 1024th of a line are dropped up to its line break, so an overlong
                // path is cut and the next line still starts cleanly.
                line[lineLength++] = chunk[i];
            }
        }
    }
    ::close(fd);
}

void writeLog(Writer& out)
{
    out.text("\nLog:\n");
    const uint64_t count = gLogLineCount.load(std::memory_order_acquire);
    // Starts at the oldest line still in the ring: with 130 lines written it runs from 2 to 129,
    // with 5 written from 0 to 4.
    const uint64_t first = count > kLogLineCount ? count - kLogLineCount : 0;
    for (uint64_t i = first; i < count; ++i) {
        const char* line = gLogLines[i % kLogLineCount];
        // Bounded by the slot size, because a slot being rewritten at this moment may lack its
        // zero.
        out.bytes(line, ::strnlen(line, kLogLineSize));
        out.text("\n");
    }
}

void crashHandler(int signal, siginfo_t* info, void* context)
{
    // A fault while reporting, or a second thread crashing, ends the process with the default action.
    if (gState.entered.exchange(1) == 0 && gState.fd >= 0) {
        // The sections run from the simplest data to those that read /proc and the log. What was
        // flushed before a second fault stays in the ".part" file, which is then not renamed.
        Writer out { gState.fd, {}, 0 };
        writeHeader(out);
        writeException(out, signal, info);
        writeRegisters(out, context);
        writeBacktrace(out);
        writeThreads(out);
        writeImages(out);
        writeLog(out);
        // Sends the last partial buffer; it has to come before fsync() and close().
        out.flush();
        ::fsync(gState.fd);
        ::close(gState.fd);
        gState.fd = -1;
        ::rename(gState.partPath, gState.reportPath);
    }
    // Restores the default action before the signal comes again, or it would only lead back into
    // this handler. The signal is blocked while its handler runs, so one raised here stays pending
    // and ends the process on return.
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // A fault repeats when the handler returns; a sent signal (abort, kill) must be sent again.
    if (info == nullptr || info->si_code <= 0)
        ::raise(signal);
}

// An empty report file belongs to a process that is running or ended without crashing.
void removeStaleParts(const std::string& folder)
{
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return;
    while (const struct dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        // 11 is the length of "crash-" plus ".part"; anything shorter can't hold both.
        if (name.rfind("crash-", 0) != 0 || name.size() < 11 || name.substr(name.size() - 5) != ".part")
            continue;
        // Reads the digits after "crash-" and stops at the dot: "crash-812.part" gives 812.
        const long pid = std::strtol(name.c_str() + 6, nullptr, 10);
        // Signal 0 sends nothing and just tests for the process. Any error but ESRCH, such as
        // EPERM for another user's process, still means that it exists, so its file stays. A name
        // without a usable id falls through and is removed.
        if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
            continue;
        ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(directory);
}

// Runs at a normal exit, where the file is still empty. Death by a signal doesn't run atexit
// functions, so a report in progress isn't deleted this way.
void removeOwnPart()
{
    ::unlink(gState.partPath);
}

bool makeFolder(const std::string& path)
{
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 skips a leading slash: "/a/b" creates "/a" first, then find()
        // returns npos and the whole path is created, which ends the loop. Folders that exist
        // already are accepted.
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

NSmartPtr<NString> NCrashReporter::reportsFolder()
{
    NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
    // Without a logs directory there is no default folder, and callers get null.
    NSmartPtr<NString> base = directories ? directories->logsDirectory() : nullptr;
    if (!base)
        return nullptr;
    return NString::stringWithStdString(base->stdString() + "/zevolan");
}

NResult NCrashReporter::install(const NString* folder, const char* identifier, const char* version)
{
    // Set only at the very end, so a call that failed can be made again. After a success, further
    // calls return at once and ignore their arguments.
    static bool installed = false;
    if (installed)
        return NResult();
    NSmartPtr<NString> chosen = folder != nullptr ? NSmartPtr<NString>(const_cast<NString*>(folder)) : reportsFolder();
    if (!chosen)
        return NResult(kNResultFail);
    const std::string path = chosen->stdString();
    if (!makeFolder(path)) {
        NLog("NCrashReporter", nullptr, kNLogWarn, "cannot create the crash report folder %s", path.c_str());
        return NResult(kNResultFail);
    }
    removeStaleParts(path);

    gState.pid = ::getpid();
    gState.parentPid = ::getppid();
    // The start time first, so that the names sort oldest first.
    copyText(gState.partPath, kPathSize, path + "/crash-" + std::to_string(gState.pid) + ".part");
    // The final name is built now, since the handler can't format a std::string; the time in it is
    // therefore that of set-up and not of the crash.
    copyText(gState.reportPath, kPathSize,
        path + "/crash-" + std::to_string(::time(nullptr)) + "-" + std::to_string(gState.pid) + ".txt");
    // O_TRUNC also empties a file left by an earlier process with the same id, which
    // removeStaleParts() keeps because that id is alive now. O_CLOEXEC keeps the descriptor out of
    // programs started by this process.
    gState.fd = ::open(gState.partPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (gState.fd < 0) {
        NLog("NCrashReporter", nullptr, kNLogWarn, "cannot open the crash report file %s", gState.partPath);
        return NResult(kNResultFail);
    }
    std::atexit(removeOwnPart);

    char executable[kPathSize] = {};
    // readlink() doesn't terminate its result, hence the spare byte. On failure the text stays
    // empty and the report shows NULL.
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length > 0)
        executable[length] = '\0';
    copyText(gState.executablePath, kPathSize, executable);
    copyText(gState.processName, kTextSize, firstLineOfFile("/proc/self/comm"));
    // Read at set-up, as the parent may have ended by the time of a crash.
    copyText(
        gState.parentName, kTextSize, firstLineOfFile(("/proc/" + std::to_string(gState.parentPid) + "/comm").c_str()));
    copyText(gState.identifier, kTextSize, identifier != nullptr ? identifier : "");
    copyText(gState.version, kTextSize, version != nullptr ? version : "");
    copyText(gState.osVersion, kTextSize, osVersionText());

    // The first backtrace() loads the unwinder, which allocates: do it here, not in the handler.
    void* frames[4];
    (void)::backtrace(frames, 4);

    // The log mirror is optional: without a logger the report simply has an empty log section.
    NSmartPtr<NLogger> logger = NLogger::shared();
    if (logger)
        (void)logger->addOutput(nMake<NLoggerOutputCrashMirror>());

    // Lets the handler run when the normal stack is exhausted, where it would otherwise have no
    // room for its own frames. The setting applies to the calling thread alone.
    stack_t stack {};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof(gAltStack);
    if (::sigaltstack(&stack, nullptr) != 0) {
        NLog("NCrashReporter", nullptr, kNLogWarn, "sigaltstack failed with: %s (%d).", std::strerror(errno), errno);
        return NResult(kNResultFail);
    }
    for (int signal : kFatalSignals) {
        struct sigaction action { };
        action.sa_sigaction = crashHandler;
        // SA_SIGINFO passes the fault details and the register context; SA_ONSTACK selects the
        // alternate stack set above.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (::sigaction(signal, &action, nullptr) != 0) {
            NLog("NCrashReporter", nullptr, kNLogWarn, "signal handler setup for %s failed with: %s (%d).",
                signalName(signal), std::strerror(errno), errno);
            return NResult(kNResultFail);
        }
    }
    installed = true;
    return NResult();
}

// Gives full paths, oldest first. A missing or unreadable folder yields an empty array rather than
// null, and the files themselves are left untouched.
NSmartPtr<NArray> NCrashReporter::pendingReports(const NString* folder)
{
    NSmartPtr<NMutableArray> reports = NMutableArray::array();
    NSmartPtr<NString> chosen = folder != nullptr ? NSmartPtr<NString>(const_cast<NString*>(folder)) : reportsFolder();
    if (!chosen)
        return reports;
    const std::string path = chosen->stdString();
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr)
        return reports;
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        // "crash-" and ".txt" make 10 characters, so at least one more must stand between them.
        if (name.rfind("crash-", 0) == 0 && name.size() > 10 && name.substr(name.size() - 4) == ".txt")
            names.push_back(name);
    }
    ::closedir(directory);
    // readdir() returns names in no useful order. Sorting them as text follows the start times as
    // long as these have the same number of digits.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        reports->addObject(NString::stringWithStdString(path + "/" + name));
    return reports;
}
