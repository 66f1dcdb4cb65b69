#include "CvShared/threads/NMainThreadLoop.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "CvShared/core/NClassFactory.h"

N_REGISTER_CLASS(NMainThreadLoop, NMainThreadDispatcher)

namespace {

// Wakes a caller that waits for its work, when the work has run or has been dropped unrun
// (a stopped loop drops what it is given), so that the caller never waits forever.
struct Completion {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void signal()
    {
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return done; });
    }
};

class SignalWhenGone {
public:
    explicit SignalWhenGone(std::shared_ptr<Completion> completion)
        : m_completion(std::move(completion))
    {
    }
    SignalWhenGone(const SignalWhenGone&) = delete;
    SignalWhenGone& operator=(const SignalWhenGone&) = delete;
    ~SignalWhenGone() { m_completion->signal(); }

private:
    std::shared_ptr<Completion> m_completion;
};

} // namespace

NMainThreadLoop::NMainThreadLoop()
    : m_runLoop(NRunLoop::create())
{
}

NSmartPtr<NRunLoop> NMainThreadLoop::mainRunLoop()
{
    auto dispatcher = NMainThreadDispatcher::shared().as<NMainThreadLoop>();
    return dispatcher ? dispatcher->runLoop() : nullptr;
}

void NMainThreadLoop::perform(NObjectExecutor* executor, bool wait)
{
    if (!wait) {
        m_runLoop->performSelector(NSelectorBind(executor, &NObjectExecutor::perform), false);
        return;
    }
    auto completion = std::make_shared<Completion>();
    {
        NSmartPtr<NObjectExecutor> held(executor);
        auto signal = std::make_shared<SignalWhenGone>(completion);
        // The closure is the only owner of the signal: it fires when the loop lets the work go.
        auto selector = NSelector::withFunction([held, signal] { held->perform(); });
        signal = nullptr;
        m_runLoop->performSelector(selector, true);
    }
    completion->wait();
}

void NMainThreadLoop::performAfterDelay(NObjectExecutor* executor, double seconds)
{
    m_runLoop->performSelectorAfterDelay(NSelectorBind(executor, &NObjectExecutor::perform), seconds);
}
