#include "rdp/portability/Handles.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <shared_mutex>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "rdp/portability/Threads.h"

namespace {

struct EventObject : HandleObject {
    int descriptor;
    bool wrapsDescriptor;
    bool manualReset;
};

// Semaphores and mutexes: a semaphore-mode eventfd whose counter is the count.
struct SemaphoreObject : HandleObject {
    int descriptor;
};

// A lock word (0 free, 1 held, 2 held with waiters) taken without the kernel when free; the descriptor only wakes
// waiters, so a free mutex costs no system call and a timed wait still polls on the monotonic clock.
struct MutexObject : HandleObject {
    int descriptor;
    int32_t state;
    uint64_t owner; // atomic: set by the waiter that took it, checked by the releaser
};

struct FileDescriptorObject : HandleObject {
    int descriptor;
};

// Guarded by its own mutex: two sessions may create and close handles at the same time.
std::shared_mutex& tableMutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

std::unordered_map<HANDLE, uint32_t>& table()
{
    static auto* handles = new std::unordered_map<HANDLE, uint32_t>(64);
    return *handles;
}

uint64_t monotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ULL + uint64_t(now.tv_nsec);
}

bool takeCount(int descriptor)
{
    uint64_t value;
    return read(descriptor, &value, sizeof value) == sizeof value;
}

