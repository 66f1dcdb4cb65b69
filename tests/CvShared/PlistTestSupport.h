// Helpers shared by the property-list and JSON tests: an exact text description of an object
// tree (the same one the Python peer script prints), a scratch directory and running the peer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSet.h"
#include "CvShared/text/NString.h"

namespace plisttest {

// Two lowercase digits for a byte, high half first: 0xE9 gives "e9". A length of zero gives an
// empty text and does not touch the pointer.
inline std::string hexOf(const uint8_t* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
    return text;
}

// Types, float bits, UTF-16 units and sorted dictionary entries: two trees with the same text are equal.
inline std::string canonical(const NObject* object)
{
    // A null pointer and an NNull object give the same text, so a comparison cannot tell them
    // apart.
    if (object == nullptr || queryInterfaceAs<NNull>(object) != nullptr)
        return "n";
    if (const NNumber* number = queryInterfaceAs<NNumber>(object)) {
        switch (number->numberKind()) {
        // Booleans have a prefix of their own, so true ("b:1") differs from the integer 1 ("i:1").
        case kNNumberBool:
            return number->boolValue() ? "b:1" : "b:0";
        case kNNumberFloat:
        case kNNumberDouble: {
            // Floats are widened to double first, so a float 1.5 equals a double 1.5. Comparing
            // bits avoids decimal rounding and keeps -0.0 apart from 0.0.
            uint64_t bits = std::bit_cast<uint64_t>(number->doubleValue());
            uint8_t bytes[8];
            // Most significant byte first, whatever the byte order of the machine: 1.0 gives
            // 3ff0000000000000.
            for (int i = 0; i < 8; ++i)
                bytes[i] = uint8_t(bits >> (56 - 8 * i));
            return "f:" + hexOf(bytes, 8);
        }
        // Read as unsigned because values above INT64_MAX would turn negative in the signed form.
        // The prefix is shared, so equal values match whatever their integer kind.
        case kNNumberUInt64:
            return "i:" + std::to_string(number->unsignedInt64Value());
        default:
            return "i:" + std::to_string(number->int64Value());
        }
    }
    if (const NString* string = queryInterfaceAs<NString>(object)) {
        std::vector<uint8_t> bytes;
        // Units are split high byte first and not converted: U+20AC gives "20ac", U+1F600 its two
        // surrogates "d83dde00".
        for (char16_t unit : string->view()) {
            bytes.push_back(uint8_t(unit >> 8));
            bytes.push_back(uint8_t(unit));
        }
        return "s:" + hexOf(bytes.data(), bytes.size());
    }
    if (const NData* data = queryInterfaceAs<NData>(object))
        return "d:" + hexOf(data->bytes(), data->length());
    if (const NDate* date = queryInterfaceAs<NDate>(object)) {
        char text[64];
        // Six decimals, so times that differ by much less than a microsecond can give the same
        // text.
        std::snprintf(text, sizeof text, "t:%.6f", date->timeIntervalSinceReferenceDate());
        return text;
    }
    if (const NArray* array = queryInterfaceAs<NArray>(object)) {
        std::string text = "[";
        for (uint64_t i = 0; i < array->count(); ++i)
            text += (i != 0 ? "," : "") + canonical(array->objectAtIndex(i));
        return text + "]";
    }
    if (const NSet* set = queryInterfaceAs<NSet>(object)) {
        std::vector<std::string> members;
        NSmartPtr<NMutableArray> all = set->allObjects();
        for (uint64_t i = 0; i < all->count(); ++i)
            members.push_back(canonical(all->objectAtIndex(i)));
        // A set has no order of its own; sorting the member texts makes the result independent of
        // how it is stored.
        std::sort(members.begin(), members.end());
        std::string text = "<";
        for (size_t i = 0; i < members.size(); ++i)
            text += (i != 0 ? "," : "") + members[i];
        return text + ">";
    }
    if (const NDictionary* dictionary = queryInterfaceAs<NDictionary>(object)) {
        std::vector<std::string> entries;
        NDictionaryIterator iterator(dictionary, true);
        NSmartPtr<NObject> value;
        // nextKey returns the key and fills in the value that belongs to it; a null key ends the
        // loop.
        while (NSmartPtr<NObject> key = iterator.nextKey(value))
            entries.push_back(canonical(key) + "=" + canonical(value));
        std::sort(entries.begin(), entries.end());
        std::string text = "{";
        for (size_t i = 0; i < entries.size(); ++i)
            text += (i != 0 ? "," : "") + entries[i];
        return text + "}";
    }
    // A class not handled above still gets a text with its name, so an unexpected type shows up in
    // the comparison.
    return std::string("?") + object->className();
}

// Random trees of every kind both peers know. JSON trees leave out data, dates, unsigned 64-bit
// numbers above the signed range and non-finite numbers, which JSON cannot carry.
class TreeGenerator {
public:
    // The seed fixes the sequence of draws. The standard leaves the algorithms of the
    // distributions open, so another standard library may build other trees from it.
    TreeGenerator(uint32_t seed, bool forJSON)
        : m_random(seed)
        , m_forJSON(forJSON)
    {
    }

