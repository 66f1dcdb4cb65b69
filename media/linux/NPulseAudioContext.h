// The process's one connection to the sound server: a threaded PulseAudio main loop and a context, connected on
// first use to PULSE_SERVER or the default server, and connected again when the server went away.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <pulse/pulseaudio.h>

class NPulseAudioContext {
public:
    static NPulseAudioContext& shared();

    // Takes the main loop's lock and answers the ready context, or null (lock released) when the server cannot be
    // reached. Never call from the main loop's thread.
    pa_context* lockReady();
    void lock();
    void unlock();
    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    bool inMainloopThread() const;
    // The context as it is, for the main loop's own callbacks.
    pa_context* currentContext() const { return m_context; }

    // With the lock held: waits until the operation is done (false on time-out or a lost server), and unrefs it.
    bool wait(pa_operation* operation, double seconds = 5.0);
    // Wakes wait() from a callback.
    void signal() { pa_threaded_mainloop_signal(m_mainloop, 0); }

    // Subscription events of the server, forwarded on the main loop's thread; one listener.
    using EventListener = std::function<void(pa_subscription_event_type_t type, uint32_t index)>;
    void setEventListener(EventListener listener);

private:
    NPulseAudioContext() = default;
    bool connectLocked();
    static void stateChanged(pa_context* context, void* self);
    static void eventArrived(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);

    std::mutex m_setupMutex;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    EventListener m_listener;
};

// Holds the main loop's lock for a scope.
class NPulseAudioLock {
public:
    NPulseAudioLock()
        : m_context(NPulseAudioContext::shared().lockReady())
    {
    }
    ~NPulseAudioLock()
    {
        if (m_context != nullptr)
            NPulseAudioContext::shared().unlock();
    }
    NPulseAudioLock(const NPulseAudioLock&) = delete;
    NPulseAudioLock& operator=(const NPulseAudioLock&) = delete;

    // Null when the server cannot be reached.
    pa_context* context() const { return m_context; }

private:
    pa_context* m_context;
};
