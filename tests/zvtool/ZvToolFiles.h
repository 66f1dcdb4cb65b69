// File helpers shared by the zvtool commands that take their input from a named file.
#pragma once

#include <string>

namespace zvtool {

// The whole file at PATH into BYTES; false when it cannot be opened.
bool readFile(const std::string& path, std::string& bytes);

} // namespace zvtool