    NSmartPtr<NObject> tree(int depth = 0)
    {
        // Depth 4 always ends in a leaf. Above it the chance of a leaf is 40, 55, 70 and 85
        // percent at depths 0 to 3, so the root may be a leaf too.
        if (depth >= 4 || pick(100) < uint64_t(40 + 15 * depth))
            return leaf();
        static const uint64_t kCounts[] = { 0, 1, 2, 3, 14, 15, 16 };
        uint64_t count = kCounts[pick(7)];
        if (pick(2) == 0) {
            NSmartPtr<NMutableArray> array = NMutableArray::array();
            for (uint64_t i = 0; i < count; ++i) {
                if (NSmartPtr<NObject> child = tree(depth + 1))
                    array->addObject(child);
            }
            return array;
        }
        NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
        // Keys are random and may repeat, so count is an upper bound. The compiler chooses which
        // argument is evaluated first, and with it which one takes the earlier draws.
        for (uint64_t i = 0; i < count; ++i)
            dictionary->setObject(tree(depth + 1), string());
        return dictionary;
    }

    NSmartPtr<NObject> leaf()
    {
        // JSON trees draw only cases 0 to 5. A new kind that JSON cannot carry has to come after
        // those, and both bounds depend on the number of cases.
        switch (pick(m_forJSON ? 6 : 9)) {
        case 0:
            return string();
        case 1:
            return integer();
        case 2:
            return real();
        case 3:
            return NNumber::numberWithBool(pick(2));
        case 4:
            return m_forJSON ? NSmartPtr<NObject>(NNull::null()) : NSmartPtr<NObject>(string());
        case 5: {
            static const char* const kShared[] = { "shared", "x", "" };
            return NString::stringWithUTF8String(kShared[pick(3)]);
        }
        case 6:
            // Eighths from 0 to 124.875 are exact in a float, so widening to double changes
            // nothing.
            return NNumber::numberWithFloat(float(pick(1000)) / 8.0f);
        case 7: {
            std::vector<uint8_t> bytes(pick(40));
            for (uint8_t& byte : bytes)
                byte = uint8_t(pick(256));
            return NData::dataWithBytes(bytes.data(), bytes.size());
        }
        default: {
            static const double kSeconds[] = { 0, 1, -86400, 600000000, 123456789.5 };
            return NDate::dateWithTimeIntervalSinceReferenceDate(kSeconds[pick(5)]);
        }
        }
    }

