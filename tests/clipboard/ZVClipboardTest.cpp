// The clipboard's data model: listing, replacing and removing types, the data tests, the proposal and the chain.
#include "clipboard/ZVClipboard.h"

#include <gtest/gtest.h>

#include "ClipboardTestSupport.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"

using namespace cliptest;

namespace {

std::vector<std::string> typesOf(const ZVClipboard* clipboard)
{
    std::vector<std::string> names;
    auto types = clipboard->types();
    for (uint64_t i = 0; i < types->count(); ++i)
        names.push_back(utf8(types->objectAtIndex(i).as<NString>()));
    return names;
}

} // namespace

TEST(ZVClipboardTest, EmptyClipboardHasNothing)
{
    auto clipboard = nMake<ZVClipboard>();
    EXPECT_TRUE(clipboard->isEmpty());
    EXPECT_TRUE(clipboard->hasNoData());
    EXPECT_EQ(clipboard->largestType(), nullptr);
    EXPECT_EQ(clipboard->totalDataSize(), 0);
    EXPECT_EQ(utf8(clipboard->description()).find("contents:"), std::string::npos);
    EXPECT_EQ(utf8(clipboard->description()).rfind("ZVClipboard\ntypes: ", 0), 0u);
    EXPECT_STREQ(clipboard->className(), "ZVClipboard");
    EXPECT_EQ(queryInterfaceAs<ZVClipboard>(clipboard.get()), clipboard.get());
}

TEST(ZVClipboardTest, NullStringListsTextTypesWithoutData)
{
    auto clipboard = nMake<ZVClipboard>();
    EXPECT_EQ(clipboard->setString(nullptr), 0);
    EXPECT_EQ(typesOf(clipboard),
        (std::vector<std::string> {
            "public.utf8-plain-text", "public.utf16-external-plain-text", "public.utf16-plain-text" }));
    EXPECT_TRUE(clipboard->hasString());
    EXPECT_EQ(clipboard->string(), nullptr);
    EXPECT_TRUE(clipboard->hasNoData());
}

