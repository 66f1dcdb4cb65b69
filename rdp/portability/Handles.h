// Windows-style handles on Linux: a process-wide handle table, events and semaphores on eventfd descriptors (so
// that they can be polled together with sockets), mutexes, critical sections and the two waits with millisecond
// time-outs. Waits use poll on the monotonic clock, never select, so any descriptor number works and a change of
// the wall clock cannot stretch a time-out.
#pragma once

#include <cstdint>

using HANDLE = void*;

inline constexpr uint32_t kHandleThread = 1;
inline constexpr uint32_t kHandleEvent = 2;
inline constexpr uint32_t kHandleMutex = 3;
inline constexpr uint32_t kHandleSemaphore = 4;
inline constexpr uint32_t kHandleFileDescriptor = 7;

inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

// Every object a handle points to starts with its kind; the table says whether a handle is known at all.
struct HandleObject {
    uint32_t kind;
};

// The handle table: registration, lookup of a handle's kind (0 for an unknown handle) and removal.
void registerHandle(HandleObject* object);
uint32_t handleKind(HANDLE handle);
void unregisterHandle(HANDLE handle);
// Known handles right now (for tests of the table's growth).
uint32_t registeredHandleCount();

// An event starts signalled when asked. An auto-reset event is cleared by the wait that it releases, so one
// waiter gets each signal. Null when no descriptor can be made.
HANDLE CreateEventW(void* attributes, bool manualReset, bool initialState, const char16_t* name);
// An event over an existing descriptor: signalled while the descriptor is readable; waits never read it.
HANDLE CreateFileDescriptorEventW(void* attributes, bool manualReset, bool initialState, int descriptor);
// The descriptor to poll, -1 for a handle that is not an event.
int getEventFileDescriptor(HANDLE handle);
bool setEvent(HANDLE handle);
// True when the event was signalled and has been cleared; false when it was clear.
bool resetEvent(HANDLE handle);

// The count lives in the descriptor; the maximum is not kept.
HANDLE CreateSemaphoreW(void* attributes, int32_t initialCount, int32_t maximumCount, const char16_t* name);
bool releaseSemaphore(HANDLE handle, int32_t count, int32_t* previousCount);

// A non-recursive mutex, not owned at creation; it is a descriptor too, so its waits honour their time-outs. Only
// the owner may release it.
HANDLE createMutex(void* attributes, bool initialOwner, const char16_t* name);
bool releaseMutex(HANDLE handle);

// A handle over a descriptor (kind 7): read and write call the system, closing closes the descriptor.
HANDLE createFileDescriptorHandle(int descriptor);
bool readFileDescriptorHandle(HANDLE handle, void* buffer, uint32_t size, uint32_t* count);
bool writeFileDescriptorHandle(HANDLE handle, const void* buffer, uint32_t size, uint32_t* count);

// 0 when signalled (consuming one count of a semaphore, clearing an auto-reset event, owning a mutex, joining an
// ended thread), 258 when the time-out passed, 0xFFFFFFFF for an unknown handle or a system failure.
uint32_t WaitForSingleObject(HANDLE handle, uint32_t milliseconds);
// Events, semaphores and threads (a mutex fails here). Wait-any: the index of the first signalled handle in array order. Wait-all:
// 0 once every handle is signalled at the same time, every one consumed together.
uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* handles, bool waitAll, uint32_t milliseconds);
bool closeHandle(HANDLE handle);

// The critical section of the Windows layout: lock count -1 when free, recursion by the owner, a semaphore for
// the queued threads, and an optional spin of yields before sleeping.
struct CRITICAL_SECTION {
    void* DebugInfo;
    int32_t LockCount;
    int32_t RecursionCount;
    uint64_t OwningThread;
    void* LockSemaphore;
    uint32_t SpinCount;
};

bool InitializeCriticalSectionEx(CRITICAL_SECTION* section, uint32_t spinCount, uint32_t flags);
void initializeCriticalSection(CRITICAL_SECTION* section);
bool initializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, uint32_t spinCount);
uint32_t setCriticalSectionSpinCount(CRITICAL_SECTION* section, uint32_t spinCount);
void enterCriticalSection(CRITICAL_SECTION* section);
bool tryEnterCriticalSection(CRITICAL_SECTION* section);
void leaveCriticalSection(CRITICAL_SECTION* section);
void deleteCriticalSection(CRITICAL_SECTION* section);

// Milliseconds of the monotonic clock, for time-outs and elapsed times.
uint64_t monotonicMilliseconds();
