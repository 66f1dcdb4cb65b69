// Chat packets as JSON for the tests and zvtool chat: dates travel as {"$date": ISO 8601 UTC}.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"

namespace chatjson {

// Converts between foundation object trees and JSON text in both directions. For reading, parse()
// hands the parsed tree to fromJSONValue(), which turns each one-key "$date" dictionary with a
// string value into an NDate; for writing, text() has toJSONValue() do the reverse before the text
// is made. Both conversions recurse through arrays and dictionaries and build new containers, so
// the tree passed in keeps its contents. Dates go out through isoString() with milliseconds at
// most.
inline std::string isoString(const NDate* date)
{
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!date->components(true, &day, &month, &year, &hour, &minute, &second, nullptr))
        return "";
    char text[64];
    // Taking floor() instead of cutting towards zero keeps the fraction in 0 to 1 for dates before
    // 1970 too: -0.25 gives 0.75.
    const double fraction = date->timeIntervalSince1970() - std::floor(date->timeIntervalSince1970());
    // Up to half a millisecond counts as a whole second and is written without a fraction; 0.25 is
    // written as ".250".
    if (fraction > 0.0005) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute, second,
            int(std::lround(fraction * 1000)) % 1000);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
    }
    return text;
}

// The foundation tree of a parsed JSON value; {"$date": TEXT} becomes an NDate (null when it does not parse).
inline NSmartPtr<NObject> fromJSONValue(NObject* value, bool* badDate = nullptr)
{
    if (auto* array = queryInterfaceAs<NArray>(value)) {
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        for (uint64_t i = 0; i < array->count(); ++i) {
            // A date that does not parse comes back null and is skipped, which shortens the array;
            // only the flag tells the caller about it.
            NSmartPtr<NObject> item = fromJSONValue(array->rawObjectAtIndex(i), badDate);
            if (item != nullptr)
                out->addObject(item);
        }
        return out;
    }
    if (auto* dictionary = queryInterfaceAs<NDictionary>(value)) {
        // The marker must be the only key and its value a string; otherwise the dictionary is
        // copied like any other.
        if (dictionary->count() == 1) {
            if (auto text = dictionary->objectForKeyAs<NString>(NSTR("$date"))) {
                NSmartPtr<NDate> date = NDate::dateWithISO8601String(text);
                // The flag is set here and cleared nowhere in the recursion, so the caller has to
                // start it as false.
                if (date == nullptr && badDate != nullptr)
                    *badDate = true;
                return date;
            }
        }
        NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
        NSmartPtr<NMutableArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            NSmartPtr<NObject> item = fromJSONValue(dictionary->objectForKey(key), badDate);
            if (item != nullptr)
                out->setObject(item, key);
        }
        return out;
    }
    return value;
}

// Null when the text is not JSON or holds a date that does not parse.
inline NSmartPtr<NObject> parse(const std::string& text)
{
    NSmartPtr<NObject> parsed;
    if (NJSON::parse(NString::stringWithStdString(text), parsed) != 0 || parsed == nullptr)
        return nullptr;
    bool badDate = false;
    NSmartPtr<NObject> tree = fromJSONValue(parsed, &badDate);
    return badDate ? nullptr : tree;
}

inline NSmartPtr<NObject> toJSONValue(NObject* value)
{
    if (value == nullptr)
        return NNull::null();
    if (auto* date = queryInterfaceAs<NDate>(value))
        return NDictionary::dictionaryWithObject(NString::stringWithStdString(isoString(date)), NSTR("$date"));
    if (auto* array = queryInterfaceAs<NArray>(value)) {
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        // Null entries become NNull here, so the indexes of the output match those of the input.
        for (uint64_t i = 0; i < array->count(); ++i)
            out->addObject(toJSONValue(array->rawObjectAtIndex(i)));
        return out;
    }
    if (auto* dictionary = queryInterfaceAs<NDictionary>(value)) {
        NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
        NSmartPtr<NMutableArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            out->setObject(toJSONValue(dictionary->objectForKey(key)), key);
        }
        return out;
    }
    if (queryInterfaceAs<NString>(value) != nullptr || queryInterfaceAs<NNumber>(value) != nullptr
        || queryInterfaceAs<NNull>(value) != nullptr)
        return value;
    // Any other class is written as its description, so a failure message can still show it.
    return value->description();
}

inline std::string text(NObject* value)
{
    NSmartPtr<NString> written = NJSON::stringFromObject(toJSONValue(value));
    return written != nullptr ? written->stdString() : std::string("null");
}

} // namespace chatjson
