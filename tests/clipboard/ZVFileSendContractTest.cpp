// The sending side of a file contract: blocks by file index, the end of a file, and the requests it refuses.
#include <gtest/gtest.h>

#include "ClipboardTestSupport.h"
#include "CvShared/FilesTestSupport.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "clipboard/ZVClipboard.h"
#include "clipboard/ZVFileContract.h"

using namespace cliptest;

namespace {

// Files go into the proposal as plain strings and the optional folder goes last as a dictionary
// marked is_dir. With one file and one folder, the tests below therefore ask for the file at index
// 0 and the folder at index 1. The result is null when no contract data comes back, so callers
// assert on it before use.
NSmartPtr<NDictionary> producedContract(const std::vector<std::string>& files, const std::string& folder = "")
{
    auto proposal = NMutableArray::array();
    for (const auto& file : files)
        proposal->addObject(str(file));
    if (!folder.empty()) {
        auto entry = NMutableDictionary::dictionary();
        entry->setObject(str(folder), NSTR("path"));
        entry->setObject(NNumber::trueNumber(), NSTR("is_dir"));
        proposal->addObject(entry);
    }
    auto data = ZVClipboard::fileContractDataForPaths(proposal, nullptr);
    // Parsing the serialised data gives the tests a read-back copy, not the objects the producer
    // built.
    return data ? NPropertyList::read(data).as<NDictionary>() : nullptr;
}

} // namespace

TEST(ZVFileSendContractTest, ServesBlocksAndReopensAfterTheEnd)
{
    TempDirectory folder;
    writeTextFile(folder.path("ten.txt"), "0123456789");
    auto contract = producedContract({ folder.path("ten.txt") });
    ASSERT_NE(contract, nullptr);
    auto sender = ZVFileSendContract::create();
    EXPECT_EQ(sender->contractId(), -1);
    sender->setContractId(4);
    EXPECT_EQ(sender->contractId(), 4);
    sender->setContract(contract);
    // The length may exceed the file: 1048576 bytes are asked for and the ten that exist come
    // back.
    EXPECT_EQ(raw(sender->readBlock(0, 0, 1048576)), "0123456789");
    EXPECT_EQ(raw(sender->readBlock(0, 3, 4)), "3456");
    // At the end: an empty block, the file closed; a later request opens it again.
    EXPECT_EQ(raw(sender->readBlock(0, 10, 5)), "");
    // The new text has 12 bytes, so the next request at offset 10 for 5 bytes gets the last two,
    // "!!", where the old ten-byte file had nothing left.
    writeTextFile(folder.path("ten.txt"), "changed!!!!!");
    EXPECT_EQ(raw(sender->readBlock(0, 10, 5)), "!!");
    // Offset 50 is far past the 12 bytes, yet the answer is an empty block. Null is how a refused
    // request is answered, so the two stay distinct.
    EXPECT_EQ(raw(sender->readBlock(0, 50, 5)), "");
    EXPECT_EQ(sender->contract(), nullptr);
    // The receiving calls answer -7 on a sending contract, while close() still succeeds with 0.
    EXPECT_EQ(sender->receiveBlock(0, 0, 0, nullptr), -7);
    EXPECT_EQ(sender->prepareDownload(), -7);
    EXPECT_EQ(sender->close(), 0);
    EXPECT_EQ(ZVFileContract::create(), nullptr);
    EXPECT_EQ(ZVFileContractRunner::create(), nullptr);
    EXPECT_NE(queryInterfaceAs<ZVFileContract>(sender.get()), nullptr);
}

