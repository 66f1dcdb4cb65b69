/*
 * Checks how NFileStorage turns item names into file names and keeps items in a folder. The first
 * two tests look at the escaping alone, the others at storing, reading and removing. Reading falls
 * back on the strict and the older spelling of a name, while writing uses the plain one and clears
 * the others away. The files are therefore also written and read directly, to see under which name
 * an item really lies.
 */
#include "CvShared/io/NFileStorage.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "FilesTestSupport.h"

namespace {

// The length counts UTF-16 code units, so control characters in a name are kept.
NSmartPtr<NString> utf16(std::u16string text)
{
    return NString::stringWithCharacters(text.data(), text.size());
}

std::string escaped(const std::u16string& name, bool escapeAll)
{
    return NFileStorage::escapeName(utf16(name), escapeAll)->stdString();
}

std::string textOf(const NData* data)
{
    return data == nullptr ? std::string("<null>")
                           : std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

} // namespace

TEST(NFileStorageTest, EscapesNames)
{
    // Plain escaping touches only what a file name cannot hold or what would be ambiguous; strict
    // escaping also covers the space and punctuation. A character below 0x80 becomes % and two hex
    // digits, others %u and four: ":" gives %3a, while U+00E9 gives %u00e9 although it would fit
    // in two digits. "." and ".." are escaped in both forms because they name folders; "..." is an
    // ordinary name.
    const struct {
        std::u16string name;
        const char* plain;
        const char* strict;
    } cases[] = {
        { u"a b-c.d_e", "a b-c.d_e", "a%20b%2dc%2ed%5fe" },
        { u"x/y", "x%2fy", "x%2fy" },
        { u"x:y", "x%3ay", "x%3ay" },
        { u"line\nfeed", "line%0afeed", "line%0afeed" },
        { u"caf\u00e9", "caf%u00e9", "caf%u00e9" },
        { u"\u4e2d", "%u4e2d", "%u4e2d" },
        { u"\u0141", "%u0141", "%u0141" },
        { u".", "%2e", "%2e" },
        { u"..", "%2e%2e", "%2e%2e" },
        { u"...", "...", "%2e%2e%2e" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.name, false), c.plain);
        EXPECT_EQ(escaped(c.name, true), c.strict);
    }
}

TEST(NFileStorageTest, DifferentNamesNeverShareAFile)
{
    // Each pair collided under the old escaping.
    const std::u16string names[] = { u"A", u"\u0141",
        u"\x0e"
        u"9",
        u"\u00e9",
        u"\x01"
        u"f",
        u"\x1f", u"%", u"%25", u"a%2e" };
    // The two-digit and %u forms keep the names apart: 0x01 followed by "f" gives %01f and 0x1f
    // gives %1f. Some literals are split in two because "\x01f" would be read as one character.
    std::set<std::string> files;
    for (const auto& name : names) {
        // insert reports false when the file name is already in the set, which means that two
        // items would share a file.
        EXPECT_TRUE(files.insert(escaped(name, false)).second) << escaped(name, false);
    }
    // The old form kept only the low byte of U+0141, which is 0x41, the letter A.
    EXPECT_EQ(NFileStorage::legacyEscapeName(utf16(u"\u0141"), false)->stdString(), "A");
    EXPECT_EQ(NFileStorage::legacyEscapeName(utf16(u"\u00e9"), false)->stdString(), "%e9");
}

