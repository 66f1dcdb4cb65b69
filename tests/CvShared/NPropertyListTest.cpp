#include "CvShared/text/NPropertyList.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NURL.h"
#include "PlistTestSupport.h"

using plisttest::canonical;

namespace {

std::vector<uint8_t> bytesOf(const NObject* object)
{
    NSmartPtr<NMutableData> data = NPropertyListWriter::binaryData(object);
    if (data == nullptr)
        return {};
    return std::vector<uint8_t>(data->bytes(), data->bytes() + data->length());
}

NSmartPtr<NObject> parse(const std::vector<uint8_t>& bytes)
{
    return NPropertyList::parseBinary(bytes.data(), bytes.size());
}

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

// The object table that follows the header, up to the offset table.
std::vector<uint8_t> objectTable(const std::vector<uint8_t>& bytes)
{
    uint64_t tableOffset = 0;
    for (size_t i = bytes.size() - 8; i < bytes.size(); ++i)
        tableOffset = (tableOffset << 8) | bytes[i];
    return std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + long(tableOffset));
}

// Builds a list by hand: objects in order, one-byte offsets unless asked otherwise.
std::vector<uint8_t> handMade(const std::vector<std::vector<uint8_t>>& objects, uint8_t refSize = 1,
    uint8_t offsetSize = 1, uint64_t topObject = 0)
{
    std::vector<uint8_t> bytes = { 'b', 'p', 'l', 'i', 's', 't', '0', '0' };
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(bytes.size());
        bytes.insert(bytes.end(), object.begin(), object.end());
    }
    uint64_t tableOffset = bytes.size();
    for (uint64_t offset : offsets) {
        for (int i = offsetSize - 1; i >= 0; --i)
            bytes.push_back(i >= 8 ? 0 : uint8_t(offset >> (8 * i)));
    }
    std::vector<uint8_t> trailer(32, 0);
    trailer[6] = offsetSize;
    trailer[7] = refSize;
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = uint8_t(uint64_t(objects.size()) >> (56 - 8 * i));
        trailer[16 + i] = uint8_t(topObject >> (56 - 8 * i));
        trailer[24 + i] = uint8_t(tableOffset >> (56 - 8 * i));
    }
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

} // namespace

TEST(NPropertyListWriterTest, EmptyDictionaryIsTheFortyTwoByteList)
{
    std::vector<uint8_t> expected = { 'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD0, 0x08 };
    expected.insert(expected.end(), { 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1 });
    expected.insert(expected.end(), { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 });
    EXPECT_EQ(bytesOf(NMutableDictionary::dictionary()), expected);
    EXPECT_EQ(expected.size(), 42u);
}

TEST(NPropertyListWriterTest, EncodesEachObjectKindAsTheFormatSays)
{
    struct Case {
        const char* name;
        NSmartPtr<NObject> object;
        std::vector<uint8_t> encoded;
    } cases[] = {
        { "false", NNumber::falseNumber(), { 0x08 } },
        { "true", NNumber::trueNumber(), { 0x09 } },
        { "255", NNumber::numberWithInt(255), { 0x10, 0xFF } },
        { "256", NNumber::numberWithInt(256), { 0x11, 0x01, 0x00 } },
        { "65535", NNumber::numberWithInt(65535), { 0x11, 0xFF, 0xFF } },
        { "65536", NNumber::numberWithInt(65536), { 0x12, 0x00, 0x01, 0x00, 0x00 } },
        { "2^32-1 uint32", NNumber::numberWithUnsignedInt(0xFFFFFFFFu), { 0x12, 0xFF, 0xFF, 0xFF, 0xFF } },
        { "2^32", NNumber::numberWithInt64(0x100000000LL), { 0x13, 0, 0, 0, 1, 0, 0, 0, 0 } },
        { "-1", NNumber::numberWithInt(-1), { 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } },
        { "uint64", NNumber::numberWithUnsignedInt64(UINT64_MAX),
            { 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } },
        { "float", NNumber::numberWithFloat(1.5f), { 0x22, 0x3F, 0xC0, 0x00, 0x00 } },
        { "double", NNumber::numberWithDouble(1.5), { 0x23, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0 } },
        { "date", NDate::dateWithTimeIntervalSinceReferenceDate(1.5), { 0x33, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0 } },
        { "data", NData::dataWithBytes("\x01\x02", 2), { 0x42, 0x01, 0x02 } },
        { "empty string", NString::emptyString(), { 0x50 } },
        { "e", str("e"), { 0x51, 0x65 } },
        { "é", str("\xC3\xA9"), { 0x61, 0x00, 0xE9 } },
    };
    for (const Case& c : cases) {
        // Wrapped in an array so that the leaf is object 1 after the one-reference array.
        std::vector<uint8_t> table = objectTable(bytesOf(NArray::arrayWithSingleObject(c.object)));
        std::vector<uint8_t> expected = { 0xA1, 0x01 };
        expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
        EXPECT_EQ(table, expected) << c.name;
    }
}

// A string is written as ASCII only when every unit is below 0x80, otherwise as UTF-16 big-endian
// units; the count (an integer object past 14) is the number of units either way.
TEST(NPropertyListWriterTest, StringsAreASCIIOnlyWhenEveryUnitIs)
{
    const std::u16string fifteen = u"abcdefghijklmno";
    const std::u16string cases[] = {
        u"\x7F",
        u"\x80",
        std::u16string(1, u'\0') + u"a",
        fifteen,
        fifteen + u"\u00E9",
        u"\u00E9" + fifteen,
        std::u16string(300, u'x') + u"\u20AC" + std::u16string(20, u'y'),
        std::u16string { u'a', char16_t(0xD800), u'b' }, // a lone surrogate is a unit like any other
    };
    NSmartPtr<NMutableArray> all = NMutableArray::array();
    for (const std::u16string& units : cases) {
        NSmartPtr<NString> string = NString::stringWithCharacters(units.data(), units.size());
        all->addObject(string);
        const bool ascii = std::all_of(units.begin(), units.end(), [](char16_t unit) { return unit < 0x80; });
        std::vector<uint8_t> expected = { 0xA1, 0x01 };
        const uint8_t kind = ascii ? 0x50 : 0x60;
        if (units.size() <= 14) {
            expected.push_back(uint8_t(kind | units.size()));
        } else if (units.size() < 256) {
            expected.insert(expected.end(), { uint8_t(kind | 0x0F), 0x10, uint8_t(units.size()) });
        } else {
            expected.insert(expected.end(),
                { uint8_t(kind | 0x0F), 0x11, uint8_t(units.size() >> 8), uint8_t(units.size()) });
        }
        for (char16_t unit : units) {
            if (!ascii)
                expected.push_back(uint8_t(unit >> 8));
            expected.push_back(uint8_t(unit));
        }
        EXPECT_EQ(objectTable(bytesOf(NArray::arrayWithSingleObject(string))), expected) << units.size() << " units";
    }
    // One after another in a list, each form leaves the next object where its offset says.
    NSmartPtr<NObject> back = parse(bytesOf(all));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqual(all));
}

