// Password strength: an entropy estimate in bits (zxcvbn) and the five ratings shown beside
// password fields.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NString;

// The estimate for the password's UTF-8 text, with no user dictionary.
double passwordEntropy(const NString* password);
// The threshold that bounds the entropy from above: 28, 35, 59, 127 or the largest int64.
int64_t passwordStrengthThreshold(double entropy);
// "very weak", "weak", "normal", "strong" or "very strong"; a boundary belongs to the higher rating.
NSmartPtr<NString> passwordStrengthText(double entropy);
