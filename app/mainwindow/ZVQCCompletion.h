// The quick-connect pane's completions from the history of computer IDs, without the toolkit.
#pragma once

#include <string>
#include <vector>

#include "CvShared/core/NArray.h"

namespace ZVQCCompletion {

// In the history's order: every entry for empty text, else the entries that begin with the text (case-sensitive)
// and are not equal to it. Entries that are not strings are skipped.
std::vector<std::string> completions(const NArray* history, const std::string& text);

} // namespace ZVQCCompletion