TEST(ZVFileSendContractTest, RefusesWhatCannotBeServed)
{
    TempDirectory folder;
    writeTextFile(folder.path("x.txt"), "xx");
    ::mkdir(folder.path("d").c_str(), 0700);
    auto contract = producedContract({ folder.path("x.txt") }, folder.path("d"));
    ASSERT_NE(contract, nullptr);
    auto sender = ZVFileSendContract::create();
    EXPECT_EQ(sender->readBlock(0, 0, 1), nullptr) << "no contract";
    sender->setContract(contract);
    // Each row breaks a single condition of a request that would otherwise be served. The contract
    // lists two entries, so 2 is the first index past the end, and 1048577 is one byte above the
    // largest length accepted.
    const struct {
        const char* what;
        int64_t index, offset, length;
    } cases[] = {
        { "index past the list", 2, 0, 1 },
        { "negative index", -1, 0, 1 },
        { "a folder", 1, 0, 1 },
        { "length past the largest block", 0, 0, 1048577 },
        { "64-bit length", 0, 0, INT64_MAX },
        { "negative offset", 0, -1, 1 },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(sender->readBlock(entry.index, entry.offset, entry.length), nullptr) << entry.what;
    // The same sender still answers a valid request after all the refusals, here at exactly the
    // largest length.
    EXPECT_EQ(raw(sender->readBlock(0, 0, 1048576)), "xx");
}

TEST(ZVFileSendContractTest, ServesOnlyContractsItsIndexersProduced)
{
    TempDirectory folder;
    writeTextFile(folder.path("mine.txt"), "mine");
    writeTextFile(folder.path("secret"), "secret");
    auto produced = producedContract({ folder.path("mine.txt") });
    ASSERT_NE(produced, nullptr);

    // The size is 6, the length of "secret", so a refusal can't be put down to a size that
    // disagrees with the file.
    auto entry = [](const std::string& path) {
        auto item = NMutableDictionary::dictionary();
        item->setObject(str(path), NSTR("path"));
        item->setObject(NNumber::numberWithInt(6), NSTR("size"));
        return item;
    };
    auto foreign = [&](const std::string& root, const std::string& path) {
        auto contract = NMutableDictionary::dictionary();
        contract->setObject(str(root), NSTR("native_root"));
        contract->setObject(NArray::arrayWithObject(entry(path)), NSTR("paths"));
        return contract;
    };
    // The first row joins the root "/" with a path whose leading slash substr(1) cuts off. The
    // second copies the produced form, a folder as root and a path starting with a slash. Null in
    // the third selects the altered contract built below.
    const struct {
        const char* what;
        NSmartPtr<NMutableDictionary> contract;
    } hostile[] = {
        { "a peer's contract", foreign("/", folder.path("secret").substr(1)) },
        { "a peer's contract with the shape of ours", foreign(folder.path(), "/secret") },
        { "ours with a path changed", nullptr },
    };
    // All entries of the genuine contract are copied before the list is replaced, so native_root
    // stays genuine and the paths alone give the change away.
    auto changed = NMutableDictionary::dictionary();
    changed->addEntriesFromDictionary(produced);
    changed->setObject(NArray::arrayWithObject(entry("/secret")), NSTR("paths"));
    for (const auto& entryCase : hostile) {
        auto sender = ZVFileSendContract::create();
        sender->setContract(entryCase.contract ? entryCase.contract.get() : changed.get());
        EXPECT_EQ(sender->readBlock(0, 0, 100), nullptr) << entryCase.what;
    }
    // Ours, read back from its property list, is served until the contract that served it closes.
    auto sender = ZVFileSendContract::create();
    sender->setContract(produced);
    EXPECT_EQ(raw(sender->readBlock(0, 0, 100)), "mine");
    sender->close();
    // A new sender with the identical dictionary is refused, so the record of produced contracts
    // is shared between senders and ends with the close() above.
    auto later = ZVFileSendContract::create();
    later->setContract(produced);
    EXPECT_EQ(later->readBlock(0, 0, 100), nullptr);
}

TEST(ZVFileSendContractTest, NeverOpensPathsThatLeaveTheFolder)
{
    TempDirectory folder;
    ::mkdir(folder.path("in").c_str(), 0700);
    writeTextFile(folder.path("in/a"), "a");
    // This file lies beside the contract's root "in", so "/../outside" would reach a real file.
    // Null then can't come from a missing target.
    writeTextFile(folder.path("outside"), "outside");
    auto contract = producedContract({ folder.path("in/a") });
    ASSERT_NE(contract, nullptr);
    // The same digest check passes for a contract we produced; the components are checked besides it.
    for (const char* path : { "/../outside", "/./a", "//a", "", "/a/" }) {
        auto hostile = NMutableDictionary::dictionary();
        hostile->addEntriesFromDictionary(contract);
        auto item = NMutableDictionary::dictionary();
        item->setObject(str(path), NSTR("path"));
        hostile->setObject(NArray::arrayWithObject(item), NSTR("paths"));
        auto data = NPropertyListWriter::binaryData(hostile);
        // Noting the serialised bytes registers the altered contract as produced. Without this
        // step the digest check would already refuse it, and the path components would go
        // untested.
        ZVProducedContracts::note(data);
        auto sender = ZVFileSendContract::create();
        sender->setContract(hostile);
        EXPECT_EQ(sender->readBlock(0, 0, 100), nullptr) << path;
    }
}
