#include "rdp/portability/Threads.h"

#include <cerrno>
#include <sched.h>
#include <cstdio>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// Marks the thread ended however its routine leaves: return, exitThread or cancellation all unwind through it.
struct ExitSignal {
    ThreadObject* thread;
    ~ExitSignal()
    {
        uint64_t one = 1;
        while (write(thread->exitDescriptor, &one, sizeof one) < 0 && errno == EINTR) { }
    }
};

void* threadMain(void* argument)
{
    auto* thread = static_cast<ThreadObject*>(argument);
    ExitSignal signal { thread };
    uint32_t code = thread->routine(thread->parameter);
    __atomic_store_n(&thread->exitCode, code, __ATOMIC_RELAXED);
    return reinterpret_cast<void*>(uintptr_t(code));
}

bool startThread(ThreadObject* thread)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    if (thread->stackSize > 0)
        pthread_attr_setstacksize(&attributes, thread->stackSize);
    thread->started = true;
    int result = pthread_create(&thread->thread, &attributes, threadMain, thread);
    pthread_attr_destroy(&attributes);
    if (result != 0)
        thread->started = false;
    return result == 0;
}

} // namespace

HANDLE createThread(
    void*, size_t stackSize, ThreadStartRoutine routine, void* parameter, uint32_t creationFlags, uint32_t*)
{
    if (!routine)
        return nullptr;
    int exitDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (exitDescriptor < 0)
        return nullptr;
    auto* thread = new ThreadObject {};
    thread->kind = kHandleThread;
    pthread_mutex_init(&thread->mutex, nullptr);
    thread->stackSize = stackSize;
    thread->routine = routine;
    thread->parameter = parameter;
    thread->creationFlags = creationFlags;
    thread->exitDescriptor = exitDescriptor;
    if (!(creationFlags & CREATE_SUSPENDED) && !startThread(thread)) {
        close(exitDescriptor);
        pthread_mutex_destroy(&thread->mutex);
        delete thread;
        return nullptr;
    }
    registerHandle(thread);
    return thread;
}

uint32_t resumeThread(HANDLE handle)
{
    if (handleKind(handle) != kHandleThread)
        return 0xFFFFFFFF;
    auto* thread = static_cast<ThreadObject*>(handle);
    pthread_mutex_lock(&thread->mutex);
    if (!thread->started)
        startThread(thread);
    pthread_mutex_unlock(&thread->mutex);
    return 0;
}

bool terminateThread(HANDLE handle, uint32_t)
{
    if (handleKind(handle) != kHandleThread)
        return false;
    auto* thread = static_cast<ThreadObject*>(handle);
    pthread_mutex_lock(&thread->mutex);
    if (thread->started && !thread->joined)
        pthread_cancel(thread->thread);
    pthread_mutex_unlock(&thread->mutex);
    return true;
}

void exitThread(uint32_t exitCode)
{
    pthread_exit(reinterpret_cast<void*>(uintptr_t(exitCode)));
}

bool joinEndedThread(ThreadObject* thread)
{
    pthread_mutex_lock(&thread->mutex);
    if (thread->started && !thread->joined) {
        void* result = nullptr;
        if (pthread_join(thread->thread, &result) == 0) {
            thread->joined = true;
            if (result != PTHREAD_CANCELED)
                __atomic_store_n(&thread->exitCode, uint32_t(reinterpret_cast<uintptr_t>(result)), __ATOMIC_RELAXED);
        }
    }
    bool joined = thread->joined;
    pthread_mutex_unlock(&thread->mutex);
    return joined;
}

bool getExitCodeThread(HANDLE handle, uint32_t* exitCode)
{
    if (handleKind(handle) != kHandleThread || !exitCode)
        return false;
    auto* thread = static_cast<ThreadObject*>(handle);
    if (!joinEndedThread(thread)) {
        *exitCode = 259; // STILL_ACTIVE
        return true;
    }
    *exitCode = __atomic_load_n(&thread->exitCode, __ATOMIC_RELAXED);
    return true;
}

void freeThreadObject(ThreadObject* thread)
{
    pthread_mutex_lock(&thread->mutex);
    bool running = thread->started && !thread->joined;
    pthread_mutex_unlock(&thread->mutex);
    if (running) {
        // The thread still uses its object: let it run on and keep the object (a small, bounded leak beats a
        // use after free).
        pthread_detach(thread->thread);
        return;
    }
    close(thread->exitDescriptor);
    pthread_mutex_destroy(&thread->mutex);
    delete thread;
}

