#pragma once

#include <string>

#include "CvShared/text/NString.h"

// A URL as log lines may show it: the password, the fragment and every query value but "type", "host" and "port"
// become "<REDACTED>", and so does the user name. Text that is not a URL is returned as it is.
std::string ZVRedactedURLText(const std::string& url);
NSmartPtr<NString> ZVRedactedURL(const NString* url);
