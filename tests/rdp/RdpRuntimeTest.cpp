// The single-threaded side of the runtime: containers, queue, buffer pool, clocks and system answers.
#include <cstdlib>
#include <sched.h>
#include <thread>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "rdp/core/bufferpool.h"
#include "rdp/core/queue.h"
#include "rdp/portability/Collections.h"
#include "rdp/portability/Threads.h"

namespace {

void* item(uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

TEST(RdpQueue, WrappedRingGrowsInOrderAndEventFollowsSize)
{
    wQueue* queue = Queue_New(true, 2, 2);
    HANDLE event = Queue_Event(queue);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    Queue_Enqueue(queue, item(1));
    Queue_Enqueue(queue, item(2));
    EXPECT_EQ(Queue_Dequeue(queue), item(1));
    Queue_Enqueue(queue, item(3));
    EXPECT_EQ(queue->head, 1);
    EXPECT_EQ(queue->tail, 1);
    EXPECT_EQ(queue->size, 2);
    Queue_Enqueue(queue, item(4));
    EXPECT_EQ(queue->capacity, 4);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(Queue_Peek(queue), item(2));
    for (uintptr_t expected : { 2, 3, 4 })
        EXPECT_EQ(Queue_Dequeue(queue), item(expected));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "dequeuing the last item resets the event";
    EXPECT_EQ(Queue_Dequeue(queue), nullptr);
    Queue_Enqueue(queue, item(5));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    Queue_Free(queue);
}

TEST(RdpQueue, ClearFreesEveryObject)
{
    wQueue* queue = Queue_New(false, 0, 0);
    EXPECT_EQ(queue->capacity, 32);
    queue->object.freeObject = std::free;
    for (int i = 0; i < 40; ++i)
        Queue_Enqueue(queue, std::malloc(8));
    EXPECT_EQ(Queue_Count(queue), 40);
    Queue_Clear(queue); // the leak checker sees any object not freed
    EXPECT_EQ(Queue_Count(queue), 0);
    Queue_Free(queue);
}

TEST(RdpBufferPool, VaryingPoolServesFirstFitOrGrowsTheLargest)
{
    wBufferPool* pool = BufferPool_New(true, 0, 16);
    void* hundred = BufferPool_Take(pool, 100);
    void* fifty = BufferPool_Take(pool, 50);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(hundred) % 16, 0u);
    EXPECT_EQ(BufferPool_GetPoolSize(pool), 2);
    EXPECT_EQ(BufferPool_GetBufferSize(pool, fifty), 50);
    std::memset(hundred, 0xAB, 100);
    BufferPool_Return(pool, hundred);
    BufferPool_Return(pool, fifty);
    EXPECT_EQ(BufferPool_GetBufferSize(pool, fifty), -1) << "no longer in use";

    EXPECT_EQ(BufferPool_Take(pool, 80), hundred);
    BufferPool_Return(pool, hundred);
    // 50 comes first but does not fit; the other is the largest and is grown, keeping the 80 bytes asked for.
    void* grown = BufferPool_Take(pool, 200);
    EXPECT_EQ(BufferPool_GetBufferSize(pool, grown), 200);
    EXPECT_EQ(static_cast<uint8_t*>(grown)[79], 0xAB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 16, 0u);
    EXPECT_EQ(BufferPool_Take(pool, 10), fifty);

    int stranger = 0;
    EXPECT_TRUE(BufferPool_Return(pool, &stranger));
    EXPECT_EQ(BufferPool_GetPoolSize(pool), 2) << "a buffer the pool never handed out changes nothing";
    BufferPool_Free(pool);
}

TEST(RdpBufferPool, FixedPoolReusesTheLastReturned)
{
    wBufferPool* pool = BufferPool_New(false, 24672, 16);
    void* a = BufferPool_Take(pool, 0);
    void* b = BufferPool_Take(pool, 0);
    EXPECT_EQ(BufferPool_GetBufferSize(pool, a), 24672);
    BufferPool_Return(pool, a);
    BufferPool_Return(pool, b);
    EXPECT_EQ(BufferPool_GetPoolSize(pool), 2);
    EXPECT_EQ(BufferPool_Take(pool, 0), b);
    BufferPool_Return(pool, b);
    BufferPool_Free(pool);
}

std::vector<std::string> keyNames(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("key-" + std::to_string(i));
    return names;
}

TEST(RdpHashTable, GrowsFrom64To331PastTheUpperRatio)
{
    GenericHashTable* table = GenericHashTable::create(true);
    table->useStringKeys();
    auto names = keyNames(961);
    int value = 1;
    for (int i = 0; i < 960; ++i)
        ASSERT_EQ(table->add(names[size_t(i)].c_str(), &value), 0);
    EXPECT_EQ(table->bucketCount(), 64);
    table->add(names[960].c_str(), &value);
    EXPECT_EQ(table->bucketCount(), 331);
    EXPECT_EQ(table->count(), 961);
    for (const std::string& name : names)
        ASSERT_TRUE(table->containsKey(name.c_str())) << name;
    EXPECT_TRUE(table->remove("key-5"));
    EXPECT_FALSE(table->remove("key-5"));
    EXPECT_EQ(table->getValue("key-5"), nullptr);
    EXPECT_EQ(table->getValue("key-6"), &value);
    table->clear();
    EXPECT_EQ(table->bucketCount(), 5);
    EXPECT_EQ(table->count(), 0);
    void** keys = reinterpret_cast<void**>(&value);
    EXPECT_EQ(table->getKeys(&keys), 0);
    EXPECT_EQ(keys, reinterpret_cast<void**>(&value)) << "an empty table leaves the pointer";
    GenericHashTable::destroy(table);
}

int freedValues = 0;
void countFree(void* value)
{
    ++freedValues;
    std::free(value);
}

TEST(RdpHashTable, ExistingKeyTakesTheNewValueAndFreesTheOld)
{
    freedValues = 0;
    GenericHashTable* table = GenericHashTable::create(false);
    table->useStringKeys();
    table->setValueCallbacks(nullptr, countFree);
    table->add("a", strdup("one"));
    table->add("a", strdup("two"));
    EXPECT_EQ(freedValues, 1);
    EXPECT_EQ(table->count(), 1);
    EXPECT_STREQ(static_cast<char*>(table->getValue("a")), "two");
    EXPECT_EQ(table->add(nullptr, "x"), -1);
    EXPECT_EQ(table->add("b", nullptr), -1);
    void** keys = nullptr;
    ASSERT_EQ(table->getKeys(&keys), 1);
    EXPECT_STREQ(static_cast<char*>(keys[0]), "a");
    std::free(keys);
    GenericHashTable::destroy(table);
    EXPECT_EQ(freedValues, 2);
}

TEST(RdpHashTable, AutomaticBucketCountsAndHashes)
{
    GenericHashTable* table = GenericHashTable::create(false);
    table->rehash(0);
    EXPECT_EQ(table->bucketCount(), 5) << "no entries";
    table->rehash(64);
    table->rehash(64);
    EXPECT_EQ(table->bucketCount(), 64);
    EXPECT_EQ(GenericHashTable::hashString("a"), 5381u * 33 + 'a');
    EXPECT_EQ(GenericHashTable::hashPointer(item(0x12345678F0)), 0x0345678Fu);
    EXPECT_TRUE(GenericHashTable::stringsEqual(nullptr, nullptr));
    EXPECT_FALSE(GenericHashTable::stringsEqual("a", nullptr));
    GenericHashTable::destroy(table);
}

TEST(RdpCollections, ArrayListEditsAndMembership)
{
    ArrayList* list = ArrayList::create(true);
    void* a = item(0xA0);
    void* b = item(0xB0);
    void* c = item(0xC0);
    for (void* element : { a, b, c })
        list->add(element);
    EXPECT_TRUE(list->contains(c));
    EXPECT_FALSE(list->contains(item(0xD0)));
    EXPECT_EQ(list->indexOf(b, 0, -1), 1);
    EXPECT_EQ(list->indexOf(a, 1, -1), -1);
    list->removeAt(0);
    EXPECT_EQ(list->get(0), b);
    EXPECT_EQ(list->get(1), c);
    list->insert(0, a);
    list->remove(c);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->get(1), b);
    EXPECT_EQ(list->get(2), nullptr);
    for (int i = 0; i < 100; ++i)
        list->add(a);
    EXPECT_EQ(list->lastIndexOf(a, 0, -1), 101);
    list->lock();
    EXPECT_EQ(list->count(), 102) << "the lock is recursive";
    list->unlock();
    ArrayList::destroy(list);
}

