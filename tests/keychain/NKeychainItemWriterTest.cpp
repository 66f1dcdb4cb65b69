/*
 * Checks the item writer by reading its binary property lists back and comparing them with the
 * items that went in. Small helpers build items whose contents follow from an index, so each run
 * writes the same values. The first two tests call the static write on finished lists, one for
 * lists it must accept and one for lists it must refuse. The third keeps one writer object and
 * feeds it an NKeychainItemList with its stamps after every change, so the order of its steps
 * matters.
 */
#include "keychain/NKeychainItemWriter.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/FilesTestSupport.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"
#include "KeychainTestSupport.h"
#include "keychain/NKeychain.h"
#include "keychain/NKeychainItemList.h"

using keychaintest::run;
using keychaintest::shellWord;

namespace {

// The length is counted in UTF-16 units, so a character outside the basic plane counts as two, and
// an empty string gives a text of length zero.
NSmartPtr<NString> text(const std::u16string& units)
{
    return NString::stringWithCharacters(units.data(), units.size());
}

// The bytes step by 7 and wrap at 256: length 3 with seed 9 gives 9, 16, 23. A length of zero
// gives empty data, not null.
NSmartPtr<NData> bytes(size_t length, uint8_t seed)
{
    std::vector<uint8_t> content(length);
    for (size_t index = 0; index < length; ++index)
        content[index] = uint8_t(seed + index * 7);
    return NData::dataWithBytes(content.data(), content.size());
}

// Service, account and both dates differ for every index, so an item written in another's place
// shows up in the comparison.
NSmartPtr<NMutableDictionary> item(int index)
{
    auto item = NMutableDictionary::dictionary();
    item->setObject(kNKeychainGenericPassword, kNKeychainClass);
    item->setObject(NString::stringWithCFormat("Zevolan %d", index), kNKeychainService);
    item->setObject(NString::stringWithCFormat("user%d", index), kNKeychainAccount);
    item->setObject(nMake<NDate>(1.7e9 + index), kNKeychainCreated);
    // The half second makes the test fail if a writer or reader drops fractions of a second.
    item->setObject(nMake<NDate>(1.7e9 + index + 0.5), kNKeychainModified);
    // Lengths run from 0 to 39, so a long list holds empty data as well as data on both sides of
    // the 14-byte limit of a marker's own count: item(40) is empty again, item(14) and item(15)
    // sit at the edge.
    item->setObject(bytes(size_t(index % 40), uint8_t(index)), kNKeychainData);
    return item;
}

NSmartPtr<NMutableArray> itemsOf(std::initializer_list<NSmartPtr<NMutableDictionary>> items)
{
    auto list = NMutableArray::array();
    for (const auto& entry : items)
        list->addObject(entry);
    return list;
}

// Each item brings at least a dictionary, two texts and two dates that no other item has. 200
// items thus make over 1000 objects, too many for one-byte references, while 300 also push the
// outer array's own count past 255.
NSmartPtr<NMutableArray> manyItems(int count)
{
    auto list = NMutableArray::array();
    for (int index = 0; index < count; ++index)
        list->addObject(item(index));
    return list;
}

} // namespace

// Every width the format switches at: marker counts past 14 and past 255, references past one and
// two bytes, offsets past two bytes, text beyond ASCII. Our parser and Python's plistlib must read
// the same items as from the general writer's list.
TEST(KeychainItemWriterTest, WritesListsThatReadersReadAsTheItems)
{
    auto unusual = item(1);
    // The key sign needs a surrogate pair, so this text is 10 UTF-16 units long although it has 9
    // characters; a count taken in characters would cut it short.
    unusual->setObject(text(u"caf\u00e9 \u4e2d\u6587 \U0001F511"), kNKeychainLabel);
    unusual->setObject(text(u""), kNKeychainDescription);
    unusual->setObject(text(std::u16string(300, u'x')), kNKeychainServer);
    // 15 is the first length that no longer fits into the marker's four count bits, where the
    // value 15 announces a separate count.
    unusual->setObject(NString::stringWithCFormat("fifteen chars!!"), kNKeychainGeneric);
    unusual->setObject(nMake<NDate>(-12345.25), kNKeychainCreated);
    auto large = item(2);
    large->setObject(bytes(70000, 3), kNKeychainData); // offsets past two bytes
    large->setObject(bytes(15, 9), kNKeychainGeneric);
    auto foreignKey = item(3);
    // setObject takes the value first, so the non-ASCII text is the key here. In its case the item
    // stands between two that lack this key, so key sets differ within one list.
    foreignKey->setObject(NSTR("kept"), text(u"n\u00f6t in the vocabulary"));
    struct Case {
        const char* name;
        NSmartPtr<NMutableArray> items;
    };
    const std::vector<Case> cases = {
        { "no items", NMutableArray::array() },
        { "one item", itemsOf({ item(0) }) },
        { "text beyond ASCII, empty and long texts", itemsOf({ item(0), unusual }) },
        { "large secret", itemsOf({ large, item(4) }) },
        { "a key of its own", itemsOf({ item(0), foreignKey, item(5) }) },
        { "two-byte references", manyItems(200) },
        { "more than 255 items", manyItems(300) },
    };
    TempDirectory scratch;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The bytes already in the vector must be replaced: were they kept, the list would not
        // begin with its header and parsing would fail.
        std::vector<uint8_t> out { 1, 2, 3 };
        ASSERT_TRUE(NKeychainItemWriter::write(entry.items, out));
        auto parsed = NPropertyList::parseBinary(out.data(), out.size()).as<NArray>();
        ASSERT_NE(parsed, nullptr);
        EXPECT_TRUE(parsed->isEqual(entry.items));

        const std::string ours = scratch.path("ours.plist"), general = scratch.path("general.plist");
        writeTextFile(ours, std::string(out.begin(), out.end()));
        auto reference = NPropertyListWriter::binaryData(entry.items);
        ASSERT_NE(reference, nullptr);
        writeTextFile(general, std::string(reinterpret_cast<const char*>(reference->bytes()), reference->length()));
        // Python compares the loaded values and not the bytes, so the two writers may lay out
        // their objects differently. An exception while loading also ends the script with a status
        // other than 0.
        const std::string script = "import plistlib, sys\n"
                                   "ours, general = (plistlib.load(open(p, 'rb')) for p in sys.argv[1:])\n"
                                   "sys.exit(0 if ours == general else 1)\n";
        EXPECT_EQ(
            run("/usr/bin/python3 -c " + shellWord(script) + " " + shellWord(ours) + " " + shellWord(general)).status,
            0);
    }
}

