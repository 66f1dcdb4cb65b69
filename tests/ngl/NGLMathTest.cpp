/*
 * Checks matrix, quaternion, box and curve arithmetic on small inputs whose results can be worked
 * out by hand. Matrices are stored column by column, with the translation in elements 12 to 14. A
 * curve maps a start, an end and a fraction to a value, and in the other direction a value to a
 * time offset; the value objects apply a curve passed in by the caller to each of their
 * components. The tests share no state, and the last one hands over to a Python script in a
 * separate process.
 */
#include "ngl/NGLMath.h"

#include <cmath>
#include <gtest/gtest.h>

#include "CvShared/CryptoInterop.h"
#include "ngl/NGLValues.h"

namespace {

// Compares only the listed elements, so a test names the ones that carry its point and leaves the
// others unchecked.
void expectElements(const NGLMatrix4& matrix, std::initializer_list<std::pair<int, float>> elements)
{
    for (const auto& [index, value] : elements)
        EXPECT_NEAR(matrix.m[size_t(index)], value, 1e-6) << "element " << index;
}

} // namespace

// The right factor, the scaling, acts first, so the translation stays 1, 2, 3. In the opposite
// order it would be scaled as well and come out as 2, 4, 6.
TEST(NGLMathTest, ProductsApplyTheRightFactorFirst)
{
    NGLMatrix4 m = NGLMatrix4::multiply(NGLMatrix4::translation(1, 2, 3), NGLMatrix4::scaling(2, 2, 2));
    expectElements(m, { { 0, 2 }, { 5, 2 }, { 10, 2 }, { 12, 1 }, { 13, 2 }, { 14, 3 }, { 15, 1 } });

    NGLVector4 v { 1, 0, 0, 1 };
    // The vector is changed in place. A quarter turn takes (1, 0) to (0, -1), where the usual
    // layout would give (0, 1).
    NGLMatrix4::transformVector(NGLMatrix4::rotationZ(float(M_PI / 2)), v);
    EXPECT_NEAR(v.x, 0, 1e-6);
    EXPECT_NEAR(v.y, -1, 1e-6) << "rotations are laid out transposed";
    EXPECT_EQ(v.w, 1);
}

TEST(NGLMathTest, ConversionsAgreeBothWays)
{
    float a, b, g;
    NGLMatrix4::rotationFromEuler(0.1f, 0.2f, 0.3f).eulerAngles(a, b, g);
    EXPECT_NEAR(a, 0.1, 1e-6);
    EXPECT_NEAR(b, 0.2, 1e-6);
    EXPECT_NEAR(g, 0.3, 1e-6);
    NGLMatrix4 gimbal = NGLMatrix4::identity();
    // With element 8 at 1 the middle angle is a quarter turn, and the other two turn about the
    // same axis. They cannot be told apart, so the third is fixed at 0.
    gimbal.m[8] = 1;
    gimbal.eulerAngles(a, b, g);
    EXPECT_EQ(b, 1.5707964f);
    EXPECT_EQ(g, 0);

    NGLQuaternion q { 0.2f, -0.4f, 0.1f, 0 };
    // Completes the quaternion to unit length: 1 - 0.04 - 0.16 - 0.01 leaves 0.79 for the square
    // of w.
    q.w = std::sqrt(1 - q.x * q.x - q.y * q.y - q.z * q.z);
    NGLQuaternion back = NGLMatrix4::fromQuaternion(q).quaternion();
    // The result is compared up to a common factor, so its length does not matter. The factor must
    // be positive, which rules out the negated quaternion.
    float k = back.w / q.w;
    EXPECT_GT(k, 0);
    EXPECT_NEAR(back.x, k * q.x, 1e-5);
    EXPECT_NEAR(back.y, k * q.y, 1e-5);
    EXPECT_NEAR(back.z, k * q.z, 1e-5);

    // Opposite vectors have no cross product to serve as an axis, so one must be chosen: here the
    // z axis, with w = 0 for a half turn.
    NGLQuaternion opposite = NGLQuaternion::rotationBetween({ 1, 0, 0, 1 }, { -1, 0, 0, 1 });
    EXPECT_EQ(opposite.x, 0);
    EXPECT_EQ(opposite.z, 1);
    EXPECT_EQ(opposite.w, 0);
}

