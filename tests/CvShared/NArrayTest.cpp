/*
 * Checks arrays and the vector storage beneath them, along with the sets and dictionaries they
 * nest with: queries, sorting, retain counts, enumeration, copies, hashing and equality. Small
 * arrays are built from numbers and strings and often compared through their printed text. The
 * later tests build deep chains whose levels share their children, and count the calls made on the
 * single leaf at the bottom, since one walk per path would not end in reasonable time. Two tests
 * depend on the order in which a thread destroys its thread-local objects, so the place where
 * those objects are first reached matters.
 */
#include "CvShared/core/NArray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ContainerTestSupport.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSet.h"

namespace {

TEST(NArrayTest, EmptyArrayAnswersEveryQueryWithItsNeutralValue)
{
    NSmartPtr<NArray> empty = NArray::emptyArray();
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_EQ(empty->indexOfObject(num(1)), NNotFound);
    EXPECT_EQ(text(empty), "[]");
    EXPECT_EQ(empty->hash(), 0u);
    EXPECT_EQ(empty->componentsJoinedByString(str("-"))->stdString(), "");
    EXPECT_TRUE(empty->isSortedUsingComparator(numberOrder()));
    // The predicate rejects everything, yet the answer is true: with no elements there is none to
    // fail.
    EXPECT_TRUE(empty->allObjectsPassTest(NPredicate::withFunction([](NObject*) { return false; })));
    EXPECT_EQ(empty->objectEnumerator()->nextObject(), nullptr);
    EXPECT_EQ(empty->firstString(), nullptr);
}

TEST(NArrayTest, DescriptionJoinAndEqualityFollowTheElements)
{
    NSmartPtr<NObject> letters[] = { str("a"), str("b"), str("c") };
    NSmartPtr<NArray> array = nMake<NArray>(letters, 3);
    EXPECT_EQ(text(array), "[a, b, c]");
    EXPECT_EQ(array->componentsJoinedByString(str("-"))->stdString(), "a-b-c");

    // Kinds do not matter for equality; order does.
    NSmartPtr<NMutableArray> same = NMutableArray::arrayWithArray(array);
    EXPECT_TRUE(array->isEqual(same));
    EXPECT_TRUE(same->isEqual(array));
    // Swapping the ends gives [c, b, a]: the same elements and count in another order, which must
    // no longer be equal.
    same->exchangeObjectAtIndex(0, 2);
    EXPECT_FALSE(array->isEqual(same));
    // The string has exactly the text the array prints, so equality cannot rest on descriptions.
    EXPECT_FALSE(array->isEqual(str("[a, b, c]")));
    EXPECT_FALSE(array->isEqual(nullptr));
    EXPECT_EQ(array->firstString()->stdString(), "a");
    EXPECT_EQ(array->lastString()->stdString(), "c");
}

TEST(NArrayTest, HashLooksAtTheFirstFiveElementsOnly)
{
    NSmartPtr<NMutableArray> array = numbers({ 1, 2, 3, 4, 5, 6 });
    uint64_t before = array->hash();
    // Index 5 is the sixth element, outside the part that is hashed; index 4 below is the fifth
    // and last one inside it. Arrays that differ further on share a hash and are told apart by
    // isEqual.
    array->replaceObjectAtIndex(5, num(99));
    EXPECT_EQ(array->hash(), before);
    array->replaceObjectAtIndex(4, num(99));
    EXPECT_NE(array->hash(), before);
    // Pins the value for a single element: its own hash with the lowest bit flipped. Changing the
    // hash formula breaks this line even if equal arrays still agree.
    EXPECT_EQ(numbers({ 7 })->hash(), num(7)->hash() ^ 1);
}

TEST(NArrayTest, SortedRangeSearchHonoursEachOption)
{
    NSmartPtr<NMutableArray> array = numbers({ 1, 2, 2, 2, 5 });
    NSmartPtr<NComparator> order = numberOrder();
    // In { 1, 2, 2, 2, 5 } the value 2 fills indexes 1 to 3. Its insertion index alone is 3, the
    // last equal element and not the place after it; together with the first-equal option it is 1.
    // The absent 3 would go in at 4, before the 5, and 9 at 5, the end. With no option set even a
    // present value is not found.
    struct Case {
        int32_t value;
        uint32_t options;
        uint64_t expected;
    } cases[] = {
        { 2, kNBinarySearchingFirstEqual, 1 },
        { 2, kNBinarySearchingLastEqual, 3 },
        { 2, kNBinarySearchingInsertionIndex, 3 },
        { 3, kNBinarySearchingInsertionIndex, 4 },
        { 0, kNBinarySearchingInsertionIndex, 0 },
        { 9, kNBinarySearchingInsertionIndex, 5 },
        { 3, kNBinarySearchingFirstEqual, NNotFound },
        { 3, kNBinarySearchingLastEqual, NNotFound },
        { 2, 0, NNotFound },
        { 2, kNBinarySearchingFirstEqual | kNBinarySearchingInsertionIndex, 1 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(array->indexOfObjectInSortedRange(num(c.value), 0, 5, c.options, order), c.expected)
            << "value " << c.value << " options " << c.options;
    }
    // An empty range inserts at its location.
    EXPECT_EQ(array->indexOfObjectInSortedRange(num(3), 2, 0, kNBinarySearchingInsertionIndex, order), 2u);
}

TEST(NArrayTest, SortingOrdersByTheFunctionOrComparator)
{
    NSmartPtr<NMutableArray> array = numbers({ 3, 1, 2 });
    // The sign of the returned difference orders the pair. It is taken in 64 bits, where the
    // difference of two 32-bit values cannot overflow.
    array->sortUsingFunction([](NObject* a, NObject* b, void* context) -> int64_t {
        EXPECT_EQ(context, nullptr);
        return queryInterfaceAs<NNumber>(a)->int64Value() - queryInterfaceAs<NNumber>(b)->int64Value();
    });
    EXPECT_EQ(text(array), "[1, 2, 3]");

    // A long, already sorted and reversed input: no deep recursion, correct order.
    NSmartPtr<NMutableArray> big = NMutableArray::array();
    // The remainders run 0, 999, 998 down to 1 and then start again, so the input is twenty
    // falling runs with each value present twenty times. That tries long descending stretches and
    // many duplicates together.
    for (int32_t i = 20000; i > 0; --i)
        big->addObject(num(i % 1000));
    NSmartPtr<NComparator> order = numberOrder();
    EXPECT_FALSE(big->isSortedUsingComparator(order));
    big->sortUsingComparator(order);
    EXPECT_TRUE(big->isSortedUsingComparator(order));
    EXPECT_EQ(big->count(), 20000u);
    // The count is back to the caller's own reference, so neither the sort nor the checks kept the
    // comparator.
    EXPECT_EQ(order->retainCount(), 1u);
}

TEST(NArrayTest, RemovingAndFilteringVisitEveryElementOnce)
{
    NSmartPtr<NString> x = str("x");
    NSmartPtr<NObject> items[] = { x, str("x"), str("y") };
    NSmartPtr<NMutableArray> array = nMake<NMutableArray>(items, 3);
    // One call removes both entries equal to x, including two that stand next to each other, where
    // an index moved on after a removal would skip the second.
    array->removeObject(x);
    EXPECT_EQ(text(array), "[y]");

    NSmartPtr<NMutableArray> values = numbers({ 1, 2, 3, 4, 5, 6 });
    // The result is the number of elements that stay, not the number removed; the two happen to be
    // equal here, three of six.
    uint64_t kept = values->filterUsingPredicate(
        NPredicate::withFunction([](NObject* o) { return queryInterfaceAs<NNumber>(o)->intValue() % 2 == 0; }));
    EXPECT_EQ(kept, 3u);
    EXPECT_EQ(text(values), "[2, 4, 6]");
}

TEST(NArrayTest, ElementsAreRetainedWhileHeldAndReleasedWhenRemoved)
{
    NSmartPtr<NNumber> value = NNumber::numberWithInt(1000);
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    array->addObject(value);
    array->insertObjectAtIndex(value, 0);
    // One reference belongs to the local pointer and one to each of the two entries: the same
    // object held twice is retained twice.
    EXPECT_EQ(value->retainCount(), 3u);
    EXPECT_EQ(array->rawObjectAtIndex(1), value.get());
    array->removeFirstObject();
    EXPECT_EQ(value->retainCount(), 2u);
    array->replaceObjectAtIndex(0, num(1));
    EXPECT_EQ(value->retainCount(), 1u);
    // Adding an array to itself must use the count from before the call: [1] becomes [1, 1], where
    // a loop up to the live count would not end. A null array adds nothing.
    array->addObjectsFromArray(array);
    array->addObjectsFromArray(nullptr);
    EXPECT_EQ(text(array), "[1, 1]");
    array->removeObjectsInRange(0, 2);
    EXPECT_EQ(array->count(), 0u);
}

// Destructors that run while a thread ends (thread-local caches, and on the main thread every static)
// may free whole trees after the thread's own release machinery was torn down: each must still free
// everything, once, and touch no freed memory (the address sanitizer sees that).
TEST(NArrayTest, TreesFreedWhileTheirThreadEndsAreFreedWhole)
{
    // Static because the destructor of a local class cannot use the function's automatic
    // variables, and atomic because the objects are freed on another thread.
    static std::atomic<int> freed { 0 };
    struct Counted : NObject {
        ~Counted() override { freed.fetch_add(1); }
    };
    constexpr int kBranches = 2000;
    // Three levels, so that freeing the root hands containers and their leaves to the release loop.
    auto makeTree = [] {
        // Each branch holds one leaf directly and another inside a nested array, which makes two
        // counted leaves a branch and 4000 a tree.
        NSmartPtr<NMutableArray> root = NMutableArray::array();
        for (int i = 0; i < kBranches; ++i) {
            NSmartPtr<NMutableArray> branch = NMutableArray::array();
            branch->addObject(nMake<Counted>());
            branch->addObject(NMutableArray::arrayWithSingleObject(nMake<Counted>()));
            root->addObject(branch);
        }
        return root;
    };
    // Carries a tree past the end of the thread function, so that it is freed by the thread-local
    // destructors.
    struct Holder {
        NSmartPtr<NObject> tree;
    };
    std::thread([&makeTree] {
        // Made before the thread's first release of a tree, so destroyed after what that release set up.
        thread_local Holder holder;
        // Storing this tree must come before the next line. Thread-local objects are destroyed in
        // reverse order of construction, so the holder, made first, goes last.
        holder.tree = makeTree();
        // The result is dropped at once, which is the thread's first release of a whole tree and
        // sets up whatever that release needs.
        makeTree();
    }).join();
    // The join also waits for the thread-local destructors, so the number is final: two trees of
    // 2000 branches with two leaves each are 8000.
    EXPECT_EQ(freed.load(), 4 * kBranches);
}

TEST(NArrayTest, MutableArrayGrowsInPowersOfTwoAndGivesMemoryBack)
{
    // The storage record alone, as the array uses it.
    NVector<NObject*> items(kNVectorPowerOfTwo);
    ASSERT_TRUE(items.setCount(1));
    // The smallest capacity is 8, even for one item. After that the count is rounded up to a power
    // of two: 9 gives 16 and 100 gives 128.
    EXPECT_EQ(items.capacity, 8u);
    ASSERT_TRUE(items.setCount(9));
    EXPECT_EQ(items.capacity, 16u);
    ASSERT_TRUE(items.setCount(100));
    EXPECT_EQ(items.capacity, 128u);
    ASSERT_TRUE(items.setCount(40));
    EXPECT_EQ(items.capacity, 128u); // 64 is not below half of 128
    ASSERT_TRUE(items.setCount(20));
    // Twenty items need 32, which is below half of 128, so now the storage shrinks. Keeping it at
    // exactly half avoids reallocating back and forth around one size.
    EXPECT_EQ(items.capacity, 32u);
    items.flags |= kNVectorNeverShrink;
    ASSERT_TRUE(items.setCount(1));
    // Without the flag one item would bring the capacity down to 8.
    EXPECT_EQ(items.capacity, 32u);

    // With no growth flag the capacity follows the count exactly, and a count of zero gives the
    // storage up.
    NVector<NObject*> exact;
    ASSERT_TRUE(exact.setCount(3));
    EXPECT_EQ(exact.capacity, 3u);
    ASSERT_TRUE(exact.setCount(0));
    EXPECT_EQ(exact.items, nullptr);
}

TEST(NArrayTest, ReplaceMovesTheTailBothWays)
{
    NByteVector bytes;
    const uint8_t start[] = { 1, 2, 3, 4, 5 };
    // The arguments are the position, the number of bytes removed, the new bytes and their number.
    // Removing nothing from an empty vector is thus a plain insertion.
    ASSERT_TRUE(bytes.replace(0, 0, start, 5));
    const uint8_t longer[] = { 9, 9, 9 };
    // One byte makes way for three, so the tail 3 4 5 moves two places right. The next call
    // replaces two bytes by one and moves the tail left; moving in the wrong direction or order
    // would overwrite bytes not yet copied.
    ASSERT_TRUE(bytes.replace(1, 1, longer, 3)); // 1 9 9 9 3 4 5
    ASSERT_TRUE(bytes.replace(4, 2, longer, 1)); // 1 9 9 9 9 5
    ASSERT_EQ(bytes.count, 6u);
    const uint8_t expected[] = { 1, 9, 9, 9, 9, 5 };
    EXPECT_EQ(0, std::memcmp(bytes.items, expected, 6));
}

TEST(NArrayTest, MutableEnumeratorWalksTheLiveArray)
{
    NSmartPtr<NMutableArray> array = numbers({ 1, 2 });
    NSmartPtr<NEnumerator> walk = array->objectEnumerator();
    EXPECT_EQ(text(walk->nextObject()), "1");
    array->addObject(num(3));
    // The enumerator keeps a position, not an element. After one step it stands at index 1; the
    // array goes from [1, 2, 3] to [2, 3], so index 1 is now 3 and the 2 is passed over.
    array->removeObjectAtIndex(0); // shifts what comes next
    EXPECT_EQ(text(walk->nextObject()), "3");
    EXPECT_EQ(walk->nextObject(), nullptr);

    // Enumerators that outlive an insertion or die first leave the array consistent.
    NSmartPtr<NEnumerator> early = array->objectEnumerator();
    {
        NSmartPtr<NEnumerator> shortLived = array->objectEnumerator();
    }
    array->insertObjectAtIndex(num(0), 0);
    // This enumerator had not started, so it begins with the element inserted at the front after
    // it was made.
    EXPECT_EQ(text(early->nextObject()), "0");
}

TEST(NArrayTest, TypedIterationYieldsNullForOtherClassesAndKeepsGoing)
{
    NSmartPtr<NObject> items[] = { str("a"), num(1), str("b"), str("c") };
    NSmartPtr<NArray> array = nMake<NArray>(items, 4);
    NArrayIterator it(array);
    std::vector<std::string> seen;
    // Five calls over four items: the second null is the end, the first only the number that is
    // not a string. A null from a typed step therefore does not by itself mean that the iteration
    // is over.
    for (int i = 0; i < 5; ++i) {
        NSmartPtr<NString> s = it.nextString();
        seen.push_back(s != nullptr ? s->stdString() : "(null)");
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "(null)", "b", "c", "(null)" }));

