// The JSON object of a file, for the tools that take models and states from files.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"

// False when the file cannot be read or holds no JSON object.
inline bool zvReadJSONDictionary(const std::string& path, NSmartPtr<NDictionary>& dictionary)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    NSmartPtr<NObject> parsed = NJSON::objectFromString(NString::stringWithUTF8String(text.str().c_str()));
    dictionary = NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(parsed.get()));
    return dictionary != nullptr;
}