TEST(NFileStorageTest, StoresReadsAndRemovesItems)
{
    TempDirectory directory;
    auto storage = nMake<NFileStorage>();
    EXPECT_EQ(storage->setDirectory(directory.string("store/items")), kNResultOK);
    // Setting the same folder again, now that it exists, must succeed as well.
    EXPECT_EQ(storage->setDirectory(directory.string("store/items")), kNResultOK);

    EXPECT_EQ(storage->writeData(NData::dataWithBytes("one", 3), NSTR("A")), kNResultOK);
    // These two names had the same file under the old escaping, so the reads below would both give
    // "two" if they still met.
    EXPECT_EQ(storage->writeData(NData::dataWithBytes("two", 3), utf16(u"\u0141")), kNResultOK);
    EXPECT_EQ(textOf(storage->dataForName(NSTR("A"))), "one");
    EXPECT_EQ(textOf(storage->dataForName(utf16(u"\u0141"))), "two");
    EXPECT_NE(storage->modificationDateForName(NSTR("A")), nullptr);
    EXPECT_EQ(storage->modificationDateForName(NSTR("missing")), nullptr);
    EXPECT_EQ(storage->dataForName(NSTR("missing")), nullptr);
    NSmartPtr<NMutableArray> names = storage->names();
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->count(), 2u);

    // Removing an item that is not there counts as done, unlike removeItemAtPath of the file
    // manager, which reports a missing file.
    EXPECT_EQ(storage->removeName(NSTR("missing")), kNResultOK);
    EXPECT_EQ(storage->removeName(NSTR("A")), kNResultOK);
    EXPECT_EQ(storage->dataForName(NSTR("A")), nullptr);
    EXPECT_EQ(textOf(storage->dataForName(utf16(u"\u0141"))), "two");

    // Names that would reach the folder itself or its parent.
    EXPECT_EQ(storage->writeData(NData::dataWithBytes("x", 1), NSTR("")), kNResultInvalidArguments);
    EXPECT_EQ(storage->removeName(NSTR("")), kNResultInvalidArguments);
    EXPECT_EQ(storage->writeData(NData::dataWithBytes("dots", 4), NSTR("..")), kNResultOK);
    // The item ".." lies inside the folder under its escaped name, so removing it leaves the
    // folder itself in place.
    EXPECT_EQ(readTextFile(directory.path("store/items/%2e%2e")), "dots");
    EXPECT_EQ(storage->removeName(NSTR("..")), kNResultOK);
    EXPECT_TRUE(pathExists(directory.path("store/items")));
}

TEST(NFileStorageTest, StrictAndOldNamesMoveToThePlainName)
{
    TempDirectory directory;
    auto storage = nMake<NFileStorage>();
    ASSERT_EQ(storage->setDirectory(directory.string()), kNResultOK);

    writeTextFile(directory.path("a%20b%2dc%2ed%5fe"), "strict");
    // No file has the plain name yet, so the read has to try the strict spelling.
    EXPECT_EQ(textOf(storage->dataForName(NSTR("a b-c.d_e"))), "strict");
    EXPECT_EQ(storage->writeData(NData::dataWithBytes("plain", 5), NSTR("a b-c.d_e")), kNResultOK);
    EXPECT_EQ(readTextFile(directory.path("a b-c.d_e")), "plain");
    // The strict file must go with the write; left behind, it would be a second, outdated copy of
    // the item.
    EXPECT_FALSE(pathExists(directory.path("a%20b%2dc%2ed%5fe")));

    // Files written by the old escaping are still found, and move on the next write.
    writeTextFile(directory.path("caf%e9"), "old cafe");
    writeTextFile(directory.path("%4e2d"), "old middle");
    // The old spelling has no "u": %e9 and %4e2d, where the current one is %u00e9 and %u4e2d.
    EXPECT_EQ(textOf(storage->dataForName(utf16(u"caf\u00e9"))), "old cafe");
    EXPECT_EQ(textOf(storage->dataForName(utf16(u"\u4e2d"))), "old middle");
    EXPECT_EQ(storage->writeData(NData::dataWithBytes("new cafe", 8), utf16(u"caf\u00e9")), kNResultOK);
    EXPECT_EQ(readTextFile(directory.path("caf%u00e9")), "new cafe");
    EXPECT_FALSE(pathExists(directory.path("caf%e9")));

    // An old file name that is some other item's current name belongs to that item.
    writeTextFile(directory.path("A"), "the letter A");
    // The old name of U+0141 is "A", but that is also the current name of the item "A". Falling
    // back on it would hand out another item's data.
    EXPECT_EQ(storage->dataForName(utf16(u"\u0141")), nullptr);
}