    NSmartPtr<NString> string()
    {
        static const char16_t kAlphabet[] = u"aZ0 /\\\"\t\n\x01\x7f\u00e9\u00df\u20ac\u65e5";
        static const uint64_t kLengths[] = { 0, 1, 5, 14, 15, 16, 40, 40, 40, 300 };
        std::u16string units;
        uint64_t length = kLengths[pick(10)];
        for (uint64_t i = 0; i < length; ++i) {
            // A surrogate pair is appended whole, so it is never split. It counts as one draw but
            // two units, so a string can be longer than the length drawn.
            if (pick(16) == 0) {
                units += u"\U0001F600";
                continue;
            }
            // sizeof / 2 counts the units including the terminating zero; the - 1 keeps that zero
            // from being drawn.
            units.push_back(kAlphabet[pick(sizeof kAlphabet / 2 - 1)]);
        }
        return NString::stringWithCharacters(units.data(), units.size());
    }

    NSmartPtr<NNumber> integer()
    {
        // Values on both sides of the limits of 8, 16, 32 and 64 bits, such as 255 and 256, and
        // INT32_MIN with the number just below it.
        static const int64_t kValues[] = { 0, 1, 9, 10, 255, 256, 65535, 65536, 2147483647, 2147483648LL, 4294967295LL,
            4294967296LL, INT64_MAX, -1, -255, INT32_MIN, INT64_C(-2147483649), INT64_MIN };
        switch (pick(m_forJSON ? 2 : 3)) {
        case 0:
            return NNumber::numberWithInt64(kValues[pick(sizeof kValues / sizeof kValues[0])]);
        case 1:
            return NNumber::numberWithInt(int32_t(m_random()));
        default:
            // Only for trees that are not JSON: each value here is at least 2^63 and so does not
            // fit a signed 64-bit number.
            return NNumber::numberWithUnsignedInt64(pick(2) ? UINT64_MAX : (uint64_t(1) << 63) + pick(1000));
        }
    }

    NSmartPtr<NNumber> real()
    {
        // Includes negative zero, the smallest subnormal (5e-324) and 2^53, but no infinity or
        // NaN, so both kinds of tree can use the table.
        static const double kValues[] = { 0.0, -0.0, 1.0, 1.5, -2.25, 1e-7, 1e300, 5e-324, 0.1, 1.0 / 3,
            9007199254740992.0, 123456789.125, 1e22 };
        if (pick(4) == 0)
            return NNumber::numberWithDouble(std::uniform_real_distribution<double>(-1e6, 1e6)(m_random));
        return NNumber::numberWithDouble(kValues[pick(sizeof kValues / sizeof kValues[0])]);
    }

private:
    // Gives 0 to bound - 1. The bound must be at least 1: with 0 the subtraction wraps and the
    // full 64-bit range is drawn.
    uint64_t pick(uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(m_random); }

    std::mt19937 m_random;
    bool m_forJSON;
};

// Where two canonical texts part, with some context, for failure messages.
inline std::string firstDifference(const std::string& ours, const std::string& theirs)
{
    size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at])
        ++at;
    if (at == ours.size() && at == theirs.size())
        return "same";
    // Starts up to 60 characters before the difference: at 100 it shows from 40 on. from never
    // exceeds either length, so substr cannot throw, even when one text is a prefix of the other.
    size_t from = at > 60 ? at - 60 : 0;
    return "at " + std::to_string(at) + "\n  ours:   " + ours.substr(from, 140)
        + "\n  theirs: " + theirs.substr(from, 140);
}

// A file that cannot be opened reads as an empty string.
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    // Replaces an existing file. The stream closes on return, so a peer started afterwards finds
    // the bytes written out.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A fresh directory under the system's temporary folder, removed with the object.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& name)
    {
        std::random_device device;
        // The random suffix keeps test runs that share a name and the temporary folder apart.
        m_path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(device()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDirectory() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string peerScript()
{
    // Without the variable the script is looked up relative to the current directory.
    const char* source = std::getenv("ZV_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/CvShared/plist_interop.py";
}

// Runs a shell command; its exit status, with its standard output in `output`.
inline int runCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    // Called only after reading to the end: closing the pipe early could end a command that is
    // still writing and change its status.
    int status = pclose(pipe);
    // -1 also stands for a command ended by a signal; it cannot collide with an exit status, which
    // is 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace plisttest
