/*
 * Exercises the dictionary through its public calls: table growth, removal and reuse, key
 * equality, typed reads, copying, description, merging and enumeration. In setObject the object
 * comes first and the key second. Many tests use keys numbered from a loop, so the expected value
 * or presence can be worked out from the key alone. Lookups go by equality and hash, not by
 * identity, which is why freshly built strings find entries stored under other string objects.
 */
#include "CvShared/core/NDictionary.h"

#include <gtest/gtest.h>
#include <set>

#include "ContainerTestSupport.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NSet.h"

namespace {

// Maps "key0" to 0, "key1" to 1 and so on, so the table size depends on nothing but count. Zero
// gives an empty dictionary.
NSmartPtr<NMutableDictionary> withKeys(int count)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    for (int i = 0; i < count; ++i)
        dictionary->setObject(num(i), NString::stringWithCFormat("key%d", i));
    return dictionary;
}

TEST(NDictionaryTest, TableDoublesWhenPassingThreeQuarters)
{
    struct Case {
        int entries;
        // The cases sit on both sides of the limit. Six entries are exactly three quarters of 8
        // and stay, while the seventh doubles the table to 16; 12 of 16 stay and 13 give 32. For
        // 49 the limit of 64 buckets, 48, is passed, so 128 are needed.
        uint64_t buckets;
    } cases[] = { { 0, 8 }, { 6, 8 }, { 7, 16 }, { 12, 16 }, { 13, 32 }, { 24, 32 }, { 25, 64 }, { 49, 128 } };
    for (const Case& c : cases)
        EXPECT_EQ(withKeys(c.entries)->table().bucketCount(), c.buckets) << c.entries << " entries";

    NSmartPtr<NMutableDictionary> big = withKeys(40);
    EXPECT_EQ(big->table().bucketCount(), 64u);
    big->removeAllObjects();
    // Clearing goes back to the smallest table instead of keeping the 64 buckets, and the
    // dictionary must remain usable afterwards.
    EXPECT_EQ(big->table().bucketCount(), 8u);
    EXPECT_EQ(big->count(), 0u);
    big->setObject(num(1), str("again"));
    EXPECT_EQ(big->intForKey(str("again")), 1);
}

TEST(NDictionaryTest, EveryKeyStaysReachableThroughGrowthAndRemoval)
{
    NSmartPtr<NMutableDictionary> dictionary = withKeys(1000);
    EXPECT_EQ(dictionary->count(), 1000u);
    // Removes the even numbers, 500 of the 1000. The odd ones must still be found even where a
    // removed entry lay on their search path.
    for (int i = 0; i < 1000; i += 2)
        dictionary->removeObjectForKey(NString::stringWithCFormat("key%d", i));
    EXPECT_EQ(dictionary->count(), 500u);
    for (int i = 0; i < 1000; ++i) {
        NSmartPtr<NObject> found = dictionary->objectForKey(NString::stringWithCFormat("key%d", i));
        // A removed key gives a null object, whose text is "(null)"; an odd key must give its own
        // number.
        EXPECT_EQ(text(found), i % 2 == 0 ? "(null)" : std::to_string(i));
    }
    // The enumerators visit each entry once.
    std::set<std::string> keys;
    NSmartPtr<NEnumerator> walk = dictionary->keyEnumerator();
    while (NSmartPtr<NObject> key = walk->nextObject())
        keys.insert(text(key));
    // 500 distinct texts mean that no remaining key was skipped.
    EXPECT_EQ(keys.size(), 500u);
    // Asking a finished enumerator again gives null once more; it does not start over.
    EXPECT_EQ(walk->nextObject(), nullptr);
    EXPECT_EQ(dictionary->allKeys()->count(), 500u);
    EXPECT_EQ(dictionary->allValues()->count(), 500u);
}