TEST(NPropertyListWriterTest, FifteenElementsTakeAnIntegerCount)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (int i = 0; i < 15; ++i)
        array->addObject(NNumber::numberWithInt(i + 100));
    std::vector<uint8_t> table = objectTable(bytesOf(array));
    ASSERT_GE(table.size(), 3u);
    EXPECT_EQ(table[0], 0xAF);
    EXPECT_EQ(table[1], 0x10);
    EXPECT_EQ(table[2], 0x0F);
}

TEST(NPropertyListWriterTest, EqualLeavesAreWrittenOnceAndTheFirstDecidesTheEncoding)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    dictionary->setObject(str("same"), str("a"));
    dictionary->setObject(str("same"), str("b"));
    std::vector<uint8_t> table = objectTable(bytesOf(dictionary));
    // D2, keys a and b, values both referring to one "same": 1 + 4 refs + a + b + same.
    std::vector<uint8_t> expected = { 0xD2, 0x01, 0x02, 0x03, 0x03, 0x51, 0, 0x51, 0, 0x54, 's', 'a', 'm', 'e' };
    expected[6] = table[6];
    expected[8] = table[8];
    EXPECT_EQ(table, expected);

    NSmartPtr<NMutableArray> numbers = NMutableArray::array();
    numbers->addObject(NNumber::numberWithInt(1000));
    numbers->addObject(NNumber::numberWithInt64(INT64_C(1000)));
    table = objectTable(bytesOf(numbers));
    EXPECT_EQ(table, (std::vector<uint8_t> { 0xA2, 0x01, 0x01, 0x11, 0x03, 0xE8 }));
}

TEST(NPropertyListWriterTest, NumbersThatIsEqualConfusesKeepTheirValues)
{
    // isEqual holds between -1 and 2^64-1 and between 0.0 and -0.0; sharing one written object
    // would read one back as the other, in leaves and in otherwise equal containers alike.
    NSmartPtr<NMutableArray> root = NMutableArray::array();
    root->addObject(NNumber::numberWithInt(-1));
    root->addObject(NNumber::numberWithUnsignedInt64(UINT64_MAX));
    root->addObject(NNumber::numberWithDouble(0.0));
    root->addObject(NNumber::numberWithDouble(-0.0));
    root->addObject(NArray::arrayWithSingleObject(NNumber::numberWithInt(-1)));
    root->addObject(NArray::arrayWithSingleObject(NNumber::numberWithUnsignedInt64(UINT64_MAX)));
    NSmartPtr<NObject> back = parse(bytesOf(root));
    EXPECT_EQ(canonical(back), canonical(root));
}

TEST(NPropertyListWriterTest, EqualContainersAreBothWrittenAndReferencesGoToTheLast)
{
    NSmartPtr<NMutableArray> root = NMutableArray::array();
    root->addObject(NArray::arrayWithSingleObject(str("x")));
    root->addObject(NArray::arrayWithSingleObject(str("x")));
    std::vector<uint8_t> table = objectTable(bytesOf(root));
    // root, first [x], "x", second [x]: both references name object 3.
    EXPECT_EQ(table, (std::vector<uint8_t> { 0xA2, 0x03, 0x03, 0xA1, 0x02, 0x51, 'x', 0xA1, 0x02 }));
}