    NArrayIterator empty(NArray::emptyArray());
    EXPECT_EQ(empty.next(), nullptr);
    // A null array iterates like an empty one.
    NArrayIterator none(nullptr);
    EXPECT_EQ(none.nextNumber(), nullptr);
}

TEST(NArrayTest, CopiesKeepElementsAndHaveTheirKinds)
{
    NSmartPtr<NMutableArray> array = numbers({ 1, 2 });
    NSmartPtr<NObject> copy = array->copy();
    // A plain copy of a mutable array is immutable, though still equal to its source; the mutable
    // copy below can grow without changing the original.
    EXPECT_EQ(queryInterfaceAs<NMutableArray>(copy), nullptr);
    EXPECT_TRUE(copy->isEqual(array));
    NSmartPtr<NMutableArray> mutableCopy = NMutableArray::fromMutableCopy(copy);
    ASSERT_NE(mutableCopy, nullptr);
    mutableCopy->addObject(num(3));
    EXPECT_EQ(array->count(), 2u);
    EXPECT_EQ(NArray::arrayWithObjects5(num(1), num(2), num(3), num(4), num(5))->count(), 5u);
}

// A leaf that counts the calls containers make on it, to bound their work without timing it.
struct CountingLeaf : NObject {
    explicit CountingLeaf(int value)
        : value(value)
    {
    }
    bool isEqual(const NObject* other) const override
    {
        ++calls;
        // The cast gives null for a null argument or another class, so both compare unequal.
        auto* leaf = dynamic_cast<const CountingLeaf*>(other);
        return leaf != nullptr && leaf->value == value;
    }
    uint64_t hash() const override
    {
        ++calls;
        return uint64_t(value);
    }
    int value;
    // Shared by all leaves, so a test that reads it sets it to zero first. It is atomic because
    // leaves are also compared on several threads at once.
    static inline std::atomic<int> calls { 0 };
};

