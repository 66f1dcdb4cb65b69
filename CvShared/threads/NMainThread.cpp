/*
 * Carries selectors to the main thread by wrapping each in an executor and handing it to the
 * registered dispatcher. The executor retains the target from its creation until it has performed
 * or is destroyed, so the target outlives its time in the queue. A waiting call made on the main
 * thread itself bypasses the queue and performs at once.
 */
#include "CvShared/threads/NMainThread.h"

#include <pthread.h>

#include "CvShared/core/NClassFactory.h"

namespace {
// Static initialisers run on the thread that later enters main.
const pthread_t gMainThread = pthread_self();
} // namespace

NObjectExecutor::NObjectExecutor(NSelector* selector) : m_selector(selector)
{
    m_selector->retainTarget();
}

NObjectExecutor::~NObjectExecutor()
{
    if (m_holdsTarget)
        m_selector->releaseTarget();
}

void NObjectExecutor::perform()
{
    m_selector->perform();
    // Cleared before the release, so that the destructor does not let the target go a second time.
    m_holdsTarget = false;
    m_selector->releaseTarget();
}

bool NMainThreadDispatcher::isMainThread()
{
    return pthread_equal(pthread_self(), gMainThread) != 0;
}

NSmartPtr<NMainThreadDispatcher> NMainThreadDispatcher::shared()
{
    auto factory = NClassFactory::shared();
    return factory->singleton(kNClassFactoryById, NMainThreadDispatcher::kClassName).as<NMainThreadDispatcher>();
}

void NSelector::performOnMainThread(NSelector* selector, bool wait)
{
    // The main thread is the one that serves the queue, so waiting on it here would never end.
    if (wait && NMainThreadDispatcher::isMainThread()) {
        NSmartPtr<NSelector> keep(selector);
        keep->perform();
        return;
    }
    auto dispatcher = NMainThreadDispatcher::shared();
    if (!dispatcher)
        return;
    auto executor = nMake<NObjectExecutor>(selector);
    dispatcher->perform(executor, wait);
}

void NSelector::performAfterDelay(NSelector* selector, double seconds)
{
    auto dispatcher = NMainThreadDispatcher::shared();
    if (!dispatcher)
        return;
    auto executor = nMake<NObjectExecutor>(selector);
    dispatcher->performAfterDelay(executor, seconds);
}

namespace {
class NFunctionSelector final : public NSelector {
public:
    explicit NFunctionSelector(std::function<void()> function) : m_function(std::move(function)) {}
    // There is no target to match or retain: what the function captured lives as long as the
    // selector.
    bool isTarget(const void*) const override { return false; }
    void retainTarget() override {}
    void releaseTarget() override {}
    void perform() override { m_function(); }

private:
    std::function<void()> m_function;
};
} // namespace

NSmartPtr<NSelector> NSelector::withFunction(std::function<void()> function)
{
    return nMake<NFunctionSelector>(std::move(function));
}