TEST(NPropertyListWriterTest, RefusesUnsupportedObjectsCyclesAndDeepTrees)
{
    NSmartPtr<NMutableArray> withURL = NMutableArray::array();
    withURL->addObject(NURL::URLWithString(str("vnc://host")));
    EXPECT_EQ(NPropertyListWriter::binaryData(withURL), nullptr);

    NSmartPtr<NMutableArray> cyclic = NMutableArray::array();
    NSmartPtr<NMutableArray> inner = NMutableArray::array();
    cyclic->addObject(inner);
    inner->addObject(cyclic);
    EXPECT_EQ(NPropertyListWriter::binaryData(cyclic), nullptr);
    inner->removeAllObjects(); // break the cycle so both arrays are freed

    // Cycles through containers that only their parent holds: back to the root, and back to a
    // container held twice (by its parent and by the end of the cycle).
    for (int backTo : { 0, 1 }) {
        NSmartPtr<NMutableArray> root = NMutableArray::array();
        NMutableArray* chain[3] = { root.get(), nullptr, nullptr };
        for (int i = 1; i < 3; ++i) {
            NSmartPtr<NMutableArray> next = NMutableArray::array();
            chain[i - 1]->addObject(next);
            chain[i] = next.get();
        }
        ASSERT_EQ(chain[2]->retainCount(), 1u);
        chain[2]->addObject(chain[backTo]);
        EXPECT_EQ(NPropertyListWriter::binaryData(root), nullptr) << backTo;
        chain[2]->removeAllObjects();
    }

    NSmartPtr<NMutableArray> deep = NMutableArray::array();
    for (uint32_t i = 0; i < NPropertyListWriter::kMaxDepth + 10; ++i)
        deep = NMutableArray::arrayWithSingleObject(deep);
    EXPECT_EQ(NPropertyListWriter::binaryData(deep), nullptr);
}

// A thread keeps its writer for the next list. A list written after a bigger one, after a refused
// one, and from a destructor that runs while the thread ends (after the kept writer is gone) must come
// out as on a fresh thread.
TEST(NPropertyListWriterTest, KeptWriterWritesTheSameBytesAfterAnyEarlierList)
{
    auto small = [] {
        NSmartPtr<NMutableDictionary> root = NMutableDictionary::dictionary();
        root->setObject(str("Computer"), str("name"));
        root->setObject(NNumber::numberWithInt(5900), str("port"));
        root->setObject(NMutableArray::arrayWithSingleObject(str("Computer")), str("aliases"));
        return NSmartPtr<NObject>(root);
    };
    // 70,000 distinct strings: four-byte references and tables far bigger than the small list's.
    auto big = [] {
        NSmartPtr<NMutableArray> root = NMutableArray::array();
        for (int i = 0; i < 70000; ++i)
            root->addObject(NString::stringWithStdString("host-" + std::to_string(i)));
        return NSmartPtr<NObject>(root);
    };
    std::vector<uint8_t> fresh;
    std::thread([&] { fresh = bytesOf(small()); }).join();
    ASSERT_FALSE(fresh.empty());

    struct WritesWhenDestroyed {
        std::vector<uint8_t>* out = nullptr;
        NSmartPtr<NObject> tree;
        ~WritesWhenDestroyed()
        {
            if (out != nullptr)
                *out = bytesOf(tree);
        }
    };
    std::vector<uint8_t> atThreadEnd;
    std::thread([&] {
        // Made before the thread's first write, so destroyed after the writer that write keeps.
        thread_local WritesWhenDestroyed last;
        last.out = &atThreadEnd;
        last.tree = small();
        NSmartPtr<NObject> bigParsed = parse(bytesOf(big()));
        EXPECT_TRUE(bigParsed != nullptr && bigParsed->isEqual(big()));
        EXPECT_EQ(bytesOf(small()), fresh);
        NSmartPtr<NMutableArray> cyclic = NMutableArray::array();
        cyclic->addObject(NMutableArray::arrayWithSingleObject(str("Computer")));
        cyclic->addObject(cyclic);
        EXPECT_EQ(NPropertyListWriter::binaryData(cyclic), nullptr);
        cyclic->removeAllObjects(); // break the cycle so that the array is freed
        EXPECT_EQ(bytesOf(small()), fresh);
    }).join();
    EXPECT_EQ(atThreadEnd, fresh);
}

