#include "rdp/portability/Collections.h"

#include <cstdlib>
#include <cstring>

// GenericHashTable

GenericHashTable* GenericHashTable::create(bool synchronized)
{
    auto* table = new GenericHashTable;
    table->m_synchronized = synchronized;
    InitializeCriticalSectionEx(&table->m_lock, 4000, 0);
    table->m_buckets = static_cast<Node**>(std::calloc(size_t(table->m_bucketCount), sizeof(Node*)));
    if (!table->m_buckets) {
        deleteCriticalSection(&table->m_lock);
        delete table;
        return nullptr;
    }
    return table;
}

void GenericHashTable::destroy(GenericHashTable* table)
{
    if (!table)
        return;
    for (int i = 0; i < table->m_bucketCount; ++i) {
        for (Node* node = table->m_buckets[i]; node;) {
            Node* next = node->next;
            table->freeNode(node);
            node = next;
        }
    }
    deleteCriticalSection(&table->m_lock);
    std::free(table->m_buckets);
    delete table;
}

void GenericHashTable::lock()
{
    if (m_synchronized)
        enterCriticalSection(&m_lock);
}

void GenericHashTable::unlock()
{
    if (m_synchronized)
        leaveCriticalSection(&m_lock);
}

void GenericHashTable::freeNode(Node* node)
{
    if (m_freeKey)
        m_freeKey(node->key);
    if (m_freeValue)
        m_freeValue(node->value);
    delete node;
}

GenericHashTable::Node* GenericHashTable::find(const void* key)
{
    uint32_t bucket = m_hash(key) % uint32_t(m_bucketCount);
    for (Node* node = m_buckets[bucket]; node; node = node->next)
        if (m_keysEqual(key, node->key))
            return node;
    return nullptr;
}

int GenericHashTable::automaticBucketCount() const
{
    int ideal = int(m_idealRatio);
    int wanted = ideal == 0 ? 0 : m_elementCount / ideal;
    if (wanted < 5)
        return 5;
    wanted |= 1;
    for (;; wanted += 2) {
        bool prime = true;
        for (int divisor = 3; divisor <= 49 && divisor < wanted; divisor += 2)
            if (wanted % divisor == 0) {
                prime = false;
                break;
            }
        if (prime)
            return wanted;
    }
}

void GenericHashTable::resize(int wanted)
{
    if (wanted == 0)
        wanted = automaticBucketCount();
    if (wanted <= 0 || wanted == m_bucketCount)
        return;
    auto** buckets = static_cast<Node**>(std::calloc(size_t(wanted), sizeof(Node*)));
    if (!buckets)
        return;
    for (int i = 0; i < m_bucketCount; ++i) {
        for (Node* node = m_buckets[i]; node;) {
            Node* next = node->next;
            uint32_t bucket = m_hash(node->key) % uint32_t(wanted);
            node->next = buckets[bucket];
            buckets[bucket] = node;
            node = next;
        }
    }
    std::free(m_buckets);
    m_buckets = buckets;
    m_bucketCount = wanted;
}

void GenericHashTable::rehash(int wanted)
{
    lock();
    resize(wanted);
    unlock();
}

int GenericHashTable::add(const void* key, const void* value)
{
    if (!key || !value)
        return -1;
    void* storedKey = m_cloneKey ? m_cloneKey(key) : const_cast<void*>(key);
    if (!storedKey)
        return -1;
    void* storedValue = m_cloneValue ? m_cloneValue(value) : const_cast<void*>(value);
    if (!storedValue) {
        if (m_cloneKey && m_freeKey)
            m_freeKey(storedKey);
        return -1;
    }
    lock();
    if (Node* node = find(storedKey)) {
        if (node->key != storedKey) {
            if (m_freeKey)
                m_freeKey(node->key);
            node->key = storedKey;
        }
        if (node->value != storedValue) {
            if (m_freeValue)
                m_freeValue(node->value);
            node->value = storedValue;
        }
        unlock();
        return 0;
    }
    uint32_t bucket = m_hash(storedKey) % uint32_t(m_bucketCount);
    m_buckets[bucket] = new Node { storedKey, storedValue, m_buckets[bucket] };
    m_elementCount++;
    if (m_upperRatio > m_idealRatio && float(m_elementCount) / float(m_bucketCount) > m_upperRatio)
        resize(0);
    unlock();
    return 0;
}