enum class Level { array, dictionary, set };

// `depth` levels over one leaf, each holding the level below twice: 2^depth paths through depth + 1
// objects, the shape references in a binary property list can make.
NSmartPtr<NObject> sharedChain(int leafValue, int depth, std::initializer_list<Level> kinds)
{
    NSmartPtr<NObject> below = nMake<CountingLeaf>(leafValue);
    std::vector<Level> cycle(kinds);
    for (int i = 0; i < depth; ++i) {
        // The kinds repeat from the bottom up: with array, set and dictionary, levels 0, 1 and 2
        // take one each and level 3 is an array again.
        switch (cycle[size_t(i) % cycle.size()]) {
        case Level::array:
            below = NArray::arrayWithObjects2(below, below);
            break;
        case Level::dictionary: {
            NSmartPtr<NMutableDictionary> level = NMutableDictionary::dictionary();
            level->setObject(below, str("a"));
            level->setObject(below, str("b"));
            below = level;
            break;
        }
        case Level::set: {
            // Two distinct members: the level below and an array holding it.
            NSmartPtr<NMutableSet> level = NMutableSet::set();
            level->addObject(below);
            // Adding the same object twice would leave a single member, and so a single path down;
            // the wrapping array provides the second one.
            level->addObject(NArray::arrayWithSingleObject(below));
            below = level;
            break;
        }
        }
    }
    return below;
}

