// Shared pieces of the fuzz targets: a round-trip check that fails like a crash, tree comparison, a
// stream reader, and a cursor that splits the fuzzer's bytes into choices and data.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSet.h"
#include "CvShared/io/NStream.h"
#include "tests/CvShared/CryptoTestStreams.h"

// A broken round trip is a finding: abort, so that libFuzzer keeps the input like a crash.
#define ZV_FUZZ_CHECK(condition)                                                                                       \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: round trip broken: %s\n", __FILE__, __LINE__, #condition);                    \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

inline bool zvFuzzSameBytes(const NData* a, const NData* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->length() == b->length() && (a->length() == 0 || std::memcmp(a->bytes(), b->bytes(), a->length()) == 0);
}

// Equal trees of property-list values, where a NaN number or date equals another; dictionaries compare as mappings, so
// their iteration order does not matter. Pairs already found equal are not walked again: trees that
// share subtrees compare in linear time.
class ZvFuzzTreeComparer {
public:
    bool equal(const NObject* a, const NObject* b)
    {
        if (a == b)
            return true;
        if (a == nullptr || b == nullptr)
            return false;
        if (m_equal.count({ a, b }) != 0)
            return true;
        bool same = compare(a, b);
        if (same)
            m_equal.insert({ a, b });
        return same;
    }

private:
    bool compare(const NObject* a, const NObject* b)
    {
        auto* number = queryInterfaceAs<NNumber>(a);
        auto* otherNumber = queryInterfaceAs<NNumber>(b);
        if (number != nullptr && otherNumber != nullptr && number->isFloatingPoint() && otherNumber->isFloatingPoint()
            && std::isnan(number->doubleValue()) && std::isnan(otherNumber->doubleValue()))
            return true;
        auto* date = queryInterfaceAs<NDate>(a);
        auto* otherDate = queryInterfaceAs<NDate>(b);
        if (date != nullptr && otherDate != nullptr && std::isnan(date->timeIntervalSinceReferenceDate())
            && std::isnan(otherDate->timeIntervalSinceReferenceDate()))
            return true;
        auto* array = queryInterfaceAs<NArray>(a);
        auto* otherArray = queryInterfaceAs<NArray>(b);
        if (array != nullptr && otherArray != nullptr) {
            if (array->count() != otherArray->count())
                return false;
            for (uint64_t i = 0; i < array->count(); ++i) {
                if (!equal(array->rawObjectAtIndex(i), otherArray->rawObjectAtIndex(i)))
                    return false;
            }
            return true;
        }
        auto* dictionary = queryInterfaceAs<NDictionary>(a);
        auto* otherDictionary = queryInterfaceAs<NDictionary>(b);
        if (dictionary != nullptr && otherDictionary != nullptr) {
            if (dictionary->count() != otherDictionary->count())
                return false;
            auto keys = dictionary->keyEnumerator();
            while (auto key = keys->nextObject()) {
                if (!equal(dictionary->objectForKey(key), otherDictionary->objectForKey(key)))
                    return false;
            }
            return true;
        }
        return a->isEqual(b);
    }

    std::set<std::pair<const NObject*, const NObject*>> m_equal;
};

inline bool zvFuzzSameTree(const NObject* a, const NObject* b)
{
    return ZvFuzzTreeComparer().equal(a, b);
}

// Takes choices from the front of the input; the rest is the data under test.
struct ZvFuzzInput {
    const uint8_t* bytes;
    size_t length;

    uint8_t takeByte()
    {
        if (length == 0)
            return 0;
        --length;
        return *bytes++;
    }
};

// Reads a stream over a chunked source until it ends, fails or has given more than limit bytes; what it
// gave, and its last result in endResult. The source is never empty twice in a row, so reads that neither
// deliver nor take bytes from it mean the reader is stuck: that aborts.
std::string zvFuzzReadToEnd(
    NInputStream* stream, const test::ChunkedInputStream* source, uint64_t limit, int32_t& endResult);

// Each target defines this; FuzzSupport.cpp defines LLVMFuzzerInitialize for all of them, which keeps
// the library's diagnostics of millions of hostile inputs off the terminal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
