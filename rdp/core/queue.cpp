#include "rdp/core/queue.h"

#include <cstdlib>
#include <cstring>

namespace {

struct QueueGuard {
    explicit QueueGuard(wQueue* queue)
        : queue(queue)
    {
        if (queue->synchronized)
            WaitForSingleObject(queue->lock, INFINITE);
    }
    ~QueueGuard()
    {
        if (queue->synchronized)
            releaseMutex(queue->lock);
    }
    wQueue* queue;
};

void clearLocked(wQueue* queue)
{
    for (int i = 0, index = queue->head; i < queue->size; ++i, index = (index + 1) % queue->capacity) {
        if (queue->object.freeObject)
            queue->object.freeObject(queue->array[index]);
        queue->array[index] = nullptr;
    }
    queue->head = queue->tail = queue->size = 0;
    resetEvent(queue->event);
}

} // namespace

wQueue* Queue_New(bool synchronized, int capacity, int growthFactor)
{
    auto* queue = static_cast<wQueue*>(std::calloc(1, sizeof(wQueue)));
    if (!queue)
        return nullptr;
    queue->synchronized = synchronized;
    queue->capacity = capacity > 0 ? capacity : 32;
    queue->growthFactor = growthFactor > 0 ? growthFactor : 2;
    queue->array = static_cast<void**>(std::calloc(size_t(queue->capacity), sizeof(void*)));
    queue->lock = createMutex(nullptr, false, nullptr);
    queue->event = CreateEventW(nullptr, true, false, nullptr);
    if (!queue->array || !queue->lock || !queue->event) {
        Queue_Free(queue);
        return nullptr;
    }
    return queue;
}

void Queue_Free(wQueue* queue)
{
    if (!queue)
        return;
    if (queue->array && queue->event)
        clearLocked(queue);
    if (queue->event)
        closeHandle(queue->event);
    if (queue->lock)
        closeHandle(queue->lock);
    std::free(queue->array);
    std::free(queue);
}

int Queue_Count(wQueue* queue)
{
    QueueGuard guard(queue);
    return queue->size;
}

bool Queue_IsSynchronized(wQueue* queue)
{
    return queue->synchronized;
}

HANDLE Queue_Lock(wQueue* queue)
{
    return queue->lock;
}

HANDLE Queue_Event(wQueue* queue)
{
    return queue->event;
}

bool Queue_Enqueue(wQueue* queue, void* object)
{
    QueueGuard guard(queue);
    if (queue->size == queue->capacity) {
        int old = queue->capacity;
        int capacity = old * queue->growthFactor;
        auto** array = static_cast<void**>(std::realloc(queue->array, size_t(capacity) * sizeof(void*)));
        if (!array)
            return false;
        std::memset(&array[old], 0, size_t(capacity - old) * sizeof(void*));
        queue->array = array;
        queue->capacity = capacity;
        // A full ring always has tail == head; the front part up to tail moves behind the old end.
        if (queue->tail <= queue->head) {
            std::memcpy(&array[old], array, size_t(queue->tail) * sizeof(void*));
            std::memset(array, 0, size_t(queue->tail) * sizeof(void*));
            queue->tail += old;
        }
    }
    queue->array[queue->tail] = object;
    queue->tail = (queue->tail + 1) % queue->capacity;
    // Under the lock the event follows the size, so only the step from empty needs a system call.
    if (queue->size++ == 0)
        setEvent(queue->event);
    return true;
}

void* Queue_Dequeue(wQueue* queue)
{
    QueueGuard guard(queue);
    void* object = nullptr;
    if (queue->size >= 1) {
        object = queue->array[queue->head];
        queue->array[queue->head] = nullptr;
        queue->head = (queue->head + 1) % queue->capacity;
        if (--queue->size == 0)
            resetEvent(queue->event);
    }
    return object;
}

void* Queue_Peek(wQueue* queue)
{
    QueueGuard guard(queue);
    return queue->size >= 1 ? queue->array[queue->head] : nullptr;
}

void Queue_Clear(wQueue* queue)
{
    QueueGuard guard(queue);
    clearLocked(queue);
}