TEST(NArrayTest, SharedChainsHashAndCompareInBoundedWork)
{
    constexpr int kDepth = 40;
    struct Case {
        const char* name;
        std::initializer_list<Level> kinds;
    } cases[] = {
        { "arrays", { Level::array } },
        { "dictionaries", { Level::dictionary } },
        { "sets", { Level::set } },
        { "mixed", { Level::array, Level::set, Level::dictionary } },
    };
    for (const Case& c : cases) {
        CountingLeaf::calls.store(0);
        // The chains are built separately and share no containers, so comparing them cannot be
        // settled by finding the same object on both sides.
        NSmartPtr<NObject> mine = sharedChain(7, kDepth, c.kinds);
        NSmartPtr<NObject> equal = sharedChain(7, kDepth, c.kinds);
        NSmartPtr<NObject> unequal = sharedChain(8, kDepth, c.kinds);
        EXPECT_EQ(mine->hash(), equal->hash()) << c.name;
        EXPECT_TRUE(mine->isEqual(equal)) << c.name;
        EXPECT_TRUE(equal->isEqual(mine)) << c.name;
        EXPECT_FALSE(mine->isEqual(unequal)) << c.name;
        EXPECT_FALSE(unequal->isEqual(mine)) << c.name;
        // Each answer holds again in the next comparison: nothing of one comparison outlives it.
        EXPECT_TRUE(mine->isEqual(equal)) << c.name;
        EXPECT_FALSE(mine->isEqual(unequal)) << c.name;
        // Exponential work would be 2^40 calls; building and comparing visit each level a few times.
        EXPECT_LT(CountingLeaf::calls.load(), 100 * kDepth) << c.name;

        // Two such chains collide as members of one set: found equal once, kept apart when not.
        NSmartPtr<NMutableSet> set = NMutableSet::set();
        set->addObject(mine);
        set->addObject(equal);
        EXPECT_EQ(set->count(), 1u) << c.name;
        set->addObject(unequal);
        EXPECT_EQ(set->count(), 2u) << c.name;
        // Looks up a newly built chain, so the member must be found by hash and equality and not
        // by its address.
        EXPECT_TRUE(set->containsObject(sharedChain(8, kDepth, c.kinds))) << c.name;
        // The counter was not reset after the first bound, so this one, 200 * 40 = 8000 calls,
        // covers everything since the start of the case.
        EXPECT_LT(CountingLeaf::calls.load(), 200 * kDepth) << c.name;
    }
}

