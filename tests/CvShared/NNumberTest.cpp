/*
 * Checks boxed numbers: which kind each creator picks, which values share one object, how readers
 * convert, and how numbers of different kinds are matched, hashed, ordered and printed. Most
 * checks run over tables whose rows sit at the edges between kinds. Equality and ordering follow
 * different rules here, so a result of one must not be taken for the other. The last test covers
 * the shared null object.
 */
#include "CvShared/core/NNumber.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "ContainerTestSupport.h"
#include "CvShared/core/NNull.h"

namespace {

TEST(NNumberTest, CreatorsPickTheNarrowestKindAndShareSmallValues)
{
    // For the unsigned 64-bit creator, 0x7FFFFFFF is still Int32, 0x80000000 is UInt32, and
    // 0xFFFFFFFF is already UInt64, so its last UInt32 value is 0xFFFFFFFE. The signed 64-bit
    // creator skips UInt32: 2^31 becomes Int64.
    struct Case {
        const char* what;
        NSmartPtr<NNumber> number;
        uint32_t kind;
    } cases[] = {
        { "u64 0x7FFFFFFF", NNumber::numberWithUnsignedInt64(0x7FFFFFFF), kNNumberInt32 },
        { "u64 0x80000000", NNumber::numberWithUnsignedInt64(0x80000000), kNNumberUInt32 },
        { "u64 0xFFFFFFFE", NNumber::numberWithUnsignedInt64(0xFFFFFFFE), kNNumberUInt32 },
        { "u64 0xFFFFFFFF", NNumber::numberWithUnsignedInt64(0xFFFFFFFF), kNNumberUInt64 },
        { "i64 2^31", NNumber::numberWithInt64(int64_t(1) << 31), kNNumberInt64 },
        { "i64 -2^31", NNumber::numberWithInt64(-(int64_t(1) << 31)), kNNumberInt32 },
        { "u32 2^31", NNumber::numberWithUnsignedInt(0x80000000u), kNNumberUInt32 },
        { "u32 7", NNumber::numberWithUnsignedInt(7), kNNumberInt32 },
        { "bool", NNumber::numberWithBool(42), kNNumberBool },
        { "float", NNumber::numberWithFloat(1), kNNumberFloat },
        { "double", NNumber::numberWithDouble(1), kNNumberDouble },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.number->numberKind(), c.kind) << c.what;

    // These compare addresses, not values. Both temporaries live until the comparison is done, so
    // two separate objects cannot show the same address by reuse.
    EXPECT_EQ(NNumber::numberWithInt(5).get(), NNumber::numberWithInt(5).get());
    // Sharing does not depend on the creator: both calls narrow 9 to the same kind and get the
    // same object.
    EXPECT_EQ(NNumber::numberWithInt64(9).get(), NNumber::numberWithUnsignedInt(9).get());
    // -1 and 10 lie outside the shared values, so each call makes a new object.
    EXPECT_NE(NNumber::numberWithInt(-1).get(), NNumber::numberWithInt(-1).get());
    EXPECT_NE(NNumber::numberWithInt(10).get(), NNumber::numberWithInt(10).get());
    EXPECT_EQ(NNumber::numberWithBool(1).get(), NNumber::trueNumber().get());
    EXPECT_EQ(NNumber::numberWithBool(0).get(), NNumber::falseNumber().get());

    // A copy is a separate object even when the value is a shared one.
    NSmartPtr<NObject> copy = NNumber::numberWithInt(5)->copy();
    EXPECT_NE(copy.get(), NNumber::numberWithInt(5).get());
    EXPECT_TRUE(copy->isEqual(num(5)));
    EXPECT_EQ(queryInterfaceAs<NNumber>(NNumber::numberWithUnsignedInt(12)->copy())->numberKind(), kNNumberInt32);
}

TEST(NNumberTest, ReadersConvertBetweenKinds)
{
    // Truth means not zero; converting to an integer first would turn 0.5 into false.
    EXPECT_TRUE(NNumber::numberWithDouble(0.5)->boolValue());
    EXPECT_TRUE(NNumber::numberWithFloat(1.0f)->boolValue());
    EXPECT_FALSE(NNumber::numberWithDouble(0.0)->boolValue());
    // Fractions are cut off toward zero: -2.7 gives -2, not -3.
    EXPECT_EQ(NNumber::numberWithDouble(-2.7)->intValue(), -2);
    EXPECT_EQ(NNumber::numberWithDouble(-2.7)->int64Value(), -2);
    EXPECT_EQ(NNumber::numberWithInt(-1)->unsignedInt64Value(), UINT64_MAX);
    // Widened as unsigned: 0xFFFFFFF0 reads as 4294967280, not -16.
    EXPECT_EQ(NNumber::numberWithUnsignedInt(0xFFFFFFF0u)->int64Value(), 0xFFFFFFF0ll);
    // Only the low 32 bits are kept, so the leading 1 of 0x123456789 is lost.
    EXPECT_EQ(NNumber::numberWithInt64(0x123456789ll)->intValue(), 0x23456789);
    EXPECT_EQ(NNumber::trueNumber()->doubleValue(), 1.0);
    // A double cannot hold 2^64 - 1 exactly, and the nearest value is 2^64.
    EXPECT_EQ(NNumber::numberWithUnsignedInt64(UINT64_MAX)->doubleValue(), 18446744073709551616.0);
    EXPECT_FLOAT_EQ(NNumber::numberWithDouble(0.25)->floatValue(), 0.25f);
    // No meaningful integer for NaN or values beyond 64 bits: 0, and no undefined behaviour.
    EXPECT_EQ(NNumber::numberWithDouble(std::nan(""))->int64Value(), 0);
    EXPECT_EQ(NNumber::numberWithDouble(1e30)->intValue(), 0);
    EXPECT_TRUE(NNumber::numberWithInt(3)->fitsUnsignedInt());
    EXPECT_FALSE(NNumber::numberWithInt(-3)->fitsUnsignedInt());
    EXPECT_TRUE(NNumber::numberWithUnsignedInt(0x80000000u)->fitsUnsignedInt());
}

TEST(NNumberTest, EqualNumbersOfAnyKindsHashAlike)
{
    // Integers are equal when their 64-bit patterns are, so the unsigned maximum equals -1.
    // Floating kinds match each other by value, but an integer never equals a double or a boolean
    // in these rows, even when both stand for 1.
    struct Pair {
        const char* what;
        NSmartPtr<NNumber> a, b;
        bool equal;
    } pairs[] = {
        { "u32 2^31 / i64 2^31", NNumber::numberWithUnsignedInt(0x80000000u), NNumber::numberWithInt64(1ll << 31),
            true },
        { "u64 max / i64 -1", NNumber::numberWithUnsignedInt64(UINT64_MAX), NNumber::numberWithInt64(-1), true },
        { "u32 7 / i64 7", NNumber::numberWithUnsignedInt(7), NNumber::numberWithInt64(7), true },
        { "float 0.5 / double 0.5", NNumber::numberWithFloat(0.5f), NNumber::numberWithDouble(0.5), true },
        { "-0.0 / 0.0f", NNumber::numberWithDouble(-0.0), NNumber::numberWithFloat(0.0f), true },
        { "int 1 / double 1.0", num(1), NNumber::numberWithDouble(1.0), false },
        { "true / int 1", NNumber::trueNumber(), num(1), false },
        { "int 1 / true", num(1), NNumber::trueNumber(), false },
        { "true / true copy", NNumber::trueNumber(), NSmartPtr<NObject>(NNumber::trueNumber()->copy()).as<NNumber>(),
            true },
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(p.a->isEqual(p.b), p.equal) << p.what;
        EXPECT_EQ(p.b->isEqual(p.a), p.equal) << p.what;
        if (p.equal) {
            // Equal keys must hash alike or hashed lookups would miss them. -0.0 and 0.0f are the
            // hard case: equal, though their bits differ. Unequal pairs are not checked, as they
            // may share a hash.
            EXPECT_EQ(p.a->hash(), p.b->hash()) << p.what;
        }
    }
    EXPECT_FALSE(num(1)->isEqual(str("1")));
    EXPECT_FALSE(num(1)->isEqual(nullptr));
    NSmartPtr<NNumber> nan = NNumber::numberWithDouble(std::nan(""));
    // The same object equals itself, although NaN == NaN is false in plain floating-point
    // arithmetic.
    EXPECT_TRUE(nan->isEqual(nan));
}

TEST(NNumberTest, CompareAndDescription)
{
    // Ordering goes by value across kinds, so 1 and 1.0 tie here although isEqual tells them
    // apart.
    EXPECT_EQ(NNumber::compare(num(1), NNumber::numberWithDouble(1.0)), 0);
    // Were both sides taken as unsigned, -1 would wrap to the largest value and the result would
    // be 1.
    EXPECT_EQ(NNumber::compare(NNumber::numberWithInt64(-1), NNumber::numberWithUnsignedInt(5)), -1);
    EXPECT_EQ(NNumber::compare(NNumber::numberWithDouble(2.5), num(2)), 1);
    // NaN ties with 2, so a result of 0 does not prove that two numbers are equal.
    EXPECT_EQ(NNumber::compare(NNumber::numberWithDouble(std::nan("")), num(2)), 0);

    struct Case {
        NSmartPtr<NNumber> number;
        const char* expected;
    } cases[] = {
        { NNumber::trueNumber(), "true" },
        { NNumber::falseNumber(), "false" },
        { NNumber::numberWithFloat(0.25f), "0.250000" },
        { NNumber::numberWithDouble(1.5), "1.500000" },
        { NNumber::numberWithUnsignedInt64(UINT64_MAX), "18446744073709551615" },
        { NNumber::numberWithUnsignedInt(4000000000u), "4000000000" },
        { NNumber::numberWithInt64(-5000000000ll), "-5000000000" },
        { num(-7), "-7" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.number), c.expected);
}

TEST(NNullTest, IsOneSharedObjectFromTheRegistry)
{
    NSmartPtr<NNull> a = NNull::null();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a.get(), NNull::null().get());
    EXPECT_EQ(a->hash(), 0u);
    EXPECT_EQ(text(a), "NNull");
    EXPECT_FALSE(a->isEqual(num(0)));
}

} // namespace
