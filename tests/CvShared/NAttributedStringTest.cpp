#include "CvShared/text/NAttributedString.h"

#include <gtest/gtest.h>
#include <vector>

#include "ContainerTestSupport.h"

namespace {

using Runs = std::vector<NRange>;

Runs runs(const NAttributedString* string)
{
    Runs out;
    for (uint64_t i = 0; i < string->runCount(); ++i)
        out.push_back(string->runAt(i));
    return out;
}

NSmartPtr<NDictionary> attrs(const char* key, const char* value)
{
    return NDictionary::dictionaryWithObject(str(value), str(key));
}

TEST(NAttributedStringTest, DescriptionShowsRunsAndGaps)
{
    NSmartPtr<NAttributedString> plain = nMake<NAttributedString>(str("hello"), nullptr);
    EXPECT_EQ(plain->runCount(), 0u);
    EXPECT_EQ(text(plain), "hello[]");
    EXPECT_EQ(plain->attributesAtIndex(0, nullptr), nullptr);

    NSmartPtr<NAttributedString> one = nMake<NAttributedString>(str("hello"), attrs("k", "v"));
    EXPECT_EQ(text(one), "<r 0:5k:v>hello</r>[0:5 ]");

    NSmartPtr<NMutableAttributedString> gaps = nMake<NMutableAttributedString>(str("abcdef"), nullptr);
    gaps->addAttribute(str("b"), num(1), 1, 2);
    EXPECT_EQ(text(gaps), "a<r 1:2b:1>bc</r>def[1:2 ]");
    EXPECT_EQ(text(nMake<NAttributedString>()), "[]");
}

TEST(NAttributedStringTest, RangeConstructorClipsAndMovesRuns)
{
    NSmartPtr<NMutableAttributedString> source = nMake<NMutableAttributedString>(str("0123456789"), nullptr);
    source->setAttributes(attrs("a", "1"), 0, 4);
    source->setAttributes(attrs("a", "2"), 4, 6);
    EXPECT_EQ(runs(source), (Runs { { 0, 4 }, { 4, 6 } }));

    NSmartPtr<NAttributedString> part = NAttributedString::attributedSubstring(source, 2, 3);
    EXPECT_EQ(part->string()->stdString(), "234");
    EXPECT_EQ(runs(part), (Runs { { 0, 2 }, { 2, 1 } }));
    NRange range { 99, 99 };
    NSmartPtr<NDictionary> second = part->attributesAtIndex(2, &range);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->stringForKey(str("a"))->stdString(), "2");
    EXPECT_EQ(range, (NRange { 2, 1 }));
    // A copy, not the source's dictionary.
    EXPECT_NE(second.get(), source->attributesAtIndex(4, nullptr).get());

    NSmartPtr<NMutableAttributedString> mutablePart = nMake<NMutableAttributedString>(source, 3, 4);
    EXPECT_EQ(runs(mutablePart), (Runs { { 0, 1 }, { 1, 3 } }));
    EXPECT_NE(mutablePart->attributesAtIndex(0, nullptr), nullptr);
}

TEST(NAttributedStringTest, AddingTheSameAttributeMergesNeighbours)
{
    NSmartPtr<NMutableAttributedString> s = nMake<NMutableAttributedString>(str("0123456789"), nullptr);
    s->addAttribute(str("font"), str("Mono"), 0, 5);
    EXPECT_EQ(runs(s), (Runs { { 0, 5 } }));
    s->addAttribute(str("font"), str("Mono"), 5, 5);
    EXPECT_EQ(runs(s), (Runs { { 0, 10 } }));

    // A different value in the middle splits; taking it away merges again.
    s->addAttribute(str("color"), str("red"), 3, 2);
    EXPECT_EQ(runs(s), (Runs { { 0, 3 }, { 3, 2 }, { 5, 5 } }));
    s->removeAttribute(str("color"), 0, 10);
    EXPECT_EQ(runs(s), (Runs { { 0, 10 } }));

    // Removing the only key of a run removes the run.
    s->removeAttribute(str("font"), 0, 4);
    EXPECT_EQ(runs(s), (Runs { { 4, 6 } }));
}

TEST(NAttributedStringTest, EveryRunOwnsItsDictionary)
{
    NSmartPtr<NMutableAttributedString> s = nMake<NMutableAttributedString>(str("abcdef"), attrs("k", "v"));
    s->addAttribute(str("x"), num(1), 2, 2); // splits into three runs
    ASSERT_EQ(s->runCount(), 3u);
    NSmartPtr<NMutableDictionary> first = s->attributesAtIndex(0, nullptr);
    NSmartPtr<NMutableDictionary> last = s->attributesAtIndex(5, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first.get(), last.get());
    EXPECT_TRUE(first->isEqual(last));
    EXPECT_EQ(s->attributesAtIndex(3, nullptr)->count(), 2u);
}

TEST(NAttributedStringTest, DeletingCharactersMovesLaterRuns)
{
    NSmartPtr<NMutableAttributedString> s = nMake<NMutableAttributedString>(str("0123456789"), attrs("k", "v"));
    s->deleteCharactersInRange(2, 2);
    EXPECT_EQ(s->string()->stdString(), "01456789");
    EXPECT_EQ(runs(s), (Runs { { 0, 8 } }));

    // A deletion wholly inside a gap leaves the runs around it in place.
    NSmartPtr<NMutableAttributedString> g = nMake<NMutableAttributedString>(str("0123456789"), nullptr);
    g->setAttributes(attrs("a", "1"), 0, 2);
    g->setAttributes(attrs("a", "2"), 7, 3);
    g->deleteCharactersInRange(3, 2);
    EXPECT_EQ(runs(g), (Runs { { 0, 2 }, { 5, 3 } }));
    EXPECT_EQ(text(g), "<r 0:2a:1>01</r>256<r 5:3a:2>789</r>[0:2 5:3 ]");
}

