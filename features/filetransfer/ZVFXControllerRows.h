// What both halves of the file manager controller read of rows and row arguments.
#pragma once

#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"

namespace ZVFXRows {

inline NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

inline std::string stdOf(const NString* value)
{
    return value ? value->stdString() : std::string();
}

inline bool boolOf(const NDictionary* row, NString* key)
{
    auto number = row->objectForKeyAs<NNumber>(key);
    return number && number->boolValue();
}

inline bool isDirRow(const NDictionary* row)
{
    return boolOf(row, NSTR("isDir"));
}

// The row numbers of a window's row argument, negative ones left out.
inline std::vector<uint64_t> rowNumbers(NArray* rows)
{
    std::vector<uint64_t> out;
    for (uint64_t i = 0; rows && i < rows->count(); ++i) {
        auto* number = queryInterfaceAs<NNumber>(rows->objectAtIndex(i).get());
        if (number && number->int64Value() >= 0)
            out.push_back(static_cast<uint64_t>(number->int64Value()));
    }
    return out;
}

} // namespace ZVFXRows