namespace {

// Counts its own destructions, so that a test sees every key and value released exactly once.
class Counted final : public NObject {
    N_CLASS_NAME(Counted)
public:
    N_QUERY_INTERFACE(NObject)
    explicit Counted(int* destroyed)
        : m_destroyed(destroyed)
    {
    }
    ~Counted() override { ++*m_destroyed; }

private:
    // Borrowed, so the counter must outlive the objects that point to it. The test declares it
    // outside the block that holds the dictionary.
    int* m_destroyed;
};

} // namespace

TEST(NDictionaryTest, RemovedEntriesAreReusedAndEverythingIsReleasedOnce)
{
    int destroyed = 0;
    {
        NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
        for (int i = 0; i < 3000; ++i)
            dictionary->setObject(nMake<Counted>(&destroyed), NString::stringWithCFormat("key%d", i));
        for (int i = 0; i < 3000; i += 3)
            dictionary->removeObjectForKey(NString::stringWithCFormat("key%d", i));
        // The keys 0, 3, ... 2997 are 1000 in number. Their objects must be gone already at
        // removal, not at some later clean-up of the table.
        EXPECT_EQ(destroyed, 1000);
        // New keys take the places the removed ones left.
        for (int i = 3000; i < 4000; ++i)
            dictionary->setObject(nMake<Counted>(&destroyed), NString::stringWithCFormat("key%d", i));
        // 3000 added, 1000 removed and 1000 added again leave 3000.
        EXPECT_EQ(dictionary->count(), 3000u);
        for (int i = 0; i < 4000; ++i) {
            // Keys from 3000 up came in the second round; below that, the multiples of three were
            // removed.
            const bool present = i >= 3000 || i % 3 != 0;
            EXPECT_EQ(dictionary->objectForKey(NString::stringWithCFormat("key%d", i)) != nullptr, present) << i;
        }
        EXPECT_EQ(dictionary->allKeys()->count(), 3000u);
        dictionary->removeAllObjects();
        // The 1000 destroyed earlier and the 3000 still held make 4000.
        EXPECT_EQ(destroyed, 4000);
        EXPECT_EQ(dictionary->count(), 0u);
        for (int i = 0; i < 100; ++i)
            dictionary->setObject(nMake<Counted>(&destroyed), NNumber::numberWithInt(i));
        // The key went in as an int and is looked up as an int64, so the two must be equal and
        // hash alike.
        EXPECT_EQ(dictionary->objectForKey(NNumber::numberWithInt64(42)) != nullptr, true);
    }
    // Leaving the block releases the dictionary and its last 100 objects. A higher number would
    // mean a double destruction, a lower one a leak.
    EXPECT_EQ(destroyed, 4100);
}

TEST(NDictionaryTest, EqualKeyKeepsTheFirstKeyObjectAndReplacesTheObject)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    // Two separate objects with equal text, so the pointer check below can tell which one the
    // dictionary kept.
    NSmartPtr<NString> firstKey = str("k");
    NSmartPtr<NString> secondKey = str("k");
    dictionary->setObject(num(1), firstKey);
    dictionary->setObject(num(2), secondKey);
    EXPECT_EQ(dictionary->count(), 1u);
    EXPECT_EQ(dictionary->allKeys()->rawObjectAtIndex(0), firstKey.get());
    EXPECT_EQ(dictionary->intForKey(secondKey), 2);
    // A count of 1 is the local pointer alone: the dictionary holds no reference to the second
    // key.
    EXPECT_EQ(secondKey->retainCount(), 1u);

    // A null object is stored as an entry and counted. objectForKey gives null for it as it does
    // for a missing key, so null alone does not prove absence. setOrRemoveObject treats null as a
    // removal instead.
    dictionary->setObject(nullptr, str("nothing"));
    EXPECT_EQ(dictionary->count(), 2u);
    EXPECT_EQ(dictionary->objectForKey(str("nothing")), nullptr);
    dictionary->setOrRemoveObject(nullptr, str("k"));
    EXPECT_EQ(dictionary->count(), 1u);
}