TEST(NPropertyListTest, RoundTripsEveryKindIncludingSetsAndNullValues)
{
    NSmartPtr<NMutableDictionary> root = NMutableDictionary::dictionary();
    NSmartPtr<NMutableSet> set = NMutableSet::set();
    set->addObject(str("one"));
    set->addObject(NNumber::numberWithInt(2));
    root->setObject(set, str("set"));
    root->setObject(nullptr, str("null"));
    root->setObject(NNumber::numberWithUnsignedInt64(UINT64_MAX), str("uint64"));
    root->setObject(NNumber::numberWithInt64(INT64_MIN), str("int64"));
    root->setObject(NNumber::numberWithFloat(0.25f), str("float"));
    root->setObject(NDate::dateWithTimeIntervalSinceReferenceDate(-1.25), str("date"));
    root->setObject(NData::dataWithBytes("\0\1\2", 3), str("data"));
    root->setObject(str("\xF0\x9F\x98\x80 smile"), str("astral"));
    NSmartPtr<NMutableDictionary> many = NMutableDictionary::dictionary();
    for (int i = 0; i < 70000; ++i)
        many->setObject(NNumber::trueNumber(), NNumber::numberWithInt(i * 3));
    root->setObject(many, NNumber::numberWithInt(5));

    std::vector<uint8_t> bytes = bytesOf(root);
    ASSERT_FALSE(bytes.empty());
    // Over 65536 objects: references and offsets take four bytes.
    EXPECT_EQ(bytes[bytes.size() - 26], 4);
    EXPECT_EQ(bytes[bytes.size() - 25], 4);
    NSmartPtr<NObject> back = parse(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(canonical(back), canonical(root));
}

TEST(NPropertyListTest, ReadsTheFormatsEdgeCases)
{
    // The eighth header byte is not checked.
    std::vector<uint8_t> bytes = bytesOf(NMutableDictionary::dictionary());
    bytes[7] = 'x';
    EXPECT_NE(parse(bytes), nullptr);
    // 38 bytes or fewer are refused.
    std::vector<uint8_t> tooShort(38, 0);
    std::copy_n("bplist00", 8, tooShort.begin());
    EXPECT_EQ(parse(tooShort), nullptr);
    // A root that is a unique id reads as null; inside a dictionary it is a null value.
    EXPECT_EQ(parse(handMade({ { 0x80, 0x05 } })), nullptr);
    NSmartPtr<NObject> withUID = parse(handMade({ { 0xD1, 0x01, 0x02 }, { 0x51, 'k' }, { 0x80, 0x05 } }));
    ASSERT_NE(withUID, nullptr);
    EXPECT_EQ(canonical(withUID), "{s:006b=n}");
    // Sixteen-byte integers keep their low half.
    NSmartPtr<NObject> big
        = parse(handMade({ { 0xA1, 0x01 }, { 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1 } }));
    EXPECT_EQ(canonical(big), "[i:9223372036854775809]");
}

// A parsed dictionary is made in one go; it must still list its keys in the order of one filled pair by
// pair (chains and growth decide that order), and a key met again keeps its first object's place with the
// last object, as setObject does.
TEST(NPropertyListTest, DictionariesListPairsInTheOrderOfOneFilledByHand)
{
    std::mt19937 random(46);
    for (uint32_t count : { 1u, 6u, 7u, 12u, 13u, 24u, 25u, 48u, 49u, 97u, 200u }) {
        for (bool duplicates : { false, true }) {
            // Objects: the dictionary, then `count` keys (strings and numbers), then `count` values.
            std::vector<std::vector<uint8_t>> objects(1);
            std::vector<uint32_t> keyRefs, valueRefs;
            NSmartPtr<NMutableDictionary> expected = NMutableDictionary::dictionary();
            std::vector<NSmartPtr<NObject>> keys;
            std::vector<uint32_t> names;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t name = uint32_t(random() % 100000);
                if (duplicates && i > 0 && random() % 3 == 0)
                    name = names[random() % names.size()];
                names.push_back(name);
                std::string text = std::string("k").append(std::to_string(name));
                std::vector<uint8_t> key = { uint8_t(0x50 | text.size()) };
                key.insert(key.end(), text.begin(), text.end());
                if (i % 5 == 4) {
                    // An integer key now and then: numbers hash unlike strings.
                    key = { 0x11, uint8_t(name >> 8), uint8_t(name) };
                    keys.push_back(NNumber::numberWithInt(int32_t(name & 0xFFFF)));
                } else {
                    keys.push_back(str(text.c_str()));
                }
                keyRefs.push_back(uint32_t(objects.size()));
                objects.push_back(key);
            }
            for (uint32_t i = 0; i < count; ++i) {
                valueRefs.push_back(uint32_t(objects.size()));
                objects.push_back({ 0x11, uint8_t(i >> 8), uint8_t(i) });
                expected->setObject(NNumber::numberWithInt(int32_t(i)), keys[i]);
            }
            std::vector<uint8_t> dictionary = { 0xDF, 0x11, uint8_t(count >> 8), uint8_t(count) };
            for (const auto* refs : { &keyRefs, &valueRefs }) {
                for (uint32_t ref : *refs) {
                    dictionary.push_back(uint8_t(ref >> 8));
                    dictionary.push_back(uint8_t(ref));
                }
            }
            objects[0] = dictionary;

            NSmartPtr<NDictionary> parsed = parse(handMade(objects, 2, 2)).as<NDictionary>();
            ASSERT_NE(parsed, nullptr) << count;
            auto pairs = [](const NDictionary* d) {
                std::vector<std::string> text;
                NDictionaryIterator iterator(d, true);
                NSmartPtr<NObject> value;
                while (NSmartPtr<NObject> key = iterator.nextKey(value))
                    text.push_back(canonical(key) + "=" + canonical(value));
                return text;
            };
            EXPECT_EQ(pairs(parsed), pairs(expected)) << count << (duplicates ? " with keys met again" : "");
            EXPECT_EQ(parsed->table().bucketCount(), expected->table().bucketCount()) << count;
            EXPECT_EQ(parsed->hash(), expected->hash()) << count;
        }
    }
}

