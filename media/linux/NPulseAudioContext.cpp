#include "media/linux/NPulseAudioContext.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NSync.h"

namespace {
constexpr char kTag[] = "NPulseAudio";
constexpr double kConnectSeconds = 5.0;
} // namespace

NPulseAudioContext& NPulseAudioContext::shared()
{
    // Never destroyed: streams of objects released at exit may still reach it.
    static auto* context = new NPulseAudioContext();
    return *context;
}

bool NPulseAudioContext::inMainloopThread() const
{
    return m_mainloop != nullptr && pa_threaded_mainloop_in_thread(m_mainloop) != 0;
}

void NPulseAudioContext::lock()
{
    pa_threaded_mainloop_lock(m_mainloop);
}

void NPulseAudioContext::unlock()
{
    pa_threaded_mainloop_unlock(m_mainloop);
}

pa_context* NPulseAudioContext::lockReady()
{
    std::lock_guard<std::mutex> setup(m_setupMutex);
    if (m_mainloop == nullptr) {
        m_mainloop = pa_threaded_mainloop_new();
        if (m_mainloop == nullptr)
            return nullptr;
        pa_threaded_mainloop_set_name(m_mainloop, "NPulseAudio");
        if (pa_threaded_mainloop_start(m_mainloop) < 0) {
            pa_threaded_mainloop_free(m_mainloop);
            m_mainloop = nullptr;
            return nullptr;
        }
    }
    lock();
    if (m_context != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return m_context;
    if (connectLocked())
        return m_context;
    unlock();
    return nullptr;
}

bool NPulseAudioContext::connectLocked()
{
    if (m_context != nullptr) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Orbelia Vantoria");
    if (m_context == nullptr)
        return false;
    pa_context_set_state_callback(m_context, stateChanged, this);
    pa_context_set_subscribe_callback(m_context, eventArrived, this);
    // A null server means PULSE_SERVER or the default one.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        NLog(kTag, nullptr, kNLogDebug, "pa_context_connect() error %d.", pa_context_errno(m_context));
        return false;
    }
    const double deadline = NMonotonicSeconds() + kConnectSeconds;
    for (;;) {
        pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || NMonotonicSeconds() > deadline) {
            NLog(kTag, nullptr, kNLogDebug, "cannot reach the sound server: %s.",
                pa_strerror(pa_context_errno(m_context)));
            return false;
        }
        // The state callback signals; the deadline is checked again on every change.
        pa_threaded_mainloop_wait(m_mainloop);
    }
    const auto mask
        = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    pa_operation* operation = pa_context_subscribe(m_context, mask, nullptr, nullptr);
    if (operation != nullptr)
        pa_operation_unref(operation);
    return true;
}

bool NPulseAudioContext::wait(pa_operation* operation, double seconds)
{
    if (operation == nullptr)
        return false;
    const double deadline = NMonotonicSeconds() + seconds;
    bool done = true;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (NMonotonicSeconds() > deadline || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
            pa_operation_cancel(operation);
            done = false;
            break;
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
    if (pa_operation_get_state(operation) == PA_OPERATION_CANCELLED)
        done = false;
    pa_operation_unref(operation);
    return done;
}

void NPulseAudioContext::setEventListener(EventListener listener)
{
    // The listener runs on the main loop's thread, which holds the lock.
    if (m_mainloop != nullptr)
        lock();
    m_listener = std::move(listener);
    if (m_mainloop != nullptr)
        unlock();
}

void NPulseAudioContext::stateChanged(pa_context*, void* self)
{
    static_cast<NPulseAudioContext*>(self)->signal();
}

void NPulseAudioContext::eventArrived(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self)
{
    auto* context = static_cast<NPulseAudioContext*>(self);
    if (context->m_listener)
        context->m_listener(type, index);
}
