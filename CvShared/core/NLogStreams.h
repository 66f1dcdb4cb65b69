// The streams the logger writes to: the standard descriptors and log files.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NOutputStream;
class NString;

namespace NLogStreams {
// Standard output (1) or standard error (2); the descriptor stays open when the stream goes.
NSmartPtr<NOutputStream> standardStream(int32_t descriptor);
// Opens the file for appending, creating it with mode 0600; 0 or a result code.
int32_t openFileForAppending(const NString* path, NSmartPtr<NOutputStream>& outStream);
} // namespace NLogStreams