TEST(NDictionaryTest, TypedGettersConvertNumbersOnly)
{
    NSmartPtr<NMutableDictionary> d = NMutableDictionary::dictionary();
    d->setObject(NNumber::numberWithFloat(1.0f), str("float"));
    d->setObject(num(2), str("two"));
    d->setObject(str("1"), str("digit"));
    d->setObject(NNumber::numberWithInt64(int64_t(1) << 40), str("big"));
    d->setBool(true, str("flag"));
    d->setInt64(-5, str("negative"));
    d->setObject(NMutableArray::array(), str("list"));

    // The integer 2 reads as true, but the float 1.0 and the text "1" read as false.
    EXPECT_FALSE(d->boolForKey(str("float")));
    EXPECT_TRUE(d->boolForKey(str("two")));
    EXPECT_FALSE(d->boolForKey(str("digit")));
    EXPECT_TRUE(d->boolForKey(str("flag")));
    // A missing key and an object of the wrong type both read as 0, so 0 does not show that a
    // number was stored.
    EXPECT_EQ(d->intForKey(str("missing")), 0);
    EXPECT_EQ(d->intForKey(str("digit")), 0);
    // This value does not fit in 32 bits and must come back whole.
    EXPECT_EQ(d->int64ForKey(str("big")), int64_t(1) << 40);
    EXPECT_EQ(d->integerForKey(str("negative")), -5);
    // The object getters do not convert: a number is not turned into text, nor text into a number,
    // and a mismatch gives null.
    EXPECT_EQ(d->stringForKey(str("two")), nullptr);
    EXPECT_EQ(d->stringForKey(str("digit"))->stdString(), "1");
    EXPECT_EQ(d->numberForKey(str("digit")), nullptr);
    EXPECT_NE(d->arrayForKey(str("list")), nullptr);
    EXPECT_NE(d->mutableArrayForKey(str("list")), nullptr);
    EXPECT_EQ(d->dictionaryForKey(str("list")), nullptr);
    EXPECT_EQ(d->dataForKey(str("list")), nullptr);
    EXPECT_EQ(d->count(), 7u); // no getter changed anything
}

TEST(NDictionaryTest, EqualityIgnoresInsertionOrder)
{
    NSmartPtr<NMutableDictionary> a = NMutableDictionary::dictionary();
    NSmartPtr<NMutableDictionary> b = NMutableDictionary::dictionary();
    for (int i = 0; i < 20; ++i) {
        a->setObject(num(i), NString::stringWithCFormat("k%d", i));
        // Adds the same pairs from k19 down to k0, so the two dictionaries differ in nothing but
        // insertion order.
        b->setObject(num(19 - i), NString::stringWithCFormat("k%d", 19 - i));
    }
    EXPECT_TRUE(a->isEqual(b));
    // Equal dictionaries must hash alike, or the set below, which holds a, would not find b.
    EXPECT_EQ(a->hash(), b->hash());
    NSmartPtr<NMutableSet> set = NMutableSet::set();
    set->addObject(a);
    EXPECT_TRUE(set->containsObject(b));
    // Same keys with one other value, so equality has to compare the objects too.
    b->setObject(num(100), str("k3"));
    EXPECT_FALSE(a->isEqual(b));
    EXPECT_FALSE(a->isEqual(NArray::emptyArray()));
    NSmartPtr<NObject> copy = a->copy();
    EXPECT_TRUE(copy->isEqual(a));
    // copy gives a dictionary that cannot be changed, even from a mutable one; mutableCopy gives
    // one that can.
    EXPECT_EQ(queryInterfaceAs<NMutableDictionary>(copy), nullptr);
    EXPECT_NE(queryInterfaceAs<NMutableDictionary>(a->mutableCopy()), nullptr);
}