uint64_t currentThreadId()
{
    return uint64_t(pthread_self());
}

uint32_t currentProcessId()
{
    return uint32_t(getpid());
}

bool setThreadName(const char* name)
{
    if (!name)
        return false;
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    return pthread_setname_np(pthread_self(), shortName) == 0;
}

uint32_t tlsAlloc()
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return TLS_OUT_OF_INDEXES;
    return uint32_t(key);
}

void* tlsGetValue(uint32_t slot)
{
    return pthread_getspecific(pthread_key_t(slot));
}

bool tlsSetValue(uint32_t slot, void* value)
{
    return pthread_setspecific(pthread_key_t(slot), value) == 0;
}

bool tlsFree(uint32_t slot)
{
    return pthread_key_delete(pthread_key_t(slot)) == 0;
}

uint32_t processorCount()
{
    // The processors this process may run on: a pool sized for every online processor oversubscribes a process
    // pinned to a few (taskset, cgroups).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return uint32_t(CPU_COUNT(&allowed));
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0)
        count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? uint32_t(count) : 1;
}

void getSystemInfo(SYSTEM_INFO* info)
{
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = 0xFFFF;
    info->dwNumberOfProcessors = processorCount();
}

void getNativeSystemInfo(SYSTEM_INFO* info)
{
    getSystemInfo(info);
}

bool getVersionEx(OSVERSIONINFOEXA* info)
{
    if (!info || (info->dwOSVersionInfoSize != kVersionInfoSize && info->dwOSVersionInfoSize != kVersionInfoExSize))
        return false;
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = 2;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    if (info->dwOSVersionInfoSize == kVersionInfoExSize) {
        info->wServicePackMajor = 1;
        info->wServicePackMinor = 0;
        info->wSuiteMask = 0;
        info->wProductType = 1;
    }
    return true;
}

bool computerNameOf(const char* hostName, bool shortName, char* buffer, uint32_t* size)
{
    if (!size)
        return false;
    size_t length = std::strlen(hostName);
    if (shortName) {
        const char* dot = std::strchr(hostName, '.');
        if (dot)
            length = size_t(dot - hostName);
    }
    if (*size <= length) {
        *size = uint32_t(length + 1);
        return false;
    }
    if (!buffer)
        return false;
    std::memcpy(buffer, hostName, length);
    buffer[length] = '\0';
    return true;
}

namespace {

bool hostName(char (&name)[256])
{
    if (gethostname(name, sizeof name) != 0)
        return false;
    name[sizeof name - 1] = '\0';
    return true;
}

} // namespace

bool getComputerName(char* buffer, uint32_t* size)
{
    char name[256];
    return hostName(name) && computerNameOf(name, true, buffer, size);
}

bool getComputerNameEx(int kind, char* buffer, uint32_t* size)
{
    char name[256];
    if (!hostName(name))
        return false;
    switch (kind) {
    case 0:
    case 4:
        return computerNameOf(name, true, buffer, size);
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
        return computerNameOf(name, false, buffer, size);
    default:
        return false;
    }
}

bool GetComputerNameExW(int, char16_t*, uint32_t*)
{
    std::fprintf(stderr, "GetComputerNameExW unimplemented\n");
    return false;
}

bool GetVersionExW(void*)
{
    std::fprintf(stderr, "GetVersionExW unimplemented\n");
    return true;
}

uint64_t fileTimeFromUnixTime(int64_t seconds)
{
    return uint64_t(seconds * 10000000LL) + kFileTimeUnixEpoch;
}

int64_t unixTimeFromFileTime(uint64_t fileTime)
{
    return (int64_t(fileTime) - int64_t(kFileTimeUnixEpoch)) / 10000000LL;
}

void getSystemTimeAsFileTime(uint64_t* fileTime)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    *fileTime = fileTimeFromUnixTime(now.tv_sec) + uint64_t(now.tv_nsec / 100);
}

uint64_t getTickCount64()
{
    return monotonicMilliseconds();
}

uint32_t getTickCount()
{
    return uint32_t(getTickCount64());
}

void sleepMicroseconds(uint64_t microseconds)
{
    timespec interval { time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000 };
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &interval, &interval) == EINTR) { }
}

void sleepMilliseconds(uint32_t milliseconds)
{
    sleepMicroseconds(uint64_t(milliseconds) * 1000);
}

uint32_t sleepMillisecondsEx(uint32_t milliseconds, bool)
{
    sleepMilliseconds(milliseconds);
    return 1;
}