TEST(RdpCollections, CountdownEventSetsAtZero)
{
    CountdownEvent* countdown = CountdownEvent::create(0);
    EXPECT_TRUE(countdown->isSet());
    countdown->addCount(2);
    EXPECT_FALSE(countdown->signal(1));
    EXPECT_FALSE(countdown->isSet());
    EXPECT_TRUE(countdown->signal(1));
    EXPECT_TRUE(countdown->isSet());
    EXPECT_EQ(WaitForSingleObject(countdown->waitHandle(), 0), WAIT_OBJECT_0);
    EXPECT_FALSE(countdown->signal(1)) << "already set";
    EXPECT_EQ(countdown->currentCount(), 0u);
    CountdownEvent::destroy(countdown);
}

TEST(RdpCollections, MessageQueueGrowsAWrappedRingInOrder)
{
    MessageQueue* queue = MessageQueue::create();
    wMessage message {};
    for (uint64_t i = 0; i < 32; ++i)
        queue->post(nullptr, 1, i, 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(queue->peek(&message, true), 1);
    for (uint64_t i = 32; i < 42; ++i)
        queue->post(nullptr, 1, i, 0);
    queue->post(nullptr, 1, 42, 0);
    EXPECT_EQ(queue->capacity(), 64);
    for (uint64_t expected = 10; expected <= 42; ++expected) {
        ASSERT_EQ(queue->get(&message), 1);
        ASSERT_EQ(message.wParam, expected);
    }
    EXPECT_FALSE(queue->wait(0));
    queue->postQuit(3);
    EXPECT_EQ(queue->get(&message), 0);
    EXPECT_EQ(message.wParam, 3u);
    MessageQueue::destroy(queue);
}

TEST(RdpCollections, PoolStackReferencesAndDictionary)
{
    ObjectPool* pool = ObjectPool::create(true);
    pool->callbacks().create = [](void*) -> void* { return std::malloc(4); };
    pool->callbacks().free = std::free;
    void* first = pool->take();
    pool->giveBack(first);
    EXPECT_EQ(pool->take(), first);
    pool->giveBack(first);
    ObjectPool::destroy(pool);

    ObjectStack* stack = ObjectStack::create(true);
    EXPECT_EQ(stack->pop(), nullptr);
    for (uintptr_t i = 1; i <= 40; ++i)
        stack->push(item(i));
    EXPECT_EQ(stack->peek(), item(40));
    EXPECT_EQ(stack->pop(), item(40));
    EXPECT_EQ(stack->count(), 39);
    ObjectStack::destroy(stack);

    static int released = 0;
    ReferenceTable* references = ReferenceTable::create(true, nullptr, [](void*, void*) { ++released; });
    for (uintptr_t i = 1; i <= 33; ++i)
        EXPECT_EQ(references->add(item(i)), 1u);
    EXPECT_EQ(references->size(), 64u);
    EXPECT_EQ(references->add(item(1)), 2u);
    EXPECT_EQ(references->release(item(1)), 1u);
    EXPECT_EQ(references->release(item(1)), 0u);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(references->release(item(99)), 0u);
    ReferenceTable::destroy(references);

    ListDictionary* dictionary = ListDictionary::create(true);
    dictionary->add(item(1), item(10));
    dictionary->add(item(2), item(20));
    dictionary->add(item(3), item(30));
    EXPECT_TRUE(dictionary->contains(item(2)));
    EXPECT_EQ(dictionary->remove(item(2)), item(20));
    EXPECT_EQ(dictionary->count(), 2);
    EXPECT_TRUE(dictionary->setValue(item(3), item(31)));
    EXPECT_EQ(dictionary->getValue(item(3)), item(31));
    EXPECT_EQ(dictionary->removeHead(), item(10));
    ListDictionary::destroy(dictionary);
}

TEST(RdpCollections, IntrusiveAndLockFreeLists)
{
    ListEntry head;
    ListEntry entries[3];
    initializeListHead(&head);
    EXPECT_TRUE(isListEmpty(&head));
    insertTailList(&head, &entries[1]);
    insertHeadList(&head, &entries[0]);
    insertTailList(&head, &entries[2]);
    EXPECT_EQ(removeHeadList(&head), &entries[0]);
    EXPECT_EQ(removeTailList(&head), &entries[2]);
    EXPECT_EQ(removeHeadList(&head), &entries[1]);
    EXPECT_TRUE(isListEmpty(&head));

    InterlockedList list;
    InterlockedEntry nodes[3];
    for (auto& node : nodes)
        list.push(&node);
    EXPECT_EQ(list.depth(), 3);
    EXPECT_EQ(list.pop(), &nodes[2]);
    InterlockedEntry* rest = list.flush();
    EXPECT_EQ(rest, &nodes[1]);
    EXPECT_EQ(rest->next, &nodes[0]);
    EXPECT_EQ(list.pop(), nullptr);

    int32_t counter = 5;
    EXPECT_EQ(interlockedIncrement(&counter), 6);
    EXPECT_EQ(interlockedExchangeAdd(&counter, 4), 6);
    EXPECT_EQ(interlockedCompareExchange(&counter, 1, 10), 10);
    EXPECT_EQ(counter, 1);

    uint8_t bytes[4] = {};
    BitStream* stream = bitStreamNew();
    bitStreamAttach(stream, bytes, sizeof bytes);
    EXPECT_EQ(stream->length, 32u);
    bitStreamFree(stream);
    EXPECT_EQ(reverseBits(0b0011, 4), 0b1100u);
}

TEST(RdpTime, FileTimeCountsFrom1601)
{
    EXPECT_EQ(fileTimeFromUnixTime(0), 116444736000000000ULL);
    for (int64_t seconds : { int64_t(0), int64_t(1), int64_t(1700000000), int64_t(4102444800) })
        EXPECT_EQ(unixTimeFromFileTime(fileTimeFromUnixTime(seconds)), seconds);
    uint64_t now = 0;
    getSystemTimeAsFileTime(&now);
    int64_t difference = unixTimeFromFileTime(now) - int64_t(std::time(nullptr));
    EXPECT_LE(std::llabs(difference), 2);
    uint64_t tick = getTickCount64();
    EXPECT_GE(getTickCount64(), tick) << "monotonic";
}

TEST(RdpSystem, ComputerNameSizeRule)
{
    char buffer[64];
    uint32_t size = 6;
    EXPECT_TRUE(computerNameOf("alpha.example", true, buffer, &size));
    EXPECT_STREQ(buffer, "alpha");
    EXPECT_EQ(size, 6u);
    size = 5;
    EXPECT_FALSE(computerNameOf("alpha.example", true, buffer, &size));
    EXPECT_EQ(size, 6u);
    size = 14;
    EXPECT_TRUE(computerNameOf("alpha.example", false, buffer, &size));
    EXPECT_STREQ(buffer, "alpha.example");
    size = 64;
    EXPECT_FALSE(computerNameOf("alpha", true, nullptr, &size));
    size = sizeof buffer;
    EXPECT_TRUE(getComputerName(buffer, &size));
    EXPECT_EQ(std::strchr(buffer, '.'), nullptr);
    size = sizeof buffer;
    EXPECT_FALSE(getComputerNameEx(8, buffer, &size));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GetComputerNameExW(0, nullptr, &size));
    EXPECT_TRUE(GetVersionExW(nullptr));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "GetComputerNameExW unimplemented\nGetVersionExW unimplemented\n");
}

