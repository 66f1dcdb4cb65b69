// The C-style containers of the RDP stack: a chained hash table with pluggable callbacks and load ratios, a
// growable pointer array, an object pool, a countdown event, a message queue, a stack, a reference table, a keyed
// list, lock-free and intrusive lists and a bit-stream holder. Those created synchronized take their own lock
// around every operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rdp/portability/Handles.h"

class GenericHashTable {
public:
    using HashFunction = uint32_t (*)(const void* key);
    using EqualFunction = bool (*)(const void* a, const void* b);
    using CloneFunction = void* (*)(const void* item);
    using FreeFunction = void (*)(void* item);

    static GenericHashTable* create(bool synchronized);
    static void destroy(GenericHashTable* table);

    // 0, or -1 for a null key or value, a failed clone or a failed allocation. An existing key takes the new
    // key and value, the replaced ones freed through the free callbacks.
    int add(const void* key, const void* value);
    bool remove(const void* key);
    void* getValue(const void* key);
    // Replaces the value pointer of an existing key; the old value is not freed.
    bool setValue(const void* key, const void* value);
    bool containsKey(const void* key);
    bool containsValue(const void* value);
    // The number of keys with a new array (std::free it) in *keys; 0 (keys untouched) when empty, -1 when short of
    // memory.
    int getKeys(void*** keys);
    // Frees every entry and shrinks to 5 buckets.
    void clear();
    int count();
    void setRatios(float ideal, float lower, float upper);
    // 0 chooses the bucket count from the entries and the ideal ratio.
    void rehash(int bucketCount);
    int bucketCount() const { return m_bucketCount; }

    void setHash(HashFunction hash) { m_hash = hash; }
    void setKeysEqual(EqualFunction equal) { m_keysEqual = equal; }
    void setValuesEqual(EqualFunction equal) { m_valuesEqual = equal; }
    void setKeyCallbacks(CloneFunction clone, FreeFunction free)
    {
        m_cloneKey = clone;
        m_freeKey = free;
    }
    void setValueCallbacks(CloneFunction clone, FreeFunction free)
    {
        m_cloneValue = clone;
        m_freeValue = free;
    }
    // String keys: hash, equality, clone and free.
    void useStringKeys();

    static uint32_t hashPointer(const void* key);
    static uint32_t hashString(const void* key);
    static bool pointersEqual(const void* a, const void* b);
    static bool stringsEqual(const void* a, const void* b);
    static void* cloneString(const void* text);
    static void freeString(void* text);

private:
    struct Node {
        void* key;
        void* value;
        Node* next;
    };

    GenericHashTable() = default;
    Node* find(const void* key);
    void freeNode(Node* node);
    void resize(int bucketCount);
    int automaticBucketCount() const;
    void lock();
    void unlock();

    bool m_synchronized = false;
    CRITICAL_SECTION m_lock {};
    int m_bucketCount = 64;
    int m_elementCount = 0;
    float m_idealRatio = 3.0f;
    float m_lowerRatio = 0.0f;
    float m_upperRatio = 15.0f;
    Node** m_buckets = nullptr;
    HashFunction m_hash = hashPointer;
    EqualFunction m_keysEqual = pointersEqual;
    EqualFunction m_valuesEqual = pointersEqual;
    CloneFunction m_cloneKey = nullptr;
    CloneFunction m_cloneValue = nullptr;
    FreeFunction m_freeKey = nullptr;
    FreeFunction m_freeValue = nullptr;
};

// Element callbacks shared by several containers: only the free callback is used.
struct ObjectCallbacks {
    void (*freeObject)(void* object) = nullptr;
};

class ArrayList {
public:
    static ArrayList* create(bool synchronized);
    static void destroy(ArrayList* list);