// Every parsed object is held once per place it takes in a container and by nothing else, also when a
// dictionary meets a key again and drops the object it held for it before anything else took that object.
TEST(NPropertyListTest, ParsedObjectsAreHeldOncePerPlace)
{
    // 0 [2, 1, 3, 3, 7]; 1 {k: x, k2: s}; 2 {k: x, k: z, k3: y}; 3 x; 4 k; 5 k2; 6 s; 7 set {s}; 8 k3;
    // 9 z; 10 y; 11 true, in no container.
    std::vector<uint8_t> bytes = handMade({ { 0xA5, 2, 1, 3, 3, 7 }, { 0xD2, 4, 5, 3, 6 }, { 0xD3, 4, 4, 8, 3, 9, 10 },
        { 0x51, 'x' }, { 0x51, 'k' }, { 0x52, 'k', '2' }, { 0x51, 's' }, { 0xC1, 6 }, { 0x52, 'k', '3' },
        { 0x51, 'z' }, { 0x51, 'y' }, { 0x09 } });
    NSmartPtr<NArray> root = parse(bytes).as<NArray>();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->count(), 5u);
    EXPECT_EQ(root->retainCount(), 1u);
    auto* dropping = queryInterfaceAs<NDictionary>(root->rawObjectAtIndex(0));
    auto* plain = queryInterfaceAs<NDictionary>(root->rawObjectAtIndex(1));
    ASSERT_NE(dropping, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(canonical(dropping), "{s:006b0033=s:0079,s:006b=s:007a}");
    EXPECT_EQ(canonical(plain), "{s:006b0032=s:0073,s:006b=s:0078}");
    NObject* x = root->rawObjectAtIndex(2);
    struct Case {
        const char* name;
        NSmartPtr<NObject> object;
        uint32_t holders;
    } cases[] = {
        { "dictionary", dropping, 1 },
        { "x, twice in the array and once in a dictionary", x, 3 },
        { "k, key of both dictionaries", dropping->allKeys()->objectAtIndex(0), 2 },
        { "s, in a dictionary and a set", plain->objectForKey(NSTR("k2")), 2 },
        { "z", dropping->objectForKey(NSTR("k")), 1 },
        { "y", dropping->objectForKey(NSTR("k3")), 1 },
        { "set", root->rawObjectAtIndex(4), 1 },
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.object, nullptr) << c.name;
        // One more: the case's own reference.
        EXPECT_EQ(c.object->retainCount(), c.holders + 1) << c.name;
    }
    EXPECT_EQ(x, plain->objectForKey(NSTR("k")).get());
}