TEST(NArrayTest, EqualContainersHashEqual)
{
    auto dictionary = [](std::initializer_list<std::pair<const char*, NSmartPtr<NObject>>> pairs) {
        NSmartPtr<NMutableDictionary> result = NMutableDictionary::dictionary();
        for (const auto& [key, object] : pairs)
            result->setObject(object, str(key));
        return result;
    };
    auto set = [](std::initializer_list<NSmartPtr<NObject>> members) {
        NSmartPtr<NMutableSet> result = NMutableSet::set();
        for (const NSmartPtr<NObject>& member : members)
            result->addObject(member);
        return result;
    };
    auto array = [](std::initializer_list<NSmartPtr<NObject>> items) {
        NSmartPtr<NMutableArray> result = NMutableArray::array();
        for (const NSmartPtr<NObject>& item : items)
            result->addObject(item);
        return result;
    };
    // Equal pairs differ in mutability, in filling order or just in identity; the unequal ones
    // differ in a single nested value, key, member or container kind.
    struct Case {
        const char* name;
        NSmartPtr<NObject> a, b;
        bool equal;
    } cases[] = {
        { "flat arrays", numbers({ 1, 2, 3 }), NArray::arrayWithArray(numbers({ 1, 2, 3 })), true },
        { "nested arrays", array({ numbers({ 1 }), array({ numbers({ 2, 3 }) }) }),
            array({ numbers({ 1 }), array({ numbers({ 2, 3 }) }) }), true },
        { "dictionaries filled in other orders", dictionary({ { "x", num(1) }, { "y", numbers({ 2 }) } }),
            dictionary({ { "y", numbers({ 2 }) }, { "x", num(1) } }), true },
        { "sets filled in other orders", set({ num(1), numbers({ 2, 3 }), str("s") }),
            set({ str("s"), numbers({ 2, 3 }), num(1) }), true },
        { "arrays of dictionaries and sets", array({ dictionary({ { "k", set({ num(1) }) } }), set({ numbers({}) }) }),
            array({ dictionary({ { "k", set({ num(1) }) } }), set({ numbers({}) }) }), true },
        { "inner arrays of one count, other items", array({ numbers({ 1, 2 }) }), array({ numbers({ 1, 3 }) }), false },
        { "dictionaries with other values", dictionary({ { "x", numbers({ 1 }) } }),
            dictionary({ { "x", numbers({ 2 }) } }), false },
        { "dictionaries with other keys", dictionary({ { "x", num(1) } }), dictionary({ { "z", num(1) } }), false },
        { "sets of other members", set({ numbers({ 1 }) }), set({ numbers({ 2 }) }), false },
        { "array and set", numbers({ 1 }), set({ num(1) }), false },
    };
    for (const Case& c : cases) {
        // Asked in both directions, because each side runs its own isEqual and the answers must
        // agree.
        EXPECT_EQ(c.a->isEqual(c.b), c.equal) << c.name;
        EXPECT_EQ(c.b->isEqual(c.a), c.equal) << c.name;
        // Hashes are compared for equal pairs alone: unequal objects are allowed to share one.
        if (c.equal) {
            EXPECT_EQ(c.a->hash(), c.b->hash()) << c.name;
        }
    }
}

