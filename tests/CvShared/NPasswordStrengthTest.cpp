/*
 * Pins the rating scale for password entropy and checks that the estimator places a common and a
 * strong password on the right sides of it.
 */
#include "CvShared/text/NPasswordStrength.h"

#include <gtest/gtest.h>
#include <limits>

#include "CvShared/text/NString.h"

TEST(NPasswordStrengthTest, BoundariesBelongToTheHigherRating)
{
    const struct {
        double entropy;
        int64_t threshold;
        const char* text;
    } cases[] = {
        { 0.0, 28, "very weak" },
        { 27.9, 28, "very weak" },
        { 28.0, 35, "weak" },
        { 34.99, 35, "weak" },
        { 35.0, 59, "normal" },
        { 58.9, 59, "normal" },
        { 59.0, 127, "strong" },
        { 126.9, 127, "strong" },
        { 127.0, std::numeric_limits<int64_t>::max(), "very strong" },
        { 1e6, std::numeric_limits<int64_t>::max(), "very strong" },
    };
    // At 27.9 the next threshold is 28 and the text "very weak"; at exactly 28.0 they are already
    // 35 and "weak". From 127 on there is no higher rating, so the threshold is the largest
    // int64_t.
    for (const auto& c : cases) {
        EXPECT_EQ(passwordStrengthThreshold(c.entropy), c.threshold) << c.entropy;
        EXPECT_EQ(passwordStrengthText(c.entropy)->stdString(), c.text) << c.entropy;
    }
}

TEST(NPasswordStrengthTest, EstimatesRankPasswords)
{
    double empty = passwordEntropy(NSTR(""));
    double common = passwordEntropy(NSTR("password"));
    double strong = passwordEntropy(NSTR("q7#Vz!m2@Lp9&Rw4$Kd8^Tn"));
    EXPECT_GE(empty, 0.0);
    EXPECT_LT(common, 28.0);
    EXPECT_GT(strong, 100.0);
    EXPECT_EQ(passwordStrengthText(common)->stdString(), "very weak");
    EXPECT_EQ(passwordEntropy(nullptr), empty);
}