TEST(NPropertyListTest, HostileListsFailCleanly)
{
    const uint8_t kOutOfRange[] = { 0xA1, 0x01 };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "reference equal to numObjects", handMade({ { kOutOfRange[0], kOutOfRange[1] } }) },
        { "array containing itself", handMade({ { 0xA1, 0x00 } }) },
        { "two arrays in a cycle", handMade({ { 0xA1, 0x01 }, { 0xA1, 0x00 } }) },
        { "dictionary that is its own value", handMade({ { 0xD1, 0x01, 0x00 }, { 0x51, 'k' } }) },
        { "count far beyond the data", handMade({ { 0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } }) },
        { "dictionary count beyond the data", handMade({ { 0xDF, 0x13, 0x10, 0, 0, 0, 0, 0, 0, 0, 1 } }) },
        { "string longer than the data", handMade({ { 0x6F, 0x12, 0x40, 0, 0, 0, 0x00, 0x41 } }) },
        { "count that is no integer", handMade({ { 0x5F, 0x20, 0x01 } }) },
        { "integer of 32 bytes", handMade({ { 0x15, 0x01 } }) },
        { "float of 2 bytes", handMade({ { 0x21, 0x01, 0x02 } }) },
        { "unknown marker", handMade({ { 0x70 } }) },
        { "ASCII string with a high byte", handMade({ { 0x51, 0xE9 } }) },
        { "offsets of zero width", handMade({ { 0xD0 } }, 1, 0) },
        { "references of zero width", handMade({ { 0xD0 } }, 0, 1) },
        { "offsets wider than 8 bytes", handMade({ { 0xD0 } }, 1, 9) },
        { "top object beyond the objects", handMade({ { 0xD0 } }, 1, 1, 1) },
        // Keys a dictionary could never find again.
        { "null key", handMade({ { 0xD1, 0x01, 0x02 }, { 0x00 }, { 0x51, 'v' } }) },
        { "unique id as key", handMade({ { 0xD1, 0x01, 0x02 }, { 0x80, 0x05 }, { 0x51, 'v' } }) },
        { "array as key", handMade({ { 0xD1, 0x01, 0x02 }, { 0xA0 }, { 0x51, 'v' } }) },
        { "dictionary as key", handMade({ { 0xD1, 0x01, 0x02 }, { 0xD0 }, { 0x51, 'v' } }) },
        { "set as key", handMade({ { 0xD1, 0x01, 0x02 }, { 0xC0 }, { 0x51, 'v' } }) },
        { "NaN as key", handMade({ { 0xD1, 0x01, 0x02 }, { 0x23, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0 }, { 0x51, 'v' } }) },
        { "NaN date as key", handMade({ { 0xD1, 0x01, 0x02 }, { 0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0 }, { 0x51, 'v' } }) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.bytes), nullptr) << c.name;

    std::vector<uint8_t> valid = bytesOf(NArray::arrayWithSingleObject(str("x")));
    for (size_t cut = 1; cut <= 33; ++cut) {
        std::vector<uint8_t> truncated(valid.begin(), valid.end() - long(cut));
        EXPECT_EQ(parse(truncated), nullptr) << "cut " << cut;
    }
    struct TrailerCase {
        const char* name;
        size_t field;
        uint64_t value;
    } trailerCases[] = {
        { "numObjects huge", 8, UINT64_C(0x3FFFFFFFFFFFFFFF) },
        { "numObjects negative", 8, UINT64_MAX },
        { "numObjects zero", 8, 0 },
        { "offset table beyond the data", 24, 1000 },
        { "offset table inside the header", 24, 4 },
        { "offset table negative", 24, UINT64_C(0x8000000000000000) },
    };
    for (const TrailerCase& c : trailerCases) {
        std::vector<uint8_t> bytes = valid;
        size_t start = bytes.size() - 32 + c.field;
        for (int i = 0; i < 8; ++i)
            bytes[start + i] = uint8_t(c.value >> (56 - 8 * i));
        EXPECT_EQ(parse(bytes), nullptr) << c.name;
    }
    // An offset-table entry that points past the data.
    std::vector<uint8_t> badOffset = handMade({ { 0xA1, 0x01 }, { 0x10, 0x01 } });
    badOffset[badOffset.size() - 33] = 0xF0;
    EXPECT_EQ(parse(badOffset), nullptr);
}

TEST(NPropertyListTest, DeepNestingFailsAndSharedReferencesStayLinear)
{
    // 100000 arrays, each holding the next: far beyond the depth limit, four-byte references.
    std::vector<std::vector<uint8_t>> chain;
    const uint32_t count = 100000;
    for (uint32_t i = 0; i + 1 < count; ++i)
        chain.push_back(
            { 0xA1, uint8_t((i + 1) >> 24), uint8_t((i + 1) >> 16), uint8_t((i + 1) >> 8), uint8_t(i + 1) });
    chain.push_back({ 0xA0 });
    EXPECT_EQ(parse(handMade(chain, 4, 4)), nullptr);

    // 200 levels of arrays, each holding the next one twice: 2^200 paths, 200 objects.
    std::vector<std::vector<uint8_t>> doubling;
    for (uint8_t i = 0; i < 200; ++i)
        doubling.push_back({ 0xA2, uint8_t(i + 1), uint8_t(i + 1) });
    doubling.push_back({ 0x51, 'x' });
    auto start = std::chrono::steady_clock::now();
    NSmartPtr<NObject> root = parse(handMade(doubling, 1, 2));
    ASSERT_NE(root, nullptr);

    // Writing visits each object once: the same 201 objects, the same bytes on every conversion.
    std::vector<uint8_t> written = bytesOf(root);
    ASSERT_FALSE(written.empty());
    uint64_t objectCount = 0;
    for (size_t i = written.size() - 24; i < written.size() - 16; ++i)
        objectCount = (objectCount << 8) | written[i];
    EXPECT_EQ(objectCount, 201u);
    EXPECT_EQ(bytesOf(parse(written)), written);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Sets hash and compare their members: over shared subtrees that stays linear, whether the list is
// refused or read.
TEST(NPropertyListTest, SetsOfSharedSubtreesHashAndCompareLinearly)
{
    // A crafted list of 280 bytes: a set over arrays 30 deep, each holding the next twice, then refused.
    const char* crafted
        = "62706c6973743030a2016dc10500406000000404a20505a20606a20707a20808a20909a20a0aa20b0ba20c0ca20d0da"
          "20e0ea20f0fa21010a21111a21212a21313a21414a21515a21616a21717a21818a21919a21a1aa21b1ba21c1ca21d"
          "1da21e1ea21f1fa22020a22121a0080b0e1114171a1d202326292c2f3235383b3e4144474a4d505356595c5f624270"
          "6c6973743065686b0000000000001a1aa21b1ba21c1ca21d1da21e1e484848486c00000000000001016c6c6c6c6c6c"
          "000044000000000000000000000001fea1ffa323242554776f726b5376292c2f3235383b3e4144474a4d505356595c"
          "5f626568230000000000004101000000000000010100000000000000220000000000000000000000000000006c";
    std::vector<uint8_t> bytes;
    for (const char* hex = crafted; hex[0] != 0 && hex[1] != 0; hex += 2)
        bytes.push_back(uint8_t(std::stoi(std::string(hex, 2), nullptr, 16)));
    ASSERT_EQ(bytes.size(), 280u);
    EXPECT_EQ(parse(bytes), nullptr);

    // A set of two chains 60 deep, equal in shape: 2^60 paths each. Equal leaves make them one member,
    // different leaves two.
    auto setOfTwoChains = [](uint8_t secondLeaf) {
        constexpr uint8_t kDepth = 60;
        std::vector<std::vector<uint8_t>> objects = { { 0xC2, 1, uint8_t(kDepth + 2) } };
        for (uint8_t chain = 0; chain < 2; ++chain) {
            uint8_t first = uint8_t(1 + chain * (kDepth + 1));
            for (uint8_t i = 0; i < kDepth; ++i)
                objects.push_back({ 0xA2, uint8_t(first + i + 1), uint8_t(first + i + 1) });
            objects.push_back({ 0x51, chain == 0 ? uint8_t('x') : secondLeaf });
        }
        return handMade(objects, 1, 2);
    };
    NSmartPtr<NSet> one = parse(setOfTwoChains('x')).as<NSet>();
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->count(), 1u);
    NSmartPtr<NSet> two = parse(setOfTwoChains('y')).as<NSet>();
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->count(), 2u);
    EXPECT_FALSE(one->isEqual(two));
    EXPECT_TRUE(one->isEqual(parse(setOfTwoChains('x'))));
}