bool addCount(int descriptor, uint64_t count)
{
    for (;;) {
        if (write(descriptor, &count, sizeof count) == sizeof count)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// What a wait polls for one handle and what it takes when the handle is ready.
struct Waitable {
    HANDLE handle = nullptr;
    uint32_t kind = 0;
    int descriptor = -1;
    bool consumes = false; // a semaphore count, a mutex or an auto-reset signal is taken by the wait
};

bool waitableOf(HANDLE handle, Waitable& waitable)
{
    waitable.handle = handle;
    waitable.kind = handleKind(handle);
    switch (waitable.kind) {
    case kHandleEvent: {
        auto* event = static_cast<EventObject*>(handle);
        waitable.descriptor = event->descriptor;
        waitable.consumes = !event->manualReset && !event->wrapsDescriptor;
        return true;
    }
    case kHandleSemaphore:
        waitable.descriptor = static_cast<SemaphoreObject*>(handle)->descriptor;
        waitable.consumes = true;
        return true;
    case kHandleThread:
        waitable.descriptor = static_cast<ThreadObject*>(handle)->exitDescriptor;
        return true;
    case kHandleFileDescriptor:
        waitable.descriptor = static_cast<FileDescriptorObject*>(handle)->descriptor;
        return true;
    default:
        return false;
    }
}

// Takes what a ready handle gives; false when another waiter was quicker.
bool acquire(const Waitable& waitable)
{
    if (waitable.kind == kHandleThread)
        return joinEndedThread(static_cast<ThreadObject*>(waitable.handle));
    if (!waitable.consumes)
        return true;
    return takeCount(waitable.descriptor);
}

// Gives back what acquire took, when a wait-all cannot have every handle at once.
void giveBack(const Waitable& waitable)
{
    if (waitable.consumes)
        addCount(waitable.descriptor, 1);
}

// Polls until one descriptor is readable or the deadline passes: 1 ready, 0 time-out, -1 failure.
int pollUntil(std::vector<pollfd>& descriptors, uint32_t milliseconds, uint64_t deadline)
{
    for (;;) {
        timespec interval {};
        timespec* timeout = nullptr;
        if (milliseconds != INFINITE) {
            uint64_t now = monotonicNanoseconds();
            uint64_t left = now < deadline ? deadline - now : 0;
            interval.tv_sec = time_t(left / 1000000000ULL);
            interval.tv_nsec = long(left % 1000000000ULL);
            timeout = &interval;
        }
        int ready = ppoll(descriptors.data(), descriptors.size(), timeout, nullptr);
        if (ready > 0) {
            for (const pollfd& entry : descriptors)
                if (entry.revents & (POLLNVAL | POLLERR))
                    return -1;
            return 1;
        }
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

uint32_t waitAny(const std::vector<Waitable>& waitables, uint32_t milliseconds)
{
    uint64_t deadline = monotonicNanoseconds() + uint64_t(milliseconds) * 1000000ULL;
    std::vector<pollfd> descriptors;
    for (const Waitable& waitable : waitables)
        descriptors.push_back({ waitable.descriptor, POLLIN, 0 });
    for (;;) {
        int ready = pollUntil(descriptors, milliseconds, deadline);
        if (ready < 0)
            return WAIT_FAILED;
        if (ready == 0)
            return WAIT_TIMEOUT;
        for (size_t i = 0; i < waitables.size(); ++i)
            if ((descriptors[i].revents & POLLIN) && acquire(waitables[i]))
                return WAIT_OBJECT_0 + uint32_t(i);
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
    }
}

uint32_t lockMutex(MutexObject* mutex, uint32_t milliseconds)
{
    int32_t expected = 0;
    bool taken = __atomic_compare_exchange_n(&mutex->state, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    if (!taken && milliseconds != 0) {
        uint64_t deadline = monotonicNanoseconds() + uint64_t(milliseconds) * 1000000ULL;
        std::vector<pollfd> descriptor { { mutex->descriptor, POLLIN, 0 } };
        while (!(taken = __atomic_exchange_n(&mutex->state, 2, __ATOMIC_ACQUIRE) == 0)) {
            int ready = pollUntil(descriptor, milliseconds, deadline);
            if (ready < 0)
                return WAIT_FAILED;
            if (ready == 0)
                break;
            takeCount(mutex->descriptor); // a wake-up; another waiter may have taken it first
        }
    }
    if (!taken)
        return WAIT_TIMEOUT;
    __atomic_store_n(&mutex->owner, currentThreadId(), __ATOMIC_RELAXED);
    return WAIT_OBJECT_0;
}

uint32_t waitAll(const std::vector<Waitable>& waitables, uint32_t milliseconds)
{
    uint64_t deadline = monotonicNanoseconds() + uint64_t(milliseconds) * 1000000ULL;
    for (;;) {
        // Wait for the handles that are not ready yet; a ready manual handle would make poll return at once.
        std::vector<pollfd> all;
        for (const Waitable& waitable : waitables)
            all.push_back({ waitable.descriptor, POLLIN, 0 });
        if (poll(all.data(), all.size(), 0) < 0)
            return WAIT_FAILED;
        std::vector<pollfd> waiting;
        for (const pollfd& entry : all) {
            if (entry.revents & (POLLNVAL | POLLERR))
                return WAIT_FAILED;
            if (!(entry.revents & POLLIN))
                waiting.push_back({ entry.fd, POLLIN, 0 });
        }
        if (waiting.empty()) {
            size_t taken = 0;
            while (taken < waitables.size() && acquire(waitables[taken]))
                ++taken;
            if (taken == waitables.size())
                return WAIT_OBJECT_0;
            while (taken > 0)
                giveBack(waitables[--taken]);
            if (milliseconds == 0)
                return WAIT_TIMEOUT;
            sched_yield();
            if (milliseconds != INFINITE && monotonicNanoseconds() >= deadline)
                return WAIT_TIMEOUT;
            continue;
        }
        int ready = pollUntil(waiting, milliseconds, deadline);
        if (ready < 0)
            return WAIT_FAILED;
        if (ready == 0)
            return WAIT_TIMEOUT;
    }
}

int newEventDescriptor(unsigned initial, int flags)
{
    return eventfd(initial, EFD_NONBLOCK | EFD_CLOEXEC | flags);
}

} // namespace

void registerHandle(HandleObject* object)
{
    std::lock_guard lock(tableMutex());
    table()[object] = object->kind;
}

uint32_t handleKind(HANDLE handle)
{
    if (!handle)
        return 0;
    std::shared_lock lock(tableMutex());
    auto found = table().find(handle);
    return found == table().end() ? 0 : found->second;
}

void unregisterHandle(HANDLE handle)
{
    std::lock_guard lock(tableMutex());
    table().erase(handle);
}

uint32_t registeredHandleCount()
{
    std::shared_lock lock(tableMutex());
    return uint32_t(table().size());
}

uint64_t monotonicMilliseconds()
{
    return monotonicNanoseconds() / 1000000ULL;
}

HANDLE CreateEventW(void*, bool manualReset, bool initialState, const char16_t*)
{
    int descriptor = newEventDescriptor(initialState ? 1 : 0, 0);
    if (descriptor < 0) {
        std::fprintf(stderr, "CreateEventW: failed to create event\n");
        return nullptr;
    }
    auto* event = new EventObject { { kHandleEvent }, descriptor, false, manualReset };
    registerHandle(event);
    return event;
}

HANDLE CreateFileDescriptorEventW(void*, bool manualReset, bool, int descriptor)
{
    auto* event = new EventObject { { kHandleEvent }, descriptor, true, manualReset };
    registerHandle(event);
    return event;
}

int getEventFileDescriptor(HANDLE handle)
{
    if (handleKind(handle) != kHandleEvent)
        return -1;
    return static_cast<EventObject*>(handle)->descriptor;
}

bool setEvent(HANDLE handle)
{
    if (handleKind(handle) != kHandleEvent)
        return false;
    auto* event = static_cast<EventObject*>(handle);
    if (event->wrapsDescriptor)
        return false;
    // The counter only says "signalled"; one more set of a signalled event changes nothing a waiter sees.
    return addCount(event->descriptor, 1);
}

bool resetEvent(HANDLE handle)
{
    if (handleKind(handle) != kHandleEvent)
        return false;
    auto* event = static_cast<EventObject*>(handle);
    if (event->wrapsDescriptor)
        return false;
    return takeCount(event->descriptor);
}

HANDLE CreateSemaphoreW(void*, int32_t initialCount, int32_t, const char16_t*)
{
    int descriptor = newEventDescriptor(initialCount > 0 ? unsigned(initialCount) : 0, EFD_SEMAPHORE);
    if (descriptor < 0) {
        std::fprintf(stderr, "CreateSemaphoreW: failed to create semaphore\n");
        return nullptr;
    }
    auto* semaphore = new SemaphoreObject { { kHandleSemaphore }, descriptor };
    registerHandle(semaphore);
    return semaphore;
}

bool releaseSemaphore(HANDLE handle, int32_t count, int32_t*)
{
    if (handleKind(handle) != kHandleSemaphore)
        return false;
    if (count < 1)
        return true;
    return addCount(static_cast<SemaphoreObject*>(handle)->descriptor, uint64_t(count));
}

HANDLE createMutex(void*, bool, const char16_t*)
{
    int descriptor = newEventDescriptor(0, EFD_SEMAPHORE);
    if (descriptor < 0)
        return nullptr;
    auto* mutex = new MutexObject { { kHandleMutex }, descriptor, 0, 0 };
    registerHandle(mutex);
    return mutex;
}

bool releaseMutex(HANDLE handle)
{
    if (handleKind(handle) != kHandleMutex)
        return false;
    auto* mutex = static_cast<MutexObject*>(handle);
    uint64_t self = currentThreadId();
    if (!__atomic_compare_exchange_n(&mutex->owner, &self, 0, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        return false;
    if (__atomic_exchange_n(&mutex->state, 0, __ATOMIC_RELEASE) == 2)
        return addCount(mutex->descriptor, 1);
    return true;
}

HANDLE createFileDescriptorHandle(int descriptor)
{
    auto* object = new FileDescriptorObject { { kHandleFileDescriptor }, descriptor };
    registerHandle(object);
    return object;
}

bool readFileDescriptorHandle(HANDLE handle, void* buffer, uint32_t size, uint32_t* count)
{
    if (handleKind(handle) != kHandleFileDescriptor)
        return false;
    ssize_t done = read(static_cast<FileDescriptorObject*>(handle)->descriptor, buffer, size);
    if (done < 0)
        return false;
    if (count)
        *count = uint32_t(done);
    return true;
}

bool writeFileDescriptorHandle(HANDLE handle, const void* buffer, uint32_t size, uint32_t* count)
{
    if (handleKind(handle) != kHandleFileDescriptor)
        return false;
    ssize_t done = write(static_cast<FileDescriptorObject*>(handle)->descriptor, buffer, size);
    if (done < 0)
        return false;
    if (count)
        *count = uint32_t(done);
    return true;
}

uint32_t WaitForSingleObject(HANDLE handle, uint32_t milliseconds)
{
    if (handleKind(handle) == kHandleMutex)
        return lockMutex(static_cast<MutexObject*>(handle), milliseconds);
    Waitable waitable;
    if (!waitableOf(handle, waitable) || waitable.descriptor < 0)
        return WAIT_FAILED;
    return waitAny({ waitable }, milliseconds);
}

uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* handles, bool waitAllFlag, uint32_t milliseconds)
{
    if (count == 0 || !handles)
        return WAIT_FAILED;
    std::vector<Waitable> waitables(count);
    for (uint32_t i = 0; i < count; ++i)
        if (!waitableOf(handles[i], waitables[i]) || waitables[i].descriptor < 0)
            return WAIT_FAILED;
    return waitAllFlag ? waitAll(waitables, milliseconds) : waitAny(waitables, milliseconds);
}

bool closeHandle(HANDLE handle)
{
    switch (handleKind(handle)) {
    case kHandleThread:
        unregisterHandle(handle);
        freeThreadObject(static_cast<ThreadObject*>(handle));
        return true;
    case kHandleEvent: {
        unregisterHandle(handle);
        auto* event = static_cast<EventObject*>(handle);
        if (!event->wrapsDescriptor)
            close(event->descriptor);
        delete event;
        return true;
    }
    case kHandleMutex:
        unregisterHandle(handle);
        close(static_cast<MutexObject*>(handle)->descriptor);
        delete static_cast<MutexObject*>(handle);
        return true;
    case kHandleSemaphore:
        unregisterHandle(handle);
        close(static_cast<SemaphoreObject*>(handle)->descriptor);
        delete static_cast<SemaphoreObject*>(handle);
        return true;
    case kHandleFileDescriptor: {
        unregisterHandle(handle);
        auto* object = static_cast<FileDescriptorObject*>(handle);
        if (object->descriptor != -1)
            close(object->descriptor);
        delete object;
        return true;
    }
    default:
        return false;
    }
}

bool InitializeCriticalSectionEx(CRITICAL_SECTION* section, uint32_t spinCount, uint32_t flags)
{
    if (flags != 0)
        std::fprintf(stderr, "warning: InitializeCriticalSectionEx Flags unimplemented\n");
    auto* semaphore = new sem_t;
    sem_init(semaphore, 0, 0);
    section->DebugInfo = nullptr;
    section->LockCount = -1;
    section->RecursionCount = 0;
    section->OwningThread = 0;
    section->LockSemaphore = semaphore;
    section->SpinCount = processorCount() >= 2 ? spinCount : 0;
    return true;
}

void initializeCriticalSection(CRITICAL_SECTION* section)
{
    InitializeCriticalSectionEx(section, 0, 0);
}

bool initializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, uint32_t spinCount)
{
    return InitializeCriticalSectionEx(section, spinCount, 0);
}

uint32_t setCriticalSectionSpinCount(CRITICAL_SECTION* section, uint32_t spinCount)
{
    uint32_t previous = section->SpinCount;
    section->SpinCount = processorCount() >= 2 ? spinCount : 0;
    return previous;
}

namespace {

void becomeOwner(CRITICAL_SECTION* section)
{
    section->RecursionCount = 1;
    __atomic_store_n(&section->OwningThread, currentThreadId(), __ATOMIC_RELAXED);
}

bool tryFree(CRITICAL_SECTION* section)
{
    int32_t expected = -1;
    return __atomic_compare_exchange_n(&section->LockCount, &expected, 0, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

bool ownedByCaller(CRITICAL_SECTION* section)
{
    return __atomic_load_n(&section->OwningThread, __ATOMIC_RELAXED) == currentThreadId();
}

} // namespace

void enterCriticalSection(CRITICAL_SECTION* section)
{
    if (section->SpinCount > 0) {
        if (tryEnterCriticalSection(section))
            return;
        for (uint32_t spin = 0; spin < section->SpinCount; ++spin) {
            if (__atomic_load_n(&section->LockCount, __ATOMIC_RELAXED) > 0)
                break; // others are queued: spinning would only steal from them
            if (tryFree(section)) {
                becomeOwner(section);
                return;
            }
            if (sched_yield() != 0)
                usleep(1);
        }
    }
    if (__atomic_add_fetch(&section->LockCount, 1, __ATOMIC_ACQUIRE) != 0) {
        if (ownedByCaller(section)) {
            section->RecursionCount++;
            return;
        }
        auto* semaphore = static_cast<sem_t*>(section->LockSemaphore);
        while (sem_wait(semaphore) != 0 && errno == EINTR) { }
    }
    becomeOwner(section);
}

bool tryEnterCriticalSection(CRITICAL_SECTION* section)
{
    if (tryFree(section)) {
        becomeOwner(section);
        return true;
    }
    if (ownedByCaller(section)) {
        section->RecursionCount++;
        __atomic_add_fetch(&section->LockCount, 1, __ATOMIC_RELAXED);
        return true;
    }
    return false;
}

void leaveCriticalSection(CRITICAL_SECTION* section)
{
    if (--section->RecursionCount > 0) {
        __atomic_sub_fetch(&section->LockCount, 1, __ATOMIC_RELAXED);
        return;
    }
    __atomic_store_n(&section->OwningThread, 0, __ATOMIC_RELAXED);
    if (__atomic_sub_fetch(&section->LockCount, 1, __ATOMIC_RELEASE) >= 0)
        sem_post(static_cast<sem_t*>(section->LockSemaphore));
}

void deleteCriticalSection(CRITICAL_SECTION* section)
{
    section->LockCount = -1;
    section->RecursionCount = 0;
    section->OwningThread = 0;
    section->SpinCount = 0;
    if (section->LockSemaphore) {
        auto* semaphore = static_cast<sem_t*>(section->LockSemaphore);
        sem_destroy(semaphore);
        delete semaphore;
        section->LockSemaphore = nullptr;
    }
}
