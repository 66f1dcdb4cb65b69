#include "CvShared/threads/NCondition.h"

#include <mutex>

#include "CvShared/threads/NMutex.h"

int32_t NCondition::wait(NCondition* condition, NRecursiveMutex& mutex, double seconds)
{
    // The caller keeps its lock: adopt it for the wait and hand it back afterwards.
    std::unique_lock<NRecursiveMutex> lock(mutex, std::adopt_lock);
    int32_t result = condWaitSeconds(condition->m_condition, lock, seconds);
    lock.release();
    return result;
}

int32_t NCondition::waitWithMutex(NCondition* condition, NMutex* mutex, double seconds)
{
    return wait(condition, mutex->m_mutex, seconds);
}

void NCondition::broadcast(NCondition* condition)
{
    condition->m_condition.notify_all();
}