// 33 arrays, each holding the next one twice: 2^33 paths through 34 objects. The binary writer writes
// the objects; JSON and XML, which have no references, stop at their text bound instead of filling memory.
TEST(NPropertyListTest, SharedSubtreesWriteOnceOrStopAtTheTextBound)
{
    NSmartPtr<NObject> shared = NMutableArray::array();
    for (int i = 0; i < 33; ++i)
        shared = NArray::arrayWithObjects2(shared, shared);

    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> written = bytesOf(shared);
    ASSERT_FALSE(written.empty());
    EXPECT_LT(written.size(), 200u);
    EXPECT_EQ(bytesOf(parse(written)), written);
    EXPECT_EQ(bytesOf(shared), written);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    NSmartPtr<NMutableString> json;
    EXPECT_EQ(NJSON::serialize(shared, json), kNResultOverflow);
    EXPECT_FALSE(NPropertyList::xmlDataFromObject(shared));
}

// Mutated valid lists (flipped bits, changed bytes, cuts, extreme trailer fields) must parse or fail
// without a crash or a leak; whatever parses must write back.
TEST(NPropertyListTest, SurvivesMutatedInput)
{
    std::mt19937 random(20261217);
    std::vector<std::vector<uint8_t>> seeds;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        plisttest::TreeGenerator generator(seed, false);
        NSmartPtr<NMutableArray> root = NMutableArray::array();
        for (int i = 0; i < 3; ++i)
            root->addObject(generator.tree());
        seeds.push_back(bytesOf(root));
    }
    auto pick = [&](uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(random); };
    int parsed = 0;
    for (int iteration = 0; iteration < 8000; ++iteration) {
        std::vector<uint8_t> bytes = seeds[pick(seeds.size())];
        for (uint64_t mutations = 1 + pick(4); mutations > 0; --mutations) {
            size_t at = pick(bytes.size());
            switch (pick(5)) {
            case 0:
                bytes[at] ^= uint8_t(1u << pick(8));
                break;
            case 1:
                bytes[at] = uint8_t(pick(256));
                break;
            case 2:
                // Somewhere in the trailer or the offset table, where sizes and offsets live.
                bytes[bytes.size() - 1 - pick(std::min<size_t>(bytes.size(), 64))] = uint8_t(pick(2) ? 0xFF : pick(16));
                break;
            case 3:
                bytes.resize(std::max<size_t>(at, 1));
                break;
            default:
                bytes.insert(bytes.begin() + long(at), uint8_t(pick(256)));
                break;
            }
        }
        NSmartPtr<NObject> root = parse(bytes);
        if (root == nullptr)
            continue;
        ++parsed;
        EXPECT_FALSE(bytesOf(root).empty());
    }
    EXPECT_GT(parsed, 0);
}