TEST(ZVClipboardTest, SetDataReplacesTheItemOfAListedType)
{
    auto clipboard = nMake<ZVClipboard>();
    auto first = clipboard->setData(str("a"), bytes("1"));
    clipboard->setData(str("b"), bytes("2"));
    auto second = clipboard->setData(str("a"), bytes("333"));
    EXPECT_EQ(typesOf(clipboard), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(clipboard->itemForType(str("a")).get(), second.get());
    EXPECT_EQ(raw(clipboard->dataForType(str("a"))), "333");
    // The old item is not changed, only let go.
    EXPECT_EQ(raw(first->dataForKey(NSTR("data"))), "1");
    EXPECT_EQ(clipboard->totalDataSize(), 4);
    EXPECT_EQ(utf8(clipboard->description()).find("contents:") != std::string::npos, true);
}

TEST(ZVClipboardTest, RemovedDataCountsAsDataButNotAsLargest)
{
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setPNG(bytes("png"));
    clipboard->removeDataForType(kZVClipboardTypePNG);
    EXPECT_TRUE(clipboard->hasPNG());
    EXPECT_FALSE(clipboard->hasNoData());
    EXPECT_EQ(clipboard->largestType(), nullptr);
    EXPECT_EQ(clipboard->dataForType(kZVClipboardTypePNG)->length(), 0u);
    clipboard->removeDataForType(str("not listed"));
    clipboard->removeType(kZVClipboardTypePNG);
    EXPECT_TRUE(clipboard->isEmpty());
}

TEST(ZVClipboardTest, LargestTypeTakesTheFirstOfEqualLengths)
{
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setData(str("five"), bytes("12345"));
    clipboard->setData(str("nine"), bytes("123456789"));
    clipboard->setData(str("nine again"), bytes("abcdefghi"));
    EXPECT_EQ(utf8(clipboard->largestType()), "nine");
    EXPECT_EQ(clipboard->totalDataSize(), 23);
}

TEST(ZVClipboardTest, SetItemsWithFilesLeavesFileTypesOut)
{
    auto items = NMutableDictionary::dictionary();
    for (const char* type : { "public.file-url", "com.corvane.files", "public.png" })
        items->setObject(NMutableDictionary::dictionaryWithObject(bytes(type), NSTR("data")), str(type));
    items->setObject(NSTR("not an item"), str("public.rtf"));
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setString(str("old"));
    clipboard->setItems(items, true);
    EXPECT_EQ(typesOf(clipboard), (std::vector<std::string> { "public.png" }));
    clipboard->setItems(items, false);
    EXPECT_EQ(clipboard->types()->count(), 3u);
    EXPECT_TRUE(clipboard->hasFileURL());
    EXPECT_TRUE(clipboard->hasFiles());
    // The given item is kept itself.
    EXPECT_EQ(clipboard->itemForType(kZVClipboardTypePNG).get(),
        items->objectForKey(kZVClipboardTypePNG).as<NMutableDictionary>().get());
    clipboard->setItems(nullptr, false);
    EXPECT_TRUE(clipboard->isEmpty());
}

TEST(ZVClipboardTest, TypesIsTheLiveArray)
{
    auto clipboard = nMake<ZVClipboard>();
    auto types = clipboard->types();
    auto uuids = clipboard->uuids();
    clipboard->setTypes(NArray::arrayWithObjects2(NSTR("x"), NSTR("y")));
    clipboard->addUUID(NGUID::guidWithInt(1));
    EXPECT_EQ(types->count(), 2u);
    EXPECT_EQ(uuids->count(), 1u);
    EXPECT_TRUE(clipboard->hasNoData());
    EXPECT_NE(clipboard->itemForType(NSTR("y")), nullptr);
}

TEST(ZVClipboardTest, ClearKeepsTheChainAndTheProposal)
{
    auto clipboard = nMake<ZVClipboard>();
    auto uuid = NGUID::guidWithInt(7);
    EXPECT_TRUE(clipboard->addUUID(uuid));
    ASSERT_EQ(clipboard->setFileContractProposal(NArray::arrayWithObject(NSTR("/tmp/a"))), 0);
    clipboard->setFileURLs(NArray::arrayWithObject(NSTR("/tmp/b")));
    clipboard->clear();
    EXPECT_TRUE(clipboard->isEmpty());
    EXPECT_EQ(clipboard->filePaths()->count(), 0u);
    EXPECT_TRUE(clipboard->hasUUID(uuid));
    EXPECT_FALSE(clipboard->addUUID(NGUID::guidWithInt(7)));
    EXPECT_EQ(clipboard->fileContractProposal()->count(), 1u);
    clipboard->setUUIDs(nullptr);
    EXPECT_EQ(clipboard->uuids()->count(), 0u);
}

TEST(ZVClipboardTest, ProposalReplacesTheTypesOnlyWhenItIsWritten)
{
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setString(str("keep"));
    EXPECT_EQ(clipboard->setFileContractProposal(NArray::emptyArray()), -1);
    EXPECT_EQ(clipboard->types()->count(), 3u);
    EXPECT_EQ(clipboard->fileContractProposal()->count(), 0u);

    auto folder = NMutableDictionary::dictionary();
    folder->setObject(NSTR("/a/b"), NSTR("path"));
    folder->setObject(NNumber::trueNumber(), NSTR("is_dir"));
    auto list = NArray::arrayWithObjects2(NSTR("/a/c.txt"), folder);
    EXPECT_EQ(clipboard->setFileContractProposal(list), 0);
    EXPECT_EQ(typesOf(clipboard), (std::vector<std::string> { "com.corvane.file-contract-proposal" }));
    auto written = NPropertyList::read(clipboard->dataForType(kZVClipboardTypeFileContractProposal));
    EXPECT_TRUE(NObjectEquals(written, list));

    EXPECT_EQ(clipboard->setFileContractProposal(nullptr), 0);
    EXPECT_EQ(clipboard->fileContractProposal(), nullptr);
    EXPECT_EQ(typesOf(clipboard), (std::vector<std::string> { "com.corvane.file-contract-proposal" }));
    EXPECT_TRUE(clipboard->hasNoData());
}

TEST(ZVClipboardTest, PropertyListGettersAnswerNullForOtherData)
{
    auto clipboard = nMake<ZVClipboard>();
    EXPECT_EQ(clipboard->fileContract(), nullptr);
    clipboard->setFileContract(bytes("not a property list"));
    EXPECT_TRUE(clipboard->hasFileContract());
    EXPECT_EQ(clipboard->fileContract(), nullptr);
    auto array = NPropertyListWriter::binaryData(NArray::arrayWithObject(NSTR("x")));
    clipboard->setFileContract(array);
    EXPECT_EQ(clipboard->fileContract(), nullptr);
    clipboard->setData(kZVClipboardTypeFiles, array);
    EXPECT_EQ(clipboard->files()->count(), 1u);
}

TEST(ZVClipboardTest, StaticTestersCompareOneIdentifier)
{
    const struct {
        bool (*tester)(const NString*);
        const char* yes;
    } cases[] = { { ZVClipboard::isRTFType, "public.rtf" }, { ZVClipboard::isHTMLType, "public.html" },
        { ZVClipboard::isPNGType, "public.png" }, { ZVClipboard::isJPEGType, "public.jpeg" },
        { ZVClipboard::isBMPType, "com.microsoft.bmp" }, { ZVClipboard::isDIBType, "com.microsoft.dib" },
        { ZVClipboard::isDIBV5Type, "com.microsoft.dibv5" }, { ZVClipboard::isTIFFType, "public.tiff" },
        { ZVClipboard::isFilesType, "com.corvane.files" }, { ZVClipboard::isFileURLType, "public.file-url" },
        { ZVClipboard::isStringType, "public.utf16-plain-text" } };
    for (const auto& entry : cases) {
        EXPECT_TRUE(entry.tester(str(entry.yes))) << entry.yes;
        EXPECT_FALSE(entry.tester(str(std::string(entry.yes) + "x"))) << entry.yes;
        EXPECT_FALSE(entry.tester(nullptr)) << entry.yes;
    }
}
