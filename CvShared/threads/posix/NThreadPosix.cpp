#include "CvShared/threads/posix/NThreadPosix.h"

#include <cmath>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "thread handles are kept as 64-bit numbers");

namespace {

// Plain pointer to the running thread's object; the thread body holds a reference meanwhile.
thread_local NThreadPosix* tCurrentThread = nullptr;

// Linux keeps 15 bytes of a thread name.
constexpr size_t kThreadNameBytes = 15;

// Writing to a pipe or socket whose reader went away must give EPIPE, never end the process.
// There is no per-descriptor switch for that here, so the signal is ignored process-wide.
const bool gSigPipeIgnored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

pthread_t handleOf(uint64_t value)
{
    pthread_t handle {};
    std::memcpy(&handle, &value, sizeof handle);
    return handle;
}

uint64_t numberOf(pthread_t handle)
{
    uint64_t value = 0;
    std::memcpy(&value, &handle, sizeof handle);
    return value;
}

const char* errorText(int error, char* buffer, size_t size)
{
    return strerror_r(error, buffer, size);
}

// What the thread body needs, handed over with a reference on each object.
struct Launch {
    NThreadPosix* thread;
    NSelector* selector;
};

} // namespace

NThreadPosix::NThreadPosix(const char* name, bool registered)
    : NThread(name)
    , m_registered(registered)
{
    (void)gSigPipeIgnored;
}

NThreadPosix::~NThreadPosix()
{
    NRecursiveLock lock(m_mutex);
    bool running = m_started && !m_joinedOrDetached;
    lock.unlock();
    if (!running)
        return;
    if (tCurrentThread == this || pthread_equal(pthread_self(), handleOf(m_threadHandle))) {
        m_joinedOrDetached = true;
        pthread_detach(handleOf(m_threadHandle));
    } else {
        NThreadPosix::join();
    }
}

NSmartPtr<NSelector> NThreadPosix::selector() const
{
    NRecursiveLock lock(m_mutex);
    return m_selector;
}

void NThreadPosix::setSelector(NSelector* selector)
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NSelector> old = std::exchange(m_selector, selector);
    lock.unlock();
}

int32_t NThreadPosix::setPriority(int32_t priority)
{
    NRecursiveLock lock(m_mutex);
    m_priority = priority;
    if (!m_started)
        return kNResultOK;
    return applyPriority(priority);
}

// Priority 0 asks for the highest round-robin priority. Any other value asks for normal
// scheduling: Linux has no round-robin priority 0, its normal class is the time-sharing one.
int32_t NThreadPosix::applyPriority(int32_t priority)
{
    int policy = priority == 0 ? SCHED_RR : SCHED_OTHER;
    sched_param parameters {};
    parameters.sched_priority = priority == 0 ? sched_get_priority_max(SCHED_RR) : 0;
    int error = pthread_setschedparam(handleOf(m_threadHandle), policy, &parameters);
    if (error != 0) {
        NLog("ThreadPosix", this, kNLogDebug, "NThread::setPriority %d error %d", priority, error);
        return kNResultFail;
    }
    return kNResultOK;
}

void NThreadPosix::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_started)
        return;
    if (m_registered) {
        if (m_selector)
            m_selector->retainTarget();
        NClassFactory::shared()->registerThread(this);
    }

    auto* launch = new Launch { this, m_selector.get() };
    retain();
    if (launch->selector)
        launch->selector->retain();

    pthread_t handle {};
    int error = pthread_create(&handle, nullptr, &NThreadPosix::body, launch);
    if (error != 0) {
        char buffer[128];
        NLog("ThreadPosix", this, kNLogDebug, "failed to create thread with reason %s",
            errorText(error, buffer, sizeof buffer));
        // A thread that never ran would never unregister: take back what was set up for it.
        if (m_registered) {
            if (m_selector)
                m_selector->releaseTarget();
            NClassFactory::shared()->unregisterThread(this);
        }
        if (launch->selector)
            launch->selector->release();
        delete launch;
        lock.unlock();
        release();
        return;
    }
    m_threadHandle = numberOf(handle);
    m_started = true;
    if (m_priority != 1)
        (void)applyPriority(m_priority);
}

void* NThreadPosix::body(void* argument)
{
    auto* launch = static_cast<Launch*>(argument);
    NSmartPtr<NThreadPosix> thread = NSmartPtr<NThreadPosix>::adopt(launch->thread);
    NSmartPtr<NSelector> selector = NSmartPtr<NSelector>::adopt(launch->selector);
    delete launch;

    tCurrentThread = thread;
    nameCallingThread(thread->name());
    if (selector)
        selector->perform();

    NRecursiveLock lock(thread->m_mutex);
    bool registered = thread->m_registered;
    lock.unlock();
    if (registered && selector)
        selector->releaseTarget();
    runEndHook();
    setFinished(thread);
    thread->detachAtEnd();
    if (registered)
        NClassFactory::shared()->unregisterThread(thread);

    selector = nullptr;
    // The object may go with the last reference; nothing here may find it afterwards.
    tCurrentThread = nullptr;
    thread = nullptr;
    return nullptr;
}

void NThreadPosix::detachAtEnd()
{
    NRecursiveLock lock(m_mutex);
    if (m_joinedOrDetached)
        return; // a joiner reclaims the thread
    m_joinedOrDetached = true;
    pthread_detach(pthread_self());
}

void NThreadPosix::join()
{
    NRecursiveLock lock(m_mutex);
    bool started = m_started;
    bool joinedOrDetached = m_joinedOrDetached;
    if (!started || joinedOrDetached) {
        NLog("ThreadPosix", this, kNLogDebug, "skipping join %d created %d joined", started, joinedOrDetached);
        return;
    }
    m_joinedOrDetached = true;
    m_joiner = numberOf(pthread_self());
    uint64_t handle = m_threadHandle;
    lock.unlock();

    int error = pthread_join(handleOf(handle), nullptr);
    if (error != 0)
        NLog("ThreadPosix", this, kNLogDebug, "join %x error %d", handle, error);
}

void NThreadPosix::setCurrentThreadName(const char* name)
{
    nameCallingThread(name);
}

void NThreadPosix::nameCallingThread(const char* name)
{
    if (name == nullptr)
        return;
    char shortName[kThreadNameBytes + 1] = {};
    size_t length = strnlen(name, kThreadNameBytes);
    // Never cut inside a UTF-8 sequence.
    if (length == kThreadNameBytes && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(shortName, name, length);
    pthread_setname_np(pthread_self(), shortName);
}

NThreadPosix* NThreadPosix::current()
{
    return tCurrentThread;
}

uint64_t NThreadPosix::currentThreadId()
{
    return numberOf(pthread_self());
}

NSmartPtr<NThread> NThread::threadWithSelector(NSelector* selector, const char* name, bool registered)
{
    auto thread = nMake<NThreadPosix>(name, registered);
    thread->setSelector(selector);
    return thread;
}

NSmartPtr<NThread> NThread::currentThread()
{
    return NThreadPosix::current();
}

void NThread::sleepForInterval(double seconds)
{
    if (!(seconds > 0))
        return;
    double whole = std::floor(seconds);
    timespec interval {};
    interval.tv_sec = static_cast<time_t>(whole);
    interval.tv_nsec = static_cast<long>((seconds - whole) * 1'000'000'000.0);
    nanosleep(&interval, nullptr);
}