// Lists large enough to be parsed into blocks of objects: records of arrays of every leaf kind, some
// shared. The tree reads back whole and writes a list that reads back whole again, and parts of it
// outlive it and can be copied and edited.
TEST(NPropertyListTest, LargeListsParseIntoBlocksAndWriteBack)
{
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    NSmartPtr<NString> shared = str("shared");
    for (int i = 0; i < 200; ++i) {
        NSmartPtr<NMutableDictionary> record = NMutableDictionary::dictionary();
        for (int k = 0; k < 50; ++k) {
            const uint64_t value = uint64_t(i) * 50 + uint64_t(k);
            NSmartPtr<NMutableArray> fields = NMutableArray::array();
            fields->addObject(NNumber::numberWithInt64(int64_t(value * 7919)));
            fields->addObject(NString::stringWithStdString(std::string("s").append(std::to_string(value))));
            fields->addObject(NNumber::numberWithDouble(double(value) / 997.0));
            fields->addObject(NData::dataWithBytes(&value, sizeof value));
            fields->addObject(NString::stringWithUTF8String(k % 2 ? "caf\xC3\xA9" : "plain"));
            fields->addObject(NNumber::numberWithFloat(float(k) / 4));
            fields->addObject(shared);
            record->setObject(fields, NString::stringWithStdString("key" + std::to_string(k)));
        }
        records->addObject(record);
    }
    std::vector<uint8_t> written = bytesOf(records);
    ASSERT_GT(written.size(), 512u * 1024);

    NSmartPtr<NString> kept;
    NSmartPtr<NMutableArray> edited;
    {
        NSmartPtr<NObject> root = parse(written);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(canonical(root), canonical(records));
        EXPECT_EQ(canonical(parse(bytesOf(root))), canonical(records));
        const NArray* parsed = queryInterfaceAs<NArray>(root);
        const NDictionary* last = queryInterfaceAs<NDictionary>(parsed->lastObject());
        NSmartPtr<NArray> fields = last->objectForKey(str("key49")).as<NArray>();
        ASSERT_NE(fields, nullptr);
        kept = fields->objectAtIndex(1).as<NString>();
        edited = fields->mutableCopy().as<NMutableArray>();
    }
    EXPECT_EQ(kept->stdString(), "s9999");
    ASSERT_NE(edited, nullptr);
    edited->addObject(kept);
    ASSERT_EQ(edited->count(), 8u);
    EXPECT_EQ(queryInterfaceAs<NData>(edited->objectAtIndex(3))->length(), 8u);
    EXPECT_TRUE(edited->objectAtIndex(7)->isEqual(kept));
}

TEST(NPropertyListInteropTest, ReadsTreesThatPlistlibWrote)
{
    plisttest::ScratchDirectory directory("zv-plist-from-python");
    const int count = 150;
    std::string output;
    ASSERT_EQ(plisttest::runCommand("python3 " + plisttest::peerScript() + " write-binary " + directory.path().string()
                      + " " + std::to_string(count) + " 7",
                  output),
        0)
        << output;
    for (int i = 0; i < count; ++i) {
        std::string bytes = plisttest::readFile(directory.path() / (std::to_string(i) + ".bin"));
        NSmartPtr<NObject> root
            = NPropertyList::parseBinary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ASSERT_NE(root, nullptr) << i;
        std::string expected = plisttest::readFile(directory.path() / (std::to_string(i) + ".canon"));
        EXPECT_EQ(plisttest::firstDifference(canonical(root), expected), "same") << i;
    }
}

TEST(NPropertyListInteropTest, PlistlibReadsTreesWeWrote)
{
    plisttest::ScratchDirectory directory("zv-plist-to-python");
    const int count = 150;
    plisttest::TreeGenerator generator(11, false);
    for (int i = 0; i < count; ++i) {
        NSmartPtr<NMutableArray> root = NMutableArray::array();
        root->addObject(generator.tree());
        NSmartPtr<NMutableData> data = NPropertyListWriter::binaryData(root);
        ASSERT_NE(data, nullptr);
        plisttest::writeFile(directory.path() / (std::to_string(i) + ".bin"), data->stdString());
        plisttest::writeFile(directory.path() / (std::to_string(i) + ".canon"), canonical(root));
    }
    std::string output;
    EXPECT_EQ(plisttest::runCommand("python3 " + plisttest::peerScript() + " check-binary " + directory.path().string()
                      + " " + std::to_string(count),
                  output),
        0)
        << output;
}

TEST(NPropertyListTest, FilesRoundTrip)
{
    plisttest::ScratchDirectory directory("zv-plist-file");
    NSmartPtr<NString> path = NString::stringWithStdString((directory.path() / "entries.plist").string());
    NSmartPtr<NDictionary> tree = NDictionary::dictionaryWithObject(str("value"), str("key"));
    ASSERT_EQ(NPropertyListWriter::writeToFile(tree, path).m_code, kNResultOK);
    NSmartPtr<NObject> back = NPropertyList::readFromFile(path);
    EXPECT_EQ(canonical(back), canonical(tree));
    EXPECT_EQ(
        NPropertyList::readFromFile(NString::stringWithStdString((directory.path() / "missing").string())), nullptr);
    EXPECT_EQ(NPropertyListWriter::writeToFile(tree, NString::stringWithStdString("/nonexistent/dir/x.plist")).m_code,
        kNResultFail);
}
