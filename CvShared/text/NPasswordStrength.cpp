/*
 * Estimates a password's entropy with zxcvbn and rates it through one shared table lookup, so the
 * threshold and text for the same entropy agree.
 */
#include "CvShared/text/NPasswordStrength.h"

#include <limits>
#include <zxcvbn.h>

#include "CvShared/text/NString.h"

namespace {

struct Rating {
    int64_t threshold;
    const char* text;
};

// Rows must ascend, since the lookup takes the first threshold above the entropy: 28.0 passes the
// first row and gets 35, "weak".
constexpr Rating kRatings[] = {
    { 28, "very weak" },
    { 35, "weak" },
    { 59, "normal" },
    { 127, "strong" },
    { std::numeric_limits<int64_t>::max(), "very strong" },
};

const Rating& ratingOf(double entropy)
{
    for (const Rating& rating : kRatings) {
        if (entropy < double(rating.threshold))
            return rating;
    }
    // Reached when no comparison holds, as for infinity or NaN.
    return kRatings[std::size(kRatings) - 1];
}

} // namespace

double passwordEntropy(const NString* password)
{
    const char* text = password != nullptr ? password->UTF8String() : nullptr;
    // A null password is estimated as empty text.
    return ZxcvbnMatch(text != nullptr ? text : "", nullptr, nullptr);
}

int64_t passwordStrengthThreshold(double entropy)
{
    return ratingOf(entropy).threshold;
}

NSmartPtr<NString> passwordStrengthText(double entropy)
{
    return NString::stringWithUTF8String(ratingOf(entropy).text);
}