TEST(NDictionaryTest, DescriptionPutsEachEntryOnItsOwnLine)
{
    // The closing brace follows the last entry directly, with the line end after it. Between
    // entries come a comma, a space and then the line end.
    EXPECT_EQ(text(NDictionary::dictionaryWithObject(num(1), str("a"))), "{\n  a: 1}\n");
    EXPECT_EQ(text(NMutableDictionary::dictionary()), "{\n}\n");
    NSmartPtr<NMutableDictionary> two = NMutableDictionary::dictionaryWithObject(num(1), str("a"));
    two->setObject(nullptr, str("b"));
    std::string description = text(two);
    // Either order is accepted, since the order in which the table gives its entries is not part
    // of the check.
    EXPECT_TRUE(description == "{\n  a: 1, \n  b: (null)}\n" || description == "{\n  b: (null), \n  a: 1}\n")
        << description;
}

TEST(NDictionaryTest, BuildsFromParallelArraysAndMerges)
{
    NSmartPtr<NMutableArray> keys = NMutableArray::array();
    keys->addObject(str("x"));
    keys->addObject(str("y"));
    // Three objects meet two keys: pairing stops with the shorter array and the 3 is dropped.
    NSmartPtr<NDictionary> d = NDictionary::dictionaryWithObjectsForKeys(numbers({ 1, 2, 3 }), keys);
    EXPECT_EQ(d->count(), 2u);
    EXPECT_EQ(d->intForKey(str("y")), 2);

    NSmartPtr<NMutableDictionary> merged = NMutableDictionary::dictionaryWithObject(num(9), str("y"));
    merged->setObject(num(7), str("z"));
    // Starts with y = 9 and z = 7 and takes in x = 1 and y = 2: the incoming entry wins for y, and
    // three keys remain.
    merged->addEntriesFromDictionary(d);
    EXPECT_EQ(merged->count(), 3u);
    EXPECT_EQ(merged->intForKey(str("y")), 2);

    NSmartPtr<NDictionaryEnumerator> walk = nMake<NDictionaryEnumerator>(d, false);
    // nextString steps forward even when the object is no string. Two calls use up both numbers,
    // so the nextObject below finds the end; null from nextString therefore does not mean that the
    // walk is over.
    EXPECT_EQ(walk->nextString(), nullptr); // a number
    EXPECT_EQ(walk->nextString(), nullptr);
    EXPECT_EQ(walk->nextObject(), nullptr);

    NDictionaryIterator it(d, true);
    NSmartPtr<NObject> object;
    int pairs = 0;
    while (NSmartPtr<NObject> key = it.nextKey(object)) {
        EXPECT_TRUE(d->objectForKey(key)->isEqual(object));
        ++pairs;
    }
    EXPECT_EQ(pairs, 2);
    // The call that reports the end also clears the object, so the last value does not linger in
    // the caller's variable.
    EXPECT_EQ(object, nullptr);
}

TEST(NDictionaryTest, NumbersOfDifferentKindsFindTheSameEntry)
{
    NSmartPtr<NMutableDictionary> d = NMutableDictionary::dictionary();
    d->setObject(str("half"), NNumber::numberWithFloat(0.5f));
    d->setObject(str("big"), NNumber::numberWithUnsignedInt(0x80000000u));
    // Negative and positive zero have different bits but compare equal, so the hash must not be
    // taken from the raw bits alone.
    d->setObject(str("zero"), NNumber::numberWithDouble(-0.0));
    EXPECT_EQ(text(d->objectForKey(NNumber::numberWithDouble(0.5))), "half");
    EXPECT_EQ(text(d->objectForKey(NNumber::numberWithInt64(int64_t(1) << 31))), "big");
    EXPECT_EQ(text(d->objectForKey(NNumber::numberWithFloat(0.0f))), "zero");
    EXPECT_EQ(d->objectForKey(num(0)), nullptr); // an integer never equals a floating-point number
}

} // namespace
