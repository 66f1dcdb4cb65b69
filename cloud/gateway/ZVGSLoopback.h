// Which URLs may carry the gateway's secrets, and the escaping of form and query values.
#pragma once

#include <string>

#include "CvShared/text/NURL.h"

// https anywhere, http only to this machine.
bool zvgsAllowsScheme(const NURL* url);

// UTF-8 bytes percent-escaped for a form or query value: all but the unreserved characters.
std::string zvgsFormEscaped(const NString* text);
