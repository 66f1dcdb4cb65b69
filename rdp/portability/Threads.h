// Thread handles over POSIX threads, thread-local slots, the processor count, the fixed Windows version answer, the
// computer name, and the clocks: FILETIME (100 ns units since 1601) from the wall clock, tick counts and sleeps
// from the monotonic clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "rdp/portability/Handles.h"

using ThreadStartRoutine = uint32_t (*)(void* parameter);

inline constexpr uint32_t CREATE_SUSPENDED = 0x00000004;

// A thread handle (kind 1). The exit descriptor becomes readable when the routine ends (also by exitThread or a
// cancellation), which makes the thread waitable with a time-out and together with other handles.
struct ThreadObject : HandleObject {
    pthread_mutex_t mutex;
    bool started;
    bool joined;
    pthread_t thread;
    size_t stackSize;
    ThreadStartRoutine routine;
    void* parameter;
    uint32_t creationFlags;
    int exitDescriptor;
    uint32_t exitCode;
};

HANDLE createThread(void* attributes, size_t stackSize, ThreadStartRoutine routine, void* parameter,
    uint32_t creationFlags, uint32_t* threadId);
// Starts a thread created suspended; 0.
uint32_t resumeThread(HANDLE handle);
bool terminateThread(HANDLE handle, uint32_t exitCode);
[[noreturn]] void exitThread(uint32_t exitCode);
// The exit code of an ended thread; false while it runs or for another kind of handle.
bool getExitCodeThread(HANDLE handle, uint32_t* exitCode);
// Joins a thread whose exit descriptor is readable (the waits call it); true once joined.
bool joinEndedThread(ThreadObject* thread);
// Releases a thread object for closeHandle: a running thread is detached and frees nothing it uses.
void freeThreadObject(ThreadObject* thread);
uint64_t currentThreadId();
uint32_t currentProcessId();
// The name seen by debuggers; longer names are cut to the 15 characters the kernel keeps.
bool setThreadName(const char* name);

inline constexpr uint32_t TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
uint32_t tlsAlloc();
void* tlsGetValue(uint32_t slot);
bool tlsSetValue(uint32_t slot, void* value);
bool tlsFree(uint32_t slot);

struct SYSTEM_INFO {
    uint16_t wProcessorArchitecture;
    uint16_t wReserved;
    uint32_t dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    uintptr_t dwActiveProcessorMask;
    uint32_t dwNumberOfProcessors;
    uint32_t dwProcessorType;
    uint32_t dwAllocationGranularity;
    uint16_t wProcessorLevel;
    uint16_t wProcessorRevision;
};

// Available processors, else configured ones, else 1.
uint32_t processorCount();
void getSystemInfo(SYSTEM_INFO* info);
void getNativeSystemInfo(SYSTEM_INFO* info);

struct OSVERSIONINFOEXA {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char szCSDVersion[128];
    uint16_t wServicePackMajor;
    uint16_t wServicePackMinor;
    uint16_t wSuiteMask;
    uint8_t wProductType;
    uint8_t wReserved;
};
inline constexpr uint32_t kVersionInfoSize = 148;
inline constexpr uint32_t kVersionInfoExSize = 156;
// Windows 7 SP1 for sizes 148 and 156; false for any other size.
bool getVersionEx(OSVERSIONINFOEXA* info);

// The host name up to its first '.'; the size rule of the Windows call (a short buffer gets the needed size).
bool getComputerName(char* buffer, uint32_t* size);
// Kinds 0 and 4: as getComputerName; 1, 2, 3, 5, 6, 7: the whole host name; others false.
bool getComputerNameEx(int kind, char* buffer, uint32_t* size);
// The wide forms are not provided by the layer: each prints its fixed line on standard error; 0 and 1.
bool GetComputerNameExW(int kind, char16_t* buffer, uint32_t* size);
bool GetVersionExW(void* info);
// Testable core of both: the answer for a given host name.
bool computerNameOf(const char* hostName, bool shortName, char* buffer, uint32_t* size);

// 100 ns units between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
uint64_t fileTimeFromUnixTime(int64_t seconds);
int64_t unixTimeFromFileTime(uint64_t fileTime);
void getSystemTimeAsFileTime(uint64_t* fileTime);
// Milliseconds of the monotonic clock.
uint32_t getTickCount();
uint64_t getTickCount64();
void sleepMilliseconds(uint32_t milliseconds);
uint32_t sleepMillisecondsEx(uint32_t milliseconds, bool alertable);
void sleepMicroseconds(uint64_t microseconds);