bool GenericHashTable::remove(const void* key)
{
    lock();
    uint32_t bucket = m_hash(key) % uint32_t(m_bucketCount);
    Node** link = &m_buckets[bucket];
    while (*link && !m_keysEqual(key, (*link)->key))
        link = &(*link)->next;
    Node* node = *link;
    if (node) {
        *link = node->next;
        freeNode(node);
        m_elementCount--;
        if (m_lowerRatio > 0.0f && float(m_elementCount) / float(m_bucketCount) < m_lowerRatio)
            resize(0);
    }
    unlock();
    return node != nullptr;
}

void* GenericHashTable::getValue(const void* key)
{
    lock();
    Node* node = find(key);
    void* value = node ? node->value : nullptr;
    unlock();
    return value;
}

bool GenericHashTable::setValue(const void* key, const void* value)
{
    void* storedValue = m_cloneValue && value ? m_cloneValue(value) : const_cast<void*>(value);
    if (m_cloneValue && !storedValue)
        return false;
    lock();
    Node* node = find(key);
    if (node)
        node->value = storedValue;
    unlock();
    return node != nullptr;
}

bool GenericHashTable::containsKey(const void* key)
{
    lock();
    bool found = find(key) != nullptr;
    unlock();
    return found;
}

bool GenericHashTable::containsValue(const void* value)
{
    lock();
    bool found = false;
    for (int i = 0; i < m_bucketCount && !found; ++i)
        for (Node* node = m_buckets[i]; node && !found; node = node->next)
            found = m_valuesEqual(value, node->value);
    unlock();
    return found;
}

int GenericHashTable::getKeys(void*** keys)
{
    lock();
    int count = m_elementCount;
    if (count == 0) {
        unlock();
        return 0;
    }
    auto** array = static_cast<void**>(std::calloc(size_t(count), sizeof(void*)));
    if (!array) {
        unlock();
        return -1;
    }
    int index = 0;
    for (int i = 0; i < m_bucketCount; ++i)
        for (Node* node = m_buckets[i]; node; node = node->next)
            array[index++] = node->key;
    unlock();
    *keys = array;
    return count;
}

void GenericHashTable::clear()
{
    lock();
    for (int i = 0; i < m_bucketCount; ++i) {
        for (Node* node = m_buckets[i]; node;) {
            Node* next = node->next;
            freeNode(node);
            node = next;
        }
        m_buckets[i] = nullptr;
    }
    m_elementCount = 0;
    resize(5);
    unlock();
}

int GenericHashTable::count()
{
    lock();
    int count = m_elementCount;
    unlock();
    return count;
}

void GenericHashTable::setRatios(float ideal, float lower, float upper)
{
    lock();
    m_idealRatio = ideal;
    m_lowerRatio = lower;
    m_upperRatio = upper;
    unlock();
}

void GenericHashTable::useStringKeys()
{
    m_hash = hashString;
    m_keysEqual = stringsEqual;
    m_cloneKey = cloneString;
    m_freeKey = freeString;
}

uint32_t GenericHashTable::hashPointer(const void* key)
{
    return uint32_t(reinterpret_cast<uintptr_t>(key) >> 4) & 0x0FFFFFFF;
}

uint32_t GenericHashTable::hashString(const void* key)
{
    uint32_t hash = 5381;
    for (const auto* byte = static_cast<const unsigned char*>(key); byte && *byte; ++byte)
        hash = hash * 33 + *byte;
    return hash;
}

bool GenericHashTable::pointersEqual(const void* a, const void* b)
{
    return a == b;
}