// Matrices without a usable inverse answer with the identity, so callers get finite numbers and no
// error to handle. The normal matrix instead becomes zero in its first nine elements and keeps
// element 15 at 1.
TEST(NGLMathTest, SingularMatricesGiveDefinedAnswers)
{
    NGLMatrix4 flat = NGLMatrix4::scaling(1, 0, 1);
    NGLMatrix4 normal = flat.normalMatrix();
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(normal.m[i], 0);
    EXPECT_EQ(normal.m[15], 1);
    EXPECT_TRUE(flat.inverse().isEqual(NGLMatrix4::identity()));
    NGLMatrix4 broken = NGLMatrix4::identity();
    broken.m[3] = NAN;
    EXPECT_TRUE(broken.inverse().isEqual(NGLMatrix4::identity()));
    // The product of the three factors is 1e90, far beyond the range of a float, so the
    // determinant is infinite although each element is finite.
    NGLMatrix4 infinite = NGLMatrix4::scaling(1e30f, 1e30f, 1e30f);
    EXPECT_TRUE(infinite.inverse().isEqual(NGLMatrix4::identity()));

    NGLMatrix4 m = NGLMatrix4::multiply(NGLMatrix4::rotation(0.7f, 1, 2, 3), NGLMatrix4::translation(4, 5, 6));
    // An ordinary matrix must still invert. The tolerance is wider than elsewhere because rounding
    // builds up over the rotation, the inverse and the product.
    NGLMatrix4 product = NGLMatrix4::multiply(m, m.inverse());
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], NGLMatrix4::identity().m[i], 1e-4);
}

TEST(NGLMathTest, BoxesUniteAndKnowWhenEmpty)
{
    NGLBBox box = NGLBBox::zero();
    // An empty box takes over the other one whole. Treated as a point at the origin, it would give
    // x = 0 and a width of 3.
    box.unite({ 1, 1, 0, 2, 2, 0 });
    EXPECT_EQ(box.x, 1);
    EXPECT_EQ(box.width, 2);
    NGLBBox a { 0, 0, 0, 1, 1, 0 };
    // The union covers the gap as well: 0 to 1 and 2 to 3 become 0 to 3. Uniting with an empty box
    // afterwards changes nothing.
    a.unite({ 2, 2, 0, 1, 1, 0 });
    EXPECT_EQ(a.width, 3);
    EXPECT_EQ(a.height, 3);
    a.unite(NGLBBox::zero());
    EXPECT_EQ(a.width, 3);
    EXPECT_FALSE(NGLBBox::make(1, 2, 0, 3, 4, 0).isEmpty());
    EXPECT_TRUE(NGLBBox::zero().isEmpty());

    NGLBBox moved = NGLBBox::transformed({ 0, 0, 0, 1, 2, 3 }, NGLMatrix4::translation(1, 1, 1));
    EXPECT_EQ(moved.x, 1);
    EXPECT_EQ(moved.depth, 3);
}

TEST(NGLMathTest, PrintingWritesOneColumnALine)
{
    testing::internal::CaptureStdout();
    NGLMatrix4::identity().printWithPrefix("m = ");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find("m = {\n    { 1.000000, 0.000000, 0.000000, 0.000000 }\n    { 0.000000, 1.000000"), std::string::npos)
        << out;
    // One line opens the matrix, four hold the columns and one closes it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6);
}

TEST(NGLMathTest, CurvesEaseAndMeasureOffsets)
{
    NGLAnimationCurve lerp;
    EXPECT_FLOAT_EQ(lerp.value(10, 20, 0.25f), 12.5f);
    // The arguments are start, current, end and duration: 15 is half way from 10 to 20, which is 1
    // of 2. With start and end equal the division has no meaning, and the answer is 0.
    EXPECT_FLOAT_EQ(lerp.offset(10, 15, 20, 2), 1);
    EXPECT_EQ(lerp.offset(10, 15, 10, 2), 0) << "no distance, no offset";

    NGLAnimationCurve power;
    power.type = NGLAnimationCurve::Power;
    power.parameter = 2;
    // The fraction is raised to the parameter: 0.5 squared is 0.25, and 8 times that is 2.
    EXPECT_FLOAT_EQ(power.value(0, 8, 0.5f), 2);

    NGLAnimationCurve overshoot;
    overshoot.type = NGLAnimationCurve::Overshoot;
    EXPECT_GT(overshoot.value(0, 1, 0.95f), 1) << "passes the end before settling";
    EXPECT_FLOAT_EQ(overshoot.value(0, 1, 1), 1);

    // The two bounds count in 65535ths, so they lie at about 0.25 and 0.75. The curve begins and
    // ends at the end value 7 and is at the start value 3 in between; the offset is the first
    // moment it reaches 3, about 0.5 of a duration of 2.
    auto dip = NGLAnimationCurve::dipAndReturn(16384, 49151);
    EXPECT_FLOAT_EQ(dip.value(3, 7, 0), 7);
    EXPECT_FLOAT_EQ(dip.value(3, 7, 0.5f), 3);
    EXPECT_FLOAT_EQ(dip.value(3, 7, 1), 7);
    EXPECT_NEAR(dip.offset(3, 3, 7, 2), 2 * 16384 / 65535.0, 1e-6);

    NGLAnimationCurve unknown;
    unknown.type = 9;
    // An unknown type gives 0, which is neither the start nor the end value.
    EXPECT_EQ(unknown.value(3, 7, 0.5f), 0);
}