TEST(NArrayTest, ComparisonsRunAtOnceOnThreadsAndAtThreadExit)
{
    constexpr int kDepth = 30;
    struct Holder {
        NSmartPtr<NObject> a, b;
        bool* equalAtExit = nullptr;
        // The body runs before the members are released, so both chains are still whole when they
        // are compared. In threads that left the holder unfilled the null pointer skips the
        // comparison.
        ~Holder()
        {
            // Runs after the thread's comparison state is gone: still answers, in bounded work.
            if (equalAtExit != nullptr)
                *equalAtExit = a->isEqual(b);
        }
    };
    // A plain bool is enough: one thread writes it while ending, and it is read after the joins.
    bool equalAtExit = false;
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while threads run; the two
        // results are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([t, &wrong, &equalAtExit] {
            // Made before the thread's first comparison, so destroyed after what that comparison set up.
            thread_local Holder holder;
            NSmartPtr<NObject> mine = sharedChain(1, kDepth, { Level::array, Level::dictionary });
            NSmartPtr<NObject> equal = sharedChain(1, kDepth, { Level::array, Level::dictionary });
            NSmartPtr<NObject> unequal = sharedChain(2, kDepth, { Level::array, Level::dictionary });
            // Equal and unequal chains alternate for 200 rounds, so a remembered answer that
            // leaked from one comparison into the next, or between threads, would show up as a
            // wrong one.
            for (int i = 0; i < 200; ++i) {
                if (!mine->isEqual(equal) || mine->isEqual(unequal))
                    wrong.fetch_add(1);
            }
            if (t == 0) {
                // The holder's references keep both chains alive after the thread function returns
                // and its local pointers are gone.
                holder.a = mine;
                holder.b = equal;
                holder.equalAtExit = &equalAtExit;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(equalAtExit);
}

} // namespace
