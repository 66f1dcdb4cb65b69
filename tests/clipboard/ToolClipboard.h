// What the clip command's files share: subcommands added from other files, and the indexer run of "clip index".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "ZvTool.h"

namespace cliptool {

using Subcommand = int (*)(const zvtool::Arguments&);
std::vector<std::pair<std::string, Subcommand>>& subcommands();
struct SubcommandRegistrar {
    SubcommandRegistrar(const char* name, Subcommand function);
};

struct Indexed {
    bool reported = false;
    int32_t result = 0;
    int32_t calls = 0;
    NSmartPtr<NDictionary> contract;
};
// Indexes the files and folders as one proposal; waits for the report (at most stopAfterMs when not negative, else
// five minutes) and stops the indexer.
// Lower-case hex of the bytes.
std::string hex(const NData* data);

Indexed index(const std::vector<std::string>& files, const std::vector<std::string>& folders, int64_t stopAfterMs);

} // namespace cliptool