TEST(NAttributedStringTest, ReplacingAndInsertingKeepRunsInOrder)
{
    NSmartPtr<NMutableAttributedString> s = nMake<NMutableAttributedString>(str("hello world"), nullptr);
    s->setAttributes(attrs("w", "1"), 6, 5);
    s->replaceCharactersInRangeWithString(0, 5, str("goodbye"));
    EXPECT_EQ(s->string()->stdString(), "goodbye world");
    EXPECT_EQ(runs(s), (Runs { { 0, 7 }, { 8, 5 } }));
    EXPECT_EQ(s->attributesAtIndex(0, nullptr)->count(), 0u); // the new text's empty run stays

    NSmartPtr<NAttributedString> bold = nMake<NAttributedString>(str("BIG "), attrs("b", "1"));
    s->insertAttributedString(bold, 8);
    EXPECT_EQ(s->string()->stdString(), "goodbye BIG world");
    EXPECT_EQ(runs(s), (Runs { { 0, 7 }, { 8, 4 }, { 12, 5 } }));
    EXPECT_EQ(s->attributesAtIndex(9, nullptr)->stringForKey(str("b"))->stdString(), "1");

    s->appendAttributedString(nMake<NAttributedString>(str("!"), attrs("w", "1")));
    EXPECT_EQ(runs(s), (Runs { { 0, 7 }, { 8, 4 }, { 12, 6 } }));

    s->replaceCharactersInRange(0, 8, bold);
    EXPECT_EQ(s->string()->stdString(), "BIG BIG world!");
    EXPECT_EQ(runs(s), (Runs { { 0, 8 }, { 8, 6 } }));

    // Appending a string to itself doubles it.
    NSmartPtr<NMutableAttributedString> twice = nMake<NMutableAttributedString>(str("ab"), attrs("k", "v"));
    twice->appendAttributedString(twice);
    EXPECT_EQ(twice->string()->stdString(), "abab");
    EXPECT_EQ(runs(twice), (Runs { { 0, 4 } }));
}

TEST(NAttributedStringTest, EqualityNeedsTheSameRunBoundaries)
{
    NSmartPtr<NMutableAttributedString> a = nMake<NMutableAttributedString>(str("abcd"), nullptr);
    NSmartPtr<NMutableAttributedString> b = nMake<NMutableAttributedString>(str("abcd"), nullptr);
    a->setAttributes(attrs("k", "v"), 0, 2);
    a->setAttributes(attrs("k", "w"), 2, 2);
    b->setAttributes(attrs("k", "v"), 0, 1);
    b->setAttributes(attrs("k", "w"), 1, 3);
    EXPECT_FALSE(a->isEqual(b));

    NSmartPtr<NObject> copy = a->copy();
    EXPECT_TRUE(copy->isEqual(a));
    EXPECT_EQ(copy->hash(), a->hash());
    EXPECT_EQ(queryInterfaceAs<NMutableAttributedString>(copy), nullptr);
    // The copy does not follow later edits of its mutable source.
    a->deleteCharactersInRange(0, 1);
    EXPECT_EQ(queryInterfaceAs<NAttributedString>(copy)->string()->stdString(), "abcd");

    NSmartPtr<NMutableAttributedString> set = nMake<NMutableAttributedString>();
    set->setAttributedString(b);
    EXPECT_TRUE(set->isEqual(b));
}

TEST(NAttributedStringTest, EnumeratorWalksRunsInOrder)
{
    NSmartPtr<NMutableAttributedString> s = nMake<NMutableAttributedString>(str("abcdef"), nullptr);
    s->setAttributes(attrs("n", "1"), 0, 2);
    s->setAttributes(attrs("n", "2"), 4, 2);
    NSmartPtr<NAttributedStringEnumerator> walk = s->runEnumerator();
    s = nullptr; // the enumerator keeps what it walks
    NRange range {};
    NSmartPtr<NDictionary> d = walk->nextObjectWithRange(&range);
    EXPECT_EQ(range, (NRange { 0, 2 }));
    EXPECT_EQ(d->stringForKey(str("n"))->stdString(), "1");
    EXPECT_EQ(text(walk->nextObject()), "{\n  n: 2}\n");
    EXPECT_EQ(walk->nextObject(), nullptr);
}

TEST(NAttributedStringTest, RunSearches)
{
    NSmartPtr<NMutableAttributedString> s = nMake<NMutableAttributedString>(str("0123456789"), nullptr);
    s->setAttributes(attrs("a", "1"), 2, 2);
    s->setAttributes(attrs("a", "2"), 6, 2);
    EXPECT_EQ(s->runIndexAt(3), 0u);
    EXPECT_EQ(s->runIndexAt(4), NNotFound);
    EXPECT_EQ(s->runIndexAtOrAfter(4), 1u);
    EXPECT_EQ(s->runIndexAtOrAfter(8), NNotFound);
    EXPECT_EQ(s->runIndexAtOrBefore(5), 0u);
    EXPECT_EQ(s->runIndexAtOrBefore(9), 1u);
    EXPECT_EQ(s->runIndexAtOrBefore(1), NNotFound);
}

} // namespace
