// A growable ring of object pointers with an optional lock and a manual-reset event that is signalled while the
// queue holds objects, so a consumer can wait for work together with other handles.
#pragma once

#include "rdp/portability/Collections.h"
#include "rdp/portability/Handles.h"

struct wQueue {
    bool synchronized;
    int capacity;
    int growthFactor;
    int head;
    int tail;
    int size;
    void** array;
    HANDLE lock;
    HANDLE event;
    ObjectCallbacks object;
};

// Capacity 32 and growth factor 2 unless positive values are given.
wQueue* Queue_New(bool synchronized, int capacity, int growthFactor);
void Queue_Free(wQueue* queue);
int Queue_Count(wQueue* queue);
bool Queue_IsSynchronized(wQueue* queue);
HANDLE Queue_Lock(wQueue* queue);
HANDLE Queue_Event(wQueue* queue);
bool Queue_Enqueue(wQueue* queue, void* object);
void* Queue_Dequeue(wQueue* queue);
void* Queue_Peek(wQueue* queue);
void Queue_Clear(wQueue* queue);
