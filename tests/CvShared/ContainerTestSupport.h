// Small builders shared by the container tests.
#pragma once

#include <initializer_list>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"

inline NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

inline NSmartPtr<NNumber> num(int32_t value)
{
    return NNumber::numberWithInt(value);
}

inline std::string text(const NObject* object)
{
    if (object == nullptr)
        return "(null)";
    NSmartPtr<NString> description = object->description();
    return description != nullptr ? description->stdString() : "(no description)";
}

inline NSmartPtr<NMutableArray> numbers(std::initializer_list<int32_t> values)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (int32_t v : values)
        array->addObject(num(v));
    return array;
}

// Orders numbers by value.
inline NSmartPtr<NComparator> numberOrder()
{
    return NComparator::withFunction([](NObject* a, NObject* b) -> int64_t {
        return NNumber::compare(queryInterfaceAs<NNumber>(a), queryInterfaceAs<NNumber>(b));
    });
}
