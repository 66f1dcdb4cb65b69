// Which URLs may carry the gateway's secrets: https anywhere, http only to this machine.
#pragma once

#include "CvShared/NURL.h"

bool zvgsAllowsScheme(const NURL* url);

#include <string>

// UTF-8 bytes percent-escaped for a form or query value: all but the unreserved characters.
std::string zvgsFormEscaped(const NString* text);