TEST(NGLMathTest, ValuesInterpolateByComponent)
{
    NGLAnimationCurve lerp;
    auto rect = NGLRectValue::create({ 0, 0, 10, 10 });
    auto half = rect->interpolate(NGLRectValue::create({ 10, 10, 30, 30 }), &lerp, 0.5f).as<NGLRectValue>();
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->value().x, 5);
    EXPECT_EQ(half->value().width, 20);
    // Two objects with the same numbers are not equal here, so compare value() when the contents
    // matter.
    EXPECT_FALSE(rect->isEqual(NGLRectValue::create({ 0, 0, 10, 10 })));
    EXPECT_NE(queryInterfaceAs<MGLInterpolatable>(rect), nullptr);
    // Integer rectangles do not offer the interface, so code that animates a value has to query
    // for it first.
    EXPECT_EQ(queryInterfaceAs<MGLInterpolatable>(NGLNIntRectValue::create({ 1, 2, 3, 4 })), nullptr);

    auto vector = NGLVectorValue::create({ 0, 0, 0, 5 });
    auto mid = vector->interpolate(NGLVectorValue::create({ 2, 2, 2, 7 }), &lerp, 0.5f).as<NGLVectorValue>();
    EXPECT_EQ(mid->value().x, 1);
    EXPECT_EQ(mid->value().w, 1) << "w is always 1";

    auto still = NGLTransformValue::create(NGLMatrix4::rotationZ(0));
    auto turned = NGLTransformValue::create(NGLMatrix4::rotationZ(float(M_PI)));
    auto blend = still->interpolate(turned, &lerp, 0.5f).as<NGLTransformValue>();
    // The first element is 1 at the start and -1 at the end, and their mean is 0.
    EXPECT_NEAR(blend->value().m[0], 0, 1e-6) << "elements mix, not angles";
    EXPECT_NEAR(blend->value().m[5], 0, 1e-6);

    // A quaternion end value turns the rotation and keeps the start's translation.
    NGLMatrix4 start = NGLMatrix4::translation(3, 4, 5);
    auto rotated = NGLTransformValue::create(start)
                       ->interpolate(NGLQuaternionValue::create({ 0, 0, 1, 0 }), &lerp, 1)
                       .as<NGLTransformValue>();
    // The quaternion is a half turn about z, so the first element becomes -1, while 3 in element
    // 12 is the start's translation.
    EXPECT_NEAR(rotated->value().m[0], -1, 1e-6);
    EXPECT_EQ(rotated->value().m[12], 3);

    auto three = NGLFloatArrayValue::create(3);
    auto five = NGLFloatArrayValue::create(5);
    five->values()[2] = 8;
    auto mixed = three->interpolate(five, &lerp, 0.5f).as<NGLFloatArrayValue>();
    // The receiver decides the length, so the two extra elements of the longer array are ignored.
    // New arrays are zero-filled, hence (0 + 8) / 2 = 4 below.
    EXPECT_EQ(mixed->count(), 3u);
    EXPECT_EQ(mixed->values()[2], 4);
}

// Called on the current value with start, end, curve and duration. The width is half way, giving 1
// of 2, and the unchanged height adds 0. A start of another value type gives 0. For the box, x
// gives 1 and the height 3 of 4, and the larger one wins.
TEST(NGLMathTest, TimeOffsetsTakeTheFurthestComponent)
{
    NGLAnimationCurve lerp;
    auto current = NGLNSizeValue::create({ 15, 10 });
    EXPECT_FLOAT_EQ(
        current->timeOffset(NGLNSizeValue::create({ 10, 10 }), NGLNSizeValue::create({ 20, 10 }), &lerp, 2), 1.0f);
    EXPECT_EQ(
        current->timeOffset(NGLRectValue::create({ 10, 10, 1, 1 }), NGLNSizeValue::create({ 20, 10 }), &lerp, 2), 0);
    auto box = NGLBBoxValue::create({ 1, 0, 0, 0, 3, 0 });
    EXPECT_FLOAT_EQ(
        box->timeOffset(NGLBBoxValue::create(NGLBBox::zero()), NGLBBoxValue::create({ 4, 0, 0, 0, 4, 0 }), &lerp, 4),
        3.0f);
}

TEST(NGLMathTest, AgreesWithNumpy)
{
    // ZV_SOURCE_DIR must be set to the root of the source tree. The quotes keep paths with spaces
    // together, and the script's output is shown if it exits with anything but 0.
    std::string script = std::string(std::getenv("ZV_SOURCE_DIR")) + "/tests/ngl/ngl_math_oracle.py";
    auto outcome = interop::run("/usr/bin/python3 '" + script + "' '" + interop::zvtool() + "' 1000");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
}
