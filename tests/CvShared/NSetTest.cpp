#include "CvShared/core/NSet.h"

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"

namespace {

TEST(NSetTest, AddingAnEqualObjectReplacesTheMember)
{
    NSmartPtr<NMutableSet> set = NMutableSet::set();
    NSmartPtr<NString> first = str("a");
    NSmartPtr<NString> second = str("a");
    set->addObject(first);
    set->addObject(second);
    EXPECT_EQ(set->count(), 1u);
    EXPECT_EQ(set->member(str("a")).get(), second.get());
    EXPECT_EQ(first->retainCount(), 1u);
    EXPECT_TRUE(set->containsObject(str("a")));
    set->removeObject(str("a"));
    set->removeObject(str("absent"));
    EXPECT_EQ(set->count(), 0u);
    EXPECT_EQ(set->member(str("a")), nullptr);
}

TEST(NSetTest, EqualSetsHashAlikeWhateverTheirHistory)
{
    NSmartPtr<NMutableSet> a = NMutableSet::set();
    NSmartPtr<NMutableSet> b = NMutableSet::set();
    for (int i = 0; i < 40; ++i)
        a->addObject(num(1000 + i));
    for (int i = 39; i >= 0; --i)
        b->addObject(num(1000 + i));
    // A larger table, then back to the same members.
    for (int i = 0; i < 100; ++i)
        b->addObject(num(5000 + i));
    for (int i = 0; i < 100; ++i)
        b->removeObject(num(5000 + i));
    ASSERT_TRUE(a->isEqual(b));
    EXPECT_NE(a->table().bucketCount(), b->table().bucketCount());
    EXPECT_EQ(a->hash(), b->hash());
    b->removeObject(num(1000));
    EXPECT_NE(a->hash(), b->hash());

    // A set of sets finds an equal set.
    NSmartPtr<NMutableSet> sets = NMutableSet::set();
    sets->addObject(a);
    b->addObject(num(1000));
    EXPECT_TRUE(sets->containsObject(b));
}

TEST(NSetTest, EqualityDescriptionAndCopies)
{
    NSmartPtr<NMutableSet> a = NMutableSet::set();
    NSmartPtr<NMutableSet> b = NMutableSet::set();
    for (int i = 0; i < 30; ++i) {
        a->addObject(num(i));
        b->addObject(num(29 - i));
    }
    EXPECT_TRUE(a->isEqual(b));
    b->removeObject(num(3));
    EXPECT_FALSE(a->isEqual(b));
    NSmartPtr<NObject> copy = a->copy();
    EXPECT_TRUE(copy->isEqual(a));
    EXPECT_EQ(queryInterfaceAs<NMutableSet>(copy), nullptr);

    EXPECT_EQ(text(NMutableSet::set()), "{s: }");
    EXPECT_EQ(text(NSet::setWithObject(str("a"))), "{s: a }");

    NSmartPtr<NMutableSet> joined = NMutableSet::set();
    joined->addObjectsFromArray(numbers({ 1, 2, 2, 3 }));
    joined->unionSet(NSet::setWithObject(num(4)));
    joined->unionSet(nullptr);
    EXPECT_EQ(joined->count(), 4u);
    int seen = 0;
    NSmartPtr<NEnumerator> walk = joined->objectEnumerator();
    while (walk->nextObject() != nullptr)
        ++seen;
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(walk->nextObject(), nullptr);
    joined->removeAllObjects();
    EXPECT_EQ(joined->table().bucketCount(), 8u);
}

} // namespace