// Anything but a flat dictionary of texts, data and dates is left to the general writer.
TEST(KeychainItemWriterTest, RefusesWhatIsNoFlatItem)
{
    // Each item starts out as one the writer accepts and gets a single change, so a refusal can
    // only come from that change.
    auto number = item(0);
    number->setObject(NNumber::numberWithInt64(7), kNKeychainGeneric);
    auto nested = item(1);
    nested->setObject(NMutableDictionary::dictionary(), kNKeychainGeneric);
    auto numberKey = item(2);
    numberKey->setObject(NSTR("x"), NNumber::numberWithInt64(1));
    // The 70 keys come on top of the six that item() sets, which makes 76 distinct keys in one
    // list.
    auto manyKeys = item(3);
    for (int key = 0; key < 70; ++key)
        manyKeys->setObject(NSTR("x"), NString::stringWithCFormat("key %d", key));
    // Filled by hand because itemsOf takes dictionaries only. The text follows a good item, so the
    // refusal has to come after the list has begun well.
    auto notAnItem = NMutableArray::array();
    notAnItem->addObject(item(4));
    notAnItem->addObject(NSTR("text"));
    struct Case {
        const char* name;
        NSmartPtr<NMutableArray> items;
    };
    const std::vector<Case> cases = {
        { "number value", itemsOf({ item(5), number }) },
        { "nested dictionary", itemsOf({ nested }) },
        { "number key", itemsOf({ numberKey }) },
        { "too many distinct keys", itemsOf({ manyKeys }) },
        { "an entry that is no dictionary", notAnItem },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::vector<uint8_t> out { 1, 2, 3 };
        EXPECT_FALSE(NKeychainItemWriter::write(entry.items, out));
        // A refusal must also empty the vector, so that a caller finds neither its old bytes nor
        // half a list in it.
        EXPECT_TRUE(out.empty());
    }
}

// A writer kept between lists makes again only the items whose stamps changed: every list it writes
// must still read back as the items, through additions, changes (a new key among them), removals, a
// reload and emptying.
TEST(KeychainItemWriterTest, AKeptWriterFollowsEveryChangeOfTheItems)
{
    NKeychainItemList list("KeychainItemWriterTest");
    NKeychainItemWriter writer;
    // Declared outside the lambda because the reload step hands the last parsed list back to the
    // item list.
    NSmartPtr<NArray> parsed;
    // A failing ASSERT leaves only this lambda, and the test goes on with the next step. That is
    // why parsed is checked for null once more before the reload.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        std::vector<uint8_t> out;
        ASSERT_TRUE(writer.write(list.items(), list.stamps(), out));
        parsed = NPropertyList::parseBinary(out.data(), out.size()).as<NArray>();
        ASSERT_NE(parsed, nullptr);
        EXPECT_TRUE(parsed->isEqual(list.items()));
    };
    // One helper both adds and changes: the query names the service, so a service not yet in the
    // list gives a new item and a known one is updated.
    auto set = [&](int service, const char* secret, NString* key = nullptr, NObject* value = nullptr) {
        auto name = NString::stringWithCFormat("Zevolan %d", service);
        auto attributes = NMutableDictionary::dictionary();
        attributes->setObject(name, kNKeychainService);
        attributes->setObject(NData::dataWithBytes(secret, std::strlen(secret)), kNKeychainData);
        if (key != nullptr)
            attributes->setObject(value, key);
        ASSERT_EQ(
            list.setItem(NMutableDictionary::dictionaryWithObject(name, kNKeychainService), attributes), kNResultOK);
    };
    check("empty");
    for (int service = 0; service < 6; ++service)
        set(service, "secret");
    check("added");
    set(2, "another secret of another length");
    check("changed");
    set(3, "secret", kNKeychainLabel, NSTR("a label, a key no item had"));
    check("a new key");
    set(4, "secret", kNKeychainGeneric, NData::dataWithBytes("\x01\x02", 2));
    set(5, "changed too");
    check("two changed");
    // Takes out an item that was not the last one added, so a writer that matched kept items by
    // position alone would go wrong on those behind it.
    ASSERT_EQ(
        list.deleteItems(NMutableDictionary::dictionaryWithObject(NSTR("Zevolan 1"), kNKeychainService)), kNResultOK);
    check("removed");
    set(6, "added after a removal");
    check("added after a removal");
    ASSERT_NE(parsed, nullptr);
    // The list now gets items parsed from the writer's own output: equal in content to the ones
    // before, but different objects.
    ASSERT_TRUE(list.setItems(parsed));
    check("reloaded");
    set(0, "changed after the reload");
    check("changed after the reload");
    // A writer that has made items before must still write an empty list, as it did at the first
    // step.
    list.removeAll();
    check("emptied");
}