bool GenericHashTable::stringsEqual(const void* a, const void* b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

void* GenericHashTable::cloneString(const void* text)
{
    return text ? strdup(static_cast<const char*>(text)) : nullptr;
}

void GenericHashTable::freeString(void* text)
{
    std::free(text);
}

// ArrayList

struct ArrayList::Guard {
    explicit Guard(ArrayList* list)
        : list(list)
    {
        list->lock();
    }
    ~Guard() { list->unlock(); }
    ArrayList* list;
};

ArrayList* ArrayList::create(bool synchronized)
{
    auto* list = new ArrayList;
    list->m_synchronized = synchronized;
    list->m_elements = static_cast<void**>(std::calloc(size_t(list->m_capacity), sizeof(void*)));
    initializeCriticalSection(&list->m_lock);
    if (!list->m_elements) {
        destroy(list);
        return nullptr;
    }
    return list;
}

void ArrayList::destroy(ArrayList* list)
{
    if (!list)
        return;
    if (list->m_elements)
        list->clear();
    deleteCriticalSection(&list->m_lock);
    std::free(list->m_elements);
    delete list;
}

void ArrayList::lock()
{
    if (m_synchronized)
        enterCriticalSection(&m_lock);
}

void ArrayList::unlock()
{
    if (m_synchronized)
        leaveCriticalSection(&m_lock);
}

void ArrayList::grow()
{
    if (m_count < m_capacity)
        return;
    int capacity = m_capacity * m_growthFactor;
    auto** elements = static_cast<void**>(std::realloc(m_elements, size_t(capacity) * sizeof(void*)));
    if (!elements)
        std::abort();
    m_elements = elements;
    m_capacity = capacity;
}

int ArrayList::add(void* element)
{
    Guard guard(this);
    grow();
    m_elements[m_count++] = element;
    return m_count;
}

bool ArrayList::insert(int index, void* element)
{
    Guard guard(this);
    if (index < 0 || index > m_count)
        return false;
    grow();
    std::memmove(&m_elements[index + 1], &m_elements[index], size_t(m_count - index) * sizeof(void*));
    m_elements[index] = element;
    m_count++;
    return true;
}

namespace {

void removeSlot(void** elements, int& count, int index)
{
    std::memmove(&elements[index], &elements[index + 1], size_t(count - index - 1) * sizeof(void*));
    elements[--count] = nullptr;
}

} // namespace

bool ArrayList::remove(void* element)
{
    Guard guard(this);
    for (int i = 0; i < m_count; ++i) {
        if (m_elements[i] == element) {
            if (m_callbacks.freeObject)
                m_callbacks.freeObject(element);
            removeSlot(m_elements, m_count, i);
            return true;
        }
    }
    return false;
}

bool ArrayList::removeAt(int index)
{
    Guard guard(this);
    if (index < 0 || index >= m_count)
        return false;
    if (m_callbacks.freeObject)
        m_callbacks.freeObject(m_elements[index]);
    removeSlot(m_elements, m_count, index);
    return true;
}

int ArrayList::find(void* element, int start, int count, bool reverse)
{
    Guard guard(this);
    if (start < 0 || start >= m_count)
        return -1;
    int end = count < 0 ? m_count : start + count;
    if (end > m_count)
        end = m_count;
    if (reverse) {
        for (int i = end - 1; i >= start; --i)
            if (m_elements[i] == element)
                return i;
    } else {
        for (int i = start; i < end; ++i)
            if (m_elements[i] == element)
                return i;
    }
    return -1;
}

int ArrayList::indexOf(void* element, int start, int count)
{
    return find(element, start, count, false);
}

int ArrayList::lastIndexOf(void* element, int start, int count)
{
    return find(element, start, count, true);
}

bool ArrayList::contains(void* element)
{
    return indexOf(element, 0, -1) >= 0;
}

void* ArrayList::get(int index)
{
    Guard guard(this);
    return index >= 0 && index < m_count ? m_elements[index] : nullptr;
}

void ArrayList::set(int index, void* element)
{
    Guard guard(this);
    if (index >= 0 && index < m_count)
        m_elements[index] = element;
}

int ArrayList::count()
{
    Guard guard(this);
    return m_count;
}

void ArrayList::clear()
{
    Guard guard(this);
    for (int i = 0; i < m_count; ++i) {
        if (m_callbacks.freeObject)
            m_callbacks.freeObject(m_elements[i]);
        m_elements[i] = nullptr;
    }
    m_count = 0;
}

// ObjectPool

ObjectPool* ObjectPool::create(bool synchronized)
{
    auto* pool = new ObjectPool;
    pool->m_synchronized = synchronized;
    pool->m_elements = static_cast<void**>(std::calloc(size_t(pool->m_capacity), sizeof(void*)));
    if (!pool->m_elements) {
        delete pool;
        return nullptr;
    }
    if (synchronized)
        InitializeCriticalSectionEx(&pool->m_lock, 4000, 0);
    return pool;
}

void ObjectPool::destroy(ObjectPool* pool)
{
    if (!pool)
        return;
    pool->clear();
    if (pool->m_synchronized)
        deleteCriticalSection(&pool->m_lock);
    std::free(pool->m_elements);
    delete pool;
}

void ObjectPool::lock()
{
    if (m_synchronized)
        enterCriticalSection(&m_lock);
}

void ObjectPool::unlock()
{
    if (m_synchronized)
        leaveCriticalSection(&m_lock);
}

void* ObjectPool::take()
{
    lock();
    void* object = m_count > 0 ? m_elements[--m_count] : nullptr;
    if (!object && m_callbacks.create)
        object = m_callbacks.create(nullptr);
    if (object && m_callbacks.init)
        m_callbacks.init(object);
    unlock();
    return object;
}

void ObjectPool::giveBack(void* object)
{
    lock();
    if (m_count + 1 >= m_capacity) {
        int capacity = m_capacity * 2;
        auto** elements = static_cast<void**>(std::realloc(m_elements, size_t(capacity) * sizeof(void*)));
        if (!elements)
            std::abort();
        m_elements = elements;
        m_capacity = capacity;
    }
    m_elements[m_count++] = object;
    if (m_callbacks.uninit)
        m_callbacks.uninit(object);
    unlock();
}

void ObjectPool::clear()
{
    lock();
    while (m_count > 0) {
        void* object = m_elements[--m_count];
        if (m_callbacks.free)
            m_callbacks.free(object);
    }
    unlock();
}

// CountdownEvent

CountdownEvent* CountdownEvent::create(uint32_t initialCount)
{
    auto* countdown = new CountdownEvent;
    countdown->m_count = initialCount;
    countdown->m_initialCount = initialCount;
    countdown->m_set = initialCount == 0;
    countdown->m_mutex = createMutex(nullptr, false, nullptr);
    countdown->m_event = CreateEventW(nullptr, true, initialCount == 0, nullptr);
    if (!countdown->m_mutex || !countdown->m_event) {
        destroy(countdown);
        return nullptr;
    }
    return countdown;
}

void CountdownEvent::destroy(CountdownEvent* countdown)
{
    if (!countdown)
        return;
    if (countdown->m_mutex)
        closeHandle(countdown->m_mutex);
    if (countdown->m_event)
        closeHandle(countdown->m_event);
    delete countdown;
}

void CountdownEvent::addCount(uint32_t count)
{
    WaitForSingleObject(m_mutex, INFINITE);
    bool wasZero = m_count == 0;
    m_count += count;
    // Only the step away from zero changes the event: a count above zero has it clear already.
    if (wasZero && m_count != 0) {
        resetEvent(m_event);
        m_set = false;
    }
    releaseMutex(m_mutex);
}

bool CountdownEvent::signal(uint32_t count)
{
    WaitForSingleObject(m_mutex, INFINITE);
    bool reachedZero = false;
    // A signal beyond the count stops at zero rather than wrapping to four billion pending callbacks.
    m_count = count >= m_count ? 0 : m_count - count;
    if (m_count == 0 && !m_set) {
        setEvent(m_event);
        m_set = true;
        reachedZero = true;
    }
    releaseMutex(m_mutex);
    return reachedZero;
}

uint32_t CountdownEvent::currentCount()
{
    WaitForSingleObject(m_mutex, INFINITE);
    uint32_t count = m_count;
    releaseMutex(m_mutex);
    return count;
}

bool CountdownEvent::isSet()
{
    return WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0;
}

void CountdownEvent::reset()
{
    WaitForSingleObject(m_mutex, INFINITE);
    m_count = m_initialCount;
    m_set = m_count == 0;
    if (m_set)
        setEvent(m_event);
    else
        resetEvent(m_event);
    releaseMutex(m_mutex);
}

// MessageQueue

MessageQueue* MessageQueue::create()
{
    auto* queue = new MessageQueue;
    queue->m_messages = static_cast<wMessage*>(std::calloc(size_t(queue->m_capacity), sizeof(wMessage)));
    queue->m_mutex = createMutex(nullptr, false, nullptr);
    queue->m_event = CreateEventW(nullptr, true, false, nullptr);
    if (!queue->m_messages || !queue->m_mutex || !queue->m_event) {
        destroy(queue);
        return nullptr;
    }
    return queue;
}

void MessageQueue::destroy(MessageQueue* queue)
{
    if (!queue)
        return;
    if (queue->m_mutex)
        closeHandle(queue->m_mutex);
    if (queue->m_event)
        closeHandle(queue->m_event);
    std::free(queue->m_messages);
    delete queue;
}

bool MessageQueue::dispatch(const wMessage& message)
{
    WaitForSingleObject(m_mutex, INFINITE);
    if (m_count == m_capacity) {
        int old = m_capacity;
        auto* messages = static_cast<wMessage*>(std::realloc(m_messages, size_t(old) * 2 * sizeof(wMessage)));
        if (!messages) {
            releaseMutex(m_mutex);
            return false;
        }
        std::memset(&messages[old], 0, size_t(old) * sizeof(wMessage));
        // Keep the ring contiguous: the wrapped front part moves behind the old end.
        if (m_tail <= m_head) {
            std::memcpy(&messages[old], messages, size_t(m_tail) * sizeof(wMessage));
            m_tail += old;
        }
        m_messages = messages;
        m_capacity = old * 2;
    }
    m_messages[m_tail] = message;
    m_tail = (m_tail + 1) % m_capacity;
    m_count++;
    setEvent(m_event);
    releaseMutex(m_mutex);
    return true;
}

bool MessageQueue::post(void* context, uint32_t id, uint64_t wParam, uint64_t lParam)
{
    return dispatch({ id, context, wParam, lParam });
}

bool MessageQueue::postQuit(int exitCode)
{
    return post(nullptr, WMQ_QUIT, uint64_t(int64_t(exitCode)), 0);
}

int MessageQueue::peek(wMessage* message, bool remove)
{
    WaitForSingleObject(m_mutex, INFINITE);
    int found = 0;
    if (m_count > 0) {
        *message = m_messages[m_head];
        found = 1;
        if (remove) {
            m_messages[m_head] = {};
            m_head = (m_head + 1) % m_capacity;
            if (--m_count == 0)
                resetEvent(m_event);
        }
    }
    releaseMutex(m_mutex);
    return found;
}

bool MessageQueue::wait(uint32_t milliseconds)
{
    return WaitForSingleObject(m_event, milliseconds) == WAIT_OBJECT_0;
}

int MessageQueue::get(wMessage* message)
{
    for (;;) {
        if (!wait(INFINITE))
            return -1;
        if (peek(message, true))
            return message->id == WMQ_QUIT ? 0 : 1;
    }
}

int MessageQueue::count()
{
    WaitForSingleObject(m_mutex, INFINITE);
    int count = m_count;
    releaseMutex(m_mutex);
    return count;
}

int MessageQueue::capacity()
{
    WaitForSingleObject(m_mutex, INFINITE);
    int capacity = m_capacity;
    releaseMutex(m_mutex);
    return capacity;
}

// ObjectStack

ObjectStack* ObjectStack::create(bool synchronized)
{
    auto* stack = new ObjectStack;
    stack->m_synchronized = synchronized;
    stack->m_elements = static_cast<void**>(std::calloc(size_t(stack->m_capacity), sizeof(void*)));
    stack->m_lock = createMutex(nullptr, false, nullptr);
    if (!stack->m_elements || !stack->m_lock) {
        destroy(stack);
        return nullptr;
    }
    return stack;
}

void ObjectStack::destroy(ObjectStack* stack)
{
    if (!stack)
        return;
    if (stack->m_lock)
        closeHandle(stack->m_lock);
    std::free(stack->m_elements);
    delete stack;
}

void ObjectStack::push(void* element)
{
    if (m_synchronized)
        WaitForSingleObject(m_lock, INFINITE);
    if (m_count + 1 >= m_capacity) {
        int capacity = m_capacity * 2;
        auto** elements = static_cast<void**>(std::realloc(m_elements, size_t(capacity) * sizeof(void*)));
        if (!elements)
            std::abort();
        m_elements = elements;
        m_capacity = capacity;
    }
    m_elements[m_count++] = element;
    if (m_synchronized)
        releaseMutex(m_lock);
}

void* ObjectStack::pop()
{
    if (m_synchronized)
        WaitForSingleObject(m_lock, INFINITE);
    void* element = m_count > 0 ? m_elements[--m_count] : nullptr;
    if (m_synchronized)
        releaseMutex(m_lock);
    return element;
}

void* ObjectStack::peek()
{
    if (m_synchronized)
        WaitForSingleObject(m_lock, INFINITE);
    void* element = m_count > 0 ? m_elements[m_count - 1] : nullptr;
    if (m_synchronized)
        releaseMutex(m_lock);
    return element;
}

int ObjectStack::count()
{
    if (m_synchronized)
        WaitForSingleObject(m_lock, INFINITE);
    int count = m_count;
    if (m_synchronized)
        releaseMutex(m_lock);
    return count;
}

// ReferenceTable

ReferenceTable* ReferenceTable::create(bool synchronized, void* context, FreeFunction free)
{
    auto* table = new ReferenceTable;
    table->m_synchronized = synchronized;
    table->m_context = context;
    table->m_free = free;
    table->m_entries = static_cast<Entry*>(std::calloc(table->m_size, sizeof(Entry)));
    table->m_lock = createMutex(nullptr, false, nullptr);
    if (!table->m_entries || !table->m_lock) {
        destroy(table);
        return nullptr;
    }
    return table;
}

void ReferenceTable::destroy(ReferenceTable* table)
{
    if (!table)
        return;
    if (table->m_lock)
        closeHandle(table->m_lock);
    std::free(table->m_entries);
    delete table;
}

ReferenceTable::Entry* ReferenceTable::find(void* pointer)
{
    for (uint32_t i = 0; i < m_size; ++i)
        if (m_entries[i].pointer == pointer)
            return &m_entries[i];
    return nullptr;
}

uint32_t ReferenceTable::add(void* pointer)
{
    if (m_synchronized)
        WaitForSingleObject(m_lock, INFINITE);
    Entry* entry = find(pointer);
    if (!entry) {
        entry = find(nullptr);
        if (!entry) {
            uint32_t old = m_size;
            auto* entries = static_cast<Entry*>(std::realloc(m_entries, size_t(old) * 2 * sizeof(Entry)));
            if (!entries)
                std::abort();
            std::memset(&entries[old], 0, size_t(old) * sizeof(Entry));
            m_entries = entries;
            m_size = old * 2;
            entry = &m_entries[old];
        }
        entry->pointer = pointer;
        entry->count = 0;
    }
    uint32_t count = ++entry->count;
    if (m_synchronized)
        releaseMutex(m_lock);
    return count;
}

uint32_t ReferenceTable::release(void* pointer)
{
    if (m_synchronized)
        WaitForSingleObject(m_lock, INFINITE);
    uint32_t count = 0;
    Entry* entry = pointer ? find(pointer) : nullptr;
    if (entry) {
        count = --entry->count;
        if (count == 0) {
            if (m_free)
                m_free(m_context, pointer);
            entry->pointer = nullptr;
        }
    }
    if (m_synchronized)
        releaseMutex(m_lock);
    return count;
}

// ListDictionary

ListDictionary* ListDictionary::create(bool synchronized)
{
    auto* dictionary = new ListDictionary;
    dictionary->m_synchronized = synchronized;
    InitializeCriticalSectionEx(&dictionary->m_lock, 4000, 0);
    return dictionary;
}

void ListDictionary::destroy(ListDictionary* dictionary)
{
    if (!dictionary)
        return;
    dictionary->clear();
    deleteCriticalSection(&dictionary->m_lock);
    delete dictionary;
}

void ListDictionary::lock()
{
    if (m_synchronized)
        enterCriticalSection(&m_lock);
}

void ListDictionary::unlock()
{
    if (m_synchronized)
        leaveCriticalSection(&m_lock);
}

void ListDictionary::freeItem(Item* item)
{
    if (m_keys.freeItem)
        m_keys.freeItem(item->key);
    if (m_values.freeItem)
        m_values.freeItem(item->value);
    delete item;
}

ListDictionary::Item* ListDictionary::find(const void* key)
{
    for (Item* item = m_head; item; item = item->next)
        if (m_keys.equal(key, item->key))
            return item;
    return nullptr;
}

bool ListDictionary::add(void* key, void* value)
{
    lock();
    Item** link = &m_head;
    while (*link)
        link = &(*link)->next;
    *link = new Item { key, value, nullptr };
    unlock();
    return true;
}

int ListDictionary::count()
{
    lock();
    int count = 0;
    for (Item* item = m_head; item; item = item->next)
        ++count;
    unlock();
    return count;
}

int ListDictionary::getKeys(void*** keys)
{
    lock();
    int count = 0;
    for (Item* item = m_head; item; item = item->next)
        ++count;
    if (count == 0) {
        unlock();
        return 0;
    }
    auto** array = static_cast<void**>(std::calloc(size_t(count), sizeof(void*)));
    if (!array) {
        unlock();
        return -1;
    }
    int index = 0;
    for (Item* item = m_head; item; item = item->next)
        array[index++] = item->key;
    unlock();
    *keys = array;
    return count;
}

bool ListDictionary::contains(const void* key)
{
    lock();
    bool found = find(key) != nullptr;
    unlock();
    return found;
}

void* ListDictionary::remove(const void* key)
{
    lock();
    void* value = nullptr;
    for (Item** link = &m_head; *link; link = &(*link)->next) {
        if (m_keys.equal(key, (*link)->key)) {
            Item* item = *link;
            *link = item->next;
            value = item->value;
            if (m_keys.freeItem)
                m_keys.freeItem(item->key);
            delete item;
            break;
        }
    }
    unlock();
    return value;
}

void* ListDictionary::removeHead()
{
    lock();
    void* value = nullptr;
    if (Item* item = m_head) {
        m_head = item->next;
        value = item->value;
        if (m_keys.freeItem)
            m_keys.freeItem(item->key);
        delete item;
    }
    unlock();
    return value;
}

void* ListDictionary::getValue(const void* key)
{
    lock();
    Item* item = find(key);
    void* value = item ? item->value : nullptr;
    unlock();
    return value;
}

bool ListDictionary::setValue(const void* key, void* value)
{
    lock();
    Item* item = find(key);
    if (item) {
        if (m_values.freeItem && item->value != value)
            m_values.freeItem(item->value);
        item->value = value;
    }
    unlock();
    return item != nullptr;
}

void ListDictionary::clear()
{
    lock();
    for (Item* item = m_head; item;) {
        Item* next = item->next;
        freeItem(item);
        item = next;
    }
    m_head = nullptr;
    unlock();
}

// InterlockedList

namespace {

constexpr uint64_t kSequenceMask = 0xFFFF;

InterlockedEntry* entryOf(uint64_t word)
{
    return reinterpret_cast<InterlockedEntry*>(uintptr_t(word >> 16));
}

uint64_t wordOf(InterlockedEntry* entry, uint64_t previous)
{
    return (uint64_t(reinterpret_cast<uintptr_t>(entry)) << 16) | ((previous + 1) & kSequenceMask);
}

} // namespace

void InterlockedList::push(InterlockedEntry* entry)
{
    uint64_t head = __atomic_load_n(&m_head, __ATOMIC_RELAXED);
    do
        __atomic_store_n(&entry->next, entryOf(head), __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&m_head, &head, wordOf(entry, head), true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
    __atomic_add_fetch(&m_depth, 1, __ATOMIC_RELAXED);
}

InterlockedEntry* InterlockedList::pop()
{
    uint64_t head = __atomic_load_n(&m_head, __ATOMIC_ACQUIRE);
    for (;;) {
        InterlockedEntry* entry = entryOf(head);
        if (!entry)
            return nullptr;
        // The entry stays owned by its caller, so reading its next pointer is safe even when the pop loses.
        InterlockedEntry* next = __atomic_load_n(&entry->next, __ATOMIC_RELAXED);
        if (__atomic_compare_exchange_n(&m_head, &head, wordOf(next, head), true, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
            __atomic_sub_fetch(&m_depth, 1, __ATOMIC_RELAXED);
            return entry;
        }
    }
}

InterlockedEntry* InterlockedList::flush()
{
    uint64_t head = __atomic_load_n(&m_head, __ATOMIC_RELAXED);
    while (
        !__atomic_compare_exchange_n(&m_head, &head, wordOf(nullptr, head), true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    }
    __atomic_store_n(&m_depth, 0, __ATOMIC_RELAXED);
    return entryOf(head);
}

uint16_t InterlockedList::depth() const
{
    return __atomic_load_n(&m_depth, __ATOMIC_RELAXED);
}

int32_t interlockedIncrement(int32_t* value)
{
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t interlockedDecrement(int32_t* value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t interlockedExchange(int32_t* target, int32_t value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

int32_t interlockedExchangeAdd(int32_t* target, int32_t value)
{
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

int32_t interlockedCompareExchange(int32_t* target, int32_t exchange, int32_t comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// ListEntry

void initializeListHead(ListEntry* head)
{
    head->forward = head->backward = head;
}

bool isListEmpty(const ListEntry* head)
{
    return head->forward == head;
}

bool removeEntryList(ListEntry* entry)
{
    ListEntry* forward = entry->forward;
    ListEntry* backward = entry->backward;
    backward->forward = forward;
    forward->backward = backward;
    return forward == backward;
}

void insertHeadList(ListEntry* head, ListEntry* entry)
{
    entry->forward = head->forward;
    entry->backward = head;
    head->forward->backward = entry;
    head->forward = entry;
}

void insertTailList(ListEntry* head, ListEntry* entry)
{
    entry->forward = head;
    entry->backward = head->backward;
    head->backward->forward = entry;
    head->backward = entry;
}

ListEntry* removeHeadList(ListEntry* head)
{
    ListEntry* entry = head->forward;
    if (entry != head)
        removeEntryList(entry);
    return entry;
}

ListEntry* removeTailList(ListEntry* head)
{
    ListEntry* entry = head->backward;
    if (entry != head)
        removeEntryList(entry);
    return entry;
}

void appendTailList(ListEntry* head, ListEntry* list)
{
    ListEntry* last = head->backward;
    ListEntry* listLast = list->backward;
    last->forward = list;
    list->backward = last;
    listLast->forward = head;
    head->backward = listLast;
}

void pushEntryList(SingleListEntry* head, SingleListEntry* entry)
{
    entry->next = head->next;
    head->next = entry;
}

SingleListEntry* popEntryList(SingleListEntry* head)
{
    SingleListEntry* entry = head->next;
    if (entry)
        head->next = entry->next;
    return entry;
}

// BitStream

BitStream* bitStreamNew()
{
    return static_cast<BitStream*>(std::calloc(1, sizeof(BitStream)));
}

void bitStreamAttach(BitStream* stream, const uint8_t* buffer, uint32_t capacity)
{
    std::memset(stream, 0, sizeof *stream);
    stream->buffer = buffer;
    stream->pointer = buffer;
    stream->capacity = capacity;
    stream->length = capacity * 8;
}

void bitStreamFree(BitStream* stream)
{
    std::free(stream);
}

uint32_t reverseBits(uint32_t value, uint32_t count)
{
    uint32_t result = 0;
    for (uint32_t i = 0; i < count && i < 32; ++i) {
        result = (result << 1) | (value & 1);
        value >>= 1;
    }
    return result;
}