TEST(RdpSystem, VersionAnswerAndProcessors)
{
    OSVERSIONINFOEXA info {};
    info.dwOSVersionInfoSize = kVersionInfoSize;
    info.wServicePackMajor = 77;
    EXPECT_TRUE(getVersionEx(&info));
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 7601u);
    EXPECT_EQ(info.dwPlatformId, 2u);
    EXPECT_EQ(info.wServicePackMajor, 77) << "the short form leaves the service-pack fields";
    info.dwOSVersionInfoSize = kVersionInfoExSize;
    EXPECT_TRUE(getVersionEx(&info));
    EXPECT_EQ(info.wServicePackMajor, 1);
    EXPECT_EQ(info.wProductType, 1);
    info.dwOSVersionInfoSize = 152;
    EXPECT_FALSE(getVersionEx(&info));

    SYSTEM_INFO system {};
    getSystemInfo(&system);
    EXPECT_EQ(system.wProcessorArchitecture, 0xFFFF);
    EXPECT_GE(system.dwNumberOfProcessors, 1u);
    EXPECT_EQ(system.dwNumberOfProcessors, processorCount());
}

// A thread pinned to one processor counts one, so the pools it starts are not sized for the whole machine.
TEST(RdpRuntimeTest, ProcessorCountFollowsTheAffinity)
{
    uint32_t counted = 0;
    std::thread pinned([&counted] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            counted = processorCount();
    });
    pinned.join();
    EXPECT_EQ(counted, 1u);
}

} // namespace