    int add(void* element);
    bool insert(int index, void* element);
    bool remove(void* element);
    bool removeAt(int index);
    // count -1: up to the end. -1 when absent.
    int indexOf(void* element, int start, int count);
    int lastIndexOf(void* element, int start, int count);
    bool contains(void* element);
    void* get(int index);
    void set(int index, void* element);
    int count();
    void clear();
    void lock();
    void unlock();
    ObjectCallbacks& callbacks() { return m_callbacks; }

private:
    ArrayList() = default;
    void grow();
    int find(void* element, int start, int count, bool reverse);
    struct Guard;

    int m_capacity = 32;
    int m_growthFactor = 2;
    bool m_synchronized = false;
    int m_count = 0;
    void** m_elements = nullptr;
    // Recursive, so that a caller holding lock() can still call the other operations.
    CRITICAL_SECTION m_lock {};
    ObjectCallbacks m_callbacks;
};

class ObjectPool {
public:
    struct Callbacks {
        void* (*create)(void* parameter) = nullptr;
        void (*init)(void* object) = nullptr;
        void (*uninit)(void* object) = nullptr;
        void (*free)(void* object) = nullptr;
    };
    static ObjectPool* create(bool synchronized);
    static void destroy(ObjectPool* pool);
    void* take();
    void giveBack(void* object);
    void clear();
    int count() const { return m_count; }
    Callbacks& callbacks() { return m_callbacks; }

private:
    ObjectPool() = default;
    void lock();
    void unlock();
    int m_count = 0;
    int m_capacity = 32;
    void** m_elements = nullptr;
    CRITICAL_SECTION m_lock {};
    Callbacks m_callbacks;
    bool m_synchronized = false;
};

class CountdownEvent {
public:
    static CountdownEvent* create(uint32_t initialCount);
    static void destroy(CountdownEvent* countdown);
    void addCount(uint32_t count);
    // True when this signal brought the count to zero.
    bool signal(uint32_t count);
    uint32_t currentCount();
    uint32_t initialCount() const { return m_initialCount; }
    bool isSet();
    HANDLE waitHandle() const { return m_event; }
    void reset();

private:
    CountdownEvent() = default;
    uint32_t m_count = 0;
    HANDLE m_mutex = nullptr;
    HANDLE m_event = nullptr;
    uint32_t m_initialCount = 0;
    bool m_set = false; // the event's state, changed only under the mutex
};

struct wMessage {
    uint32_t id;
    void* context;
    uint64_t wParam;
    uint64_t lParam;
};
inline constexpr uint32_t WMQ_QUIT = 0xFFFFFFFF;

class MessageQueue {
public:
    static MessageQueue* create();
    static void destroy(MessageQueue* queue);
    bool post(void* context, uint32_t id, uint64_t wParam, uint64_t lParam);
    bool postQuit(int exitCode);
    bool dispatch(const wMessage& message);
    // Waits for a message; 1 for an ordinary message, 0 for the quit message, -1 when the wait fails.
    int get(wMessage* message);
    // Copies the oldest message, removing it when asked; 1 when there was one.
    int peek(wMessage* message, bool remove);
    // Waits up to the time-out for a message; true when one is there.
    bool wait(uint32_t milliseconds = INFINITE);
    HANDLE event() const { return m_event; }
    int count();
    int capacity();

private:
    MessageQueue() = default;
    int m_head = 0;
    int m_tail = 0;
    int m_count = 0;
    int m_capacity = 32;
    wMessage* m_messages = nullptr;
    HANDLE m_mutex = nullptr;
    HANDLE m_event = nullptr;
};

class ObjectStack {
public:
    static ObjectStack* create(bool synchronized);
    static void destroy(ObjectStack* stack);
    void push(void* element);
    void* pop();
    void* peek();
    int count();

private:
    ObjectStack() = default;
    int m_count = 0;
    int m_capacity = 32;
    void** m_elements = nullptr;
    HANDLE m_lock = nullptr;
    bool m_synchronized = false;
};

class ReferenceTable {
public:
    using FreeFunction = void (*)(void* context, void* pointer);
    static ReferenceTable* create(bool synchronized, void* context, FreeFunction free);
    static void destroy(ReferenceTable* table);
    uint32_t add(void* pointer);
    uint32_t release(void* pointer);
    uint32_t size() const { return m_size; }

private:
    struct Entry {
        uint32_t count;
        void* pointer;
    };
    ReferenceTable() = default;
    Entry* find(void* pointer);
    uint32_t m_size = 32;
    HANDLE m_lock = nullptr;
    void* m_context = nullptr;
    bool m_synchronized = false;
    Entry* m_entries = nullptr;
    FreeFunction m_free = nullptr;
};

class ListDictionary {
public:
    struct Callbacks {
        void (*freeItem)(void* item) = nullptr;
        bool (*equal)(const void* a, const void* b) = GenericHashTable::pointersEqual;
    };
    static ListDictionary* create(bool synchronized);
    static void destroy(ListDictionary* dictionary);
    bool add(void* key, void* value);
    int count();
    int getKeys(void*** keys);
    bool contains(const void* key);
    void* remove(const void* key);
    void* removeHead();
    void* getValue(const void* key);
    bool setValue(const void* key, void* value);
    void clear();
    void lock();
    void unlock();
    Callbacks& keyCallbacks() { return m_keys; }
    Callbacks& valueCallbacks() { return m_values; }

private:
    struct Item {
        void* key;
        void* value;
        Item* next;
    };
    ListDictionary() = default;
    Item* find(const void* key);
    void freeItem(Item* item);
    bool m_synchronized = false;
    CRITICAL_SECTION m_lock {};
    Item* m_head = nullptr;
    Callbacks m_keys;
    Callbacks m_values;
};

// Lock-free singly linked list of caller-owned entries.
struct InterlockedEntry {
    InterlockedEntry* next;
};
class InterlockedList {
public:
    void push(InterlockedEntry* entry);
    InterlockedEntry* pop();
    // Detaches the whole list and returns its first entry.
    InterlockedEntry* flush();
    uint16_t depth() const;

private:
    // The entry address (48 bits) and a 16-bit sequence bumped by every change, swapped as one word so that a
    // pop racing with a pop and a push of the same entry cannot link a stale next pointer.
    uint64_t m_head = 0;
    uint16_t m_depth = 0;
};

int32_t interlockedIncrement(int32_t* value);
int32_t interlockedDecrement(int32_t* value);
int32_t interlockedExchange(int32_t* target, int32_t value);
int32_t interlockedExchangeAdd(int32_t* target, int32_t value);
int32_t interlockedCompareExchange(int32_t* target, int32_t exchange, int32_t comparand);

// Circular doubly linked list with a sentinel head.
struct ListEntry {
    ListEntry* forward;
    ListEntry* backward;
};
void initializeListHead(ListEntry* head);
bool isListEmpty(const ListEntry* head);
bool removeEntryList(ListEntry* entry);
void insertHeadList(ListEntry* head, ListEntry* entry);
void insertTailList(ListEntry* head, ListEntry* entry);
ListEntry* removeHeadList(ListEntry* head);
ListEntry* removeTailList(ListEntry* head);
void appendTailList(ListEntry* head, ListEntry* list);

struct SingleListEntry {
    SingleListEntry* next;
};
void pushEntryList(SingleListEntry* head, SingleListEntry* entry);
SingleListEntry* popEntryList(SingleListEntry* head);

struct BitStream {
    const uint8_t* buffer;
    const uint8_t* pointer;
    uint32_t position;
    uint32_t length; // bits
    uint32_t capacity; // bytes
    uint32_t mask;
    uint32_t offset;
    uint32_t prefetch;
    uint32_t accumulator;
};
BitStream* bitStreamNew();
void bitStreamAttach(BitStream* stream, const uint8_t* buffer, uint32_t capacity);
void bitStreamFree(BitStream* stream);
// The low n bits of the value in reverse order.
uint32_t reverseBits(uint32_t value, uint32_t count);
