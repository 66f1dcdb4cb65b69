// The pieces of the cloud folder that need no server: the state file, listed entries, content hashes,
// remote paths, reply decoding and the slow-down delays.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "serverlist/storage/NCloudFileStorageDropbox.h"
#include "serverlist/storage/NCloudStorageGatewaySession.h"

namespace {

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

NSmartPtr<NArray> strings(std::initializer_list<const char*> items)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (const char* item : items)
        array->addObject(NString::stringWithUTF8String(item));
    return array;
}

std::vector<std::string> listOf(const NDictionary* root, const char* key)
{
    std::vector<std::string> out;
    NSmartPtr<NArray> array = root->objectForKeyAs<NArray>(NString::stringWithUTF8String(key));
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
        out.push_back(queryInterfaceAs<NString>(array->rawObjectAtIndex(i))->stdString());
    return out;
}

TEST(CloudLocalState, LoadsWhatIsThereAndPutsInFlightPathsFirst)
{
    NSmartPtr<NMutableDictionary> root = NMutableDictionary::dictionary();
    root->setObject(strings({ "a", "b/c" }), NSTR("deleted"));
    root->setObject(NSTR("not an array"), NSTR("modified"));
    NSmartPtr<NDropboxLocalState> state = nMake<NDropboxLocalState>();
    state->modified = { "stale" };
    state->load(NPropertyListWriter::binaryData(root));
    EXPECT_TRUE(state->modified.empty());
    EXPECT_EQ(state->deleted, (std::vector<std::string> { "a", "b/c" }));

    state->deleting = "x";
    state->uploading = "y";
    state->modified = { "m" };
    NSmartPtr<NObject> exported = NPropertyList::read(state->exportData());
    auto* dictionary = queryInterfaceAs<NDictionary>(exported.get());
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(listOf(dictionary, "deleted"), (std::vector<std::string> { "x", "a", "b/c" }));
    EXPECT_EQ(listOf(dictionary, "modified"), (std::vector<std::string> { "y", "m" }));
    // Exporting changes nothing; a reload keeps the in-flight slots.
    EXPECT_EQ(state->deleting, "x");
    state->load(NData::dataWithBytes("garbage", 7));
    EXPECT_TRUE(state->deleted.empty());
    EXPECT_EQ(state->uploading, "y");
}

TEST(CloudLocalState, WritesAndRemovalsCancelEachOther)
{
    NDropboxLocalState state;
    state.recordWrite("a");
    state.recordWrite("a");
    state.recordRemoval("b");
    state.recordRemoval("a");
    EXPECT_TRUE(state.modified.empty());
    EXPECT_EQ(state.deleted, (std::vector<std::string> { "b", "a" }));
    state.recordWrite("b");
    EXPECT_EQ(state.modified, (std::vector<std::string> { "b" }));
    EXPECT_EQ(state.deleted, (std::vector<std::string> { "a" }));
}

TEST(CloudEntry, ReadsTagsStringsAndBothDateForms)
{
    NSmartPtr<NMutableDictionary> raw = NMutableDictionary::dictionary();
    raw->setObject(NSTR("file"), NSTR(".tag"));
    raw->setObject(NNumber::numberWithInt(5), NSTR("rev"));
    raw->setObject(NSTR("Sun, 06 Nov 1994 08:49:37 GMT"), NSTR("client_mtime"));
    raw->setObject(NSTR("1994-11-06T08:49:37Z"), NSTR("modified"));
    NSmartPtr<NCloudDropboxEntry> entry = nMake<NCloudDropboxEntry>(raw);
    EXPECT_FALSE(entry->isFolder());
    EXPECT_FALSE(entry->isDeleted());
    EXPECT_EQ(entry->rev(), nullptr); // not a string
    EXPECT_EQ(entry->contentHash(), nullptr);
    ASSERT_NE(entry->clientMtime(), nullptr);
    ASSERT_NE(entry->modified(), nullptr);
    EXPECT_DOUBLE_EQ(entry->clientMtime()->timeIntervalSince1970(), 784111777.0);
    EXPECT_DOUBLE_EQ(entry->modified()->timeIntervalSince1970(), 784111777.0);
    raw->setObject(NSTR("yesterday"), NSTR("modified"));
    EXPECT_EQ(nMake<NCloudDropboxEntry>(raw)->modified(), nullptr);
    raw->setObject(NSTR("deleted"), NSTR(".tag"));
    EXPECT_TRUE(nMake<NCloudDropboxEntry>(raw)->isDeleted());
    EXPECT_FALSE(nMake<NCloudDropboxEntry>(nullptr)->isFolder());
}

TEST(CloudContentHash, BlocksOfFourMebibytes)
{
    NSmartPtr<NSHA> block = NSHA::createSHA256(), outer = NSHA::createSHA256();
    // No blocks, or a file that cannot be read: the digest of no input at all.
    EXPECT_EQ(NCloudFileStorageDropbox::contentHashOfFile(NSTR("/nonexistent/zv"), block, outer)->stdString(),
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    char pattern[] = "/tmp/zv-hash-XXXXXX";
    const int descriptor = mkstemp(pattern);
    ASSERT_GE(descriptor, 0);
    NSmartPtr<NMutableData> data = NMutableData::dataWithLength(4194305);
    memset(data->mutableBytes(), 'z', data->length());
    ASSERT_EQ(write(descriptor, data->bytes(), data->length()), ssize_t(data->length()));
    const std::string two = NCloudFileStorageDropbox::contentHashOfFile(str(pattern), block, outer)->stdString();
    // The same by hand: the digest of the two block digests.
    NSmartPtr<NMutableData> digests = NMutableData::data();
    digests->appendData(NSHA::sha256OfBytes(data->bytes(), 4194304));
    digests->appendData(NSHA::sha256OfBytes(data->bytes() + 4194304, 1));
    EXPECT_EQ(two, NSHA::sha256OfData(digests)->hexString()->stdString());
    ASSERT_EQ(ftruncate(descriptor, 4194304), 0);
    data->setLength(4194304);
    const std::string one = NCloudFileStorageDropbox::contentHashOfFile(str(pattern), block, outer)->stdString();
    EXPECT_EQ(one, NSHA::sha256OfData(NSHA::sha256OfData(data))->hexString()->stdString());
    close(descriptor);
    unlink(pattern);
}

TEST(CloudRemotePaths, OnlyPathsInsideTheFolder)
{
    struct Case {
        const char* remote;
        bool accepted;
        const char* relative;
    };
    const Case cases[] = {
        { "/Folder/File.txt", true, "Folder/File.txt" },
        { "/a", true, "a" },
        { "/", false, "" },
        { "", false, "" },
        { "/../../x", false, "" },
        { "/a/../b", false, "" },
        { "/./a", false, "" },
        { "/a//b", false, "" },
        { "/a/", false, "" },
        { "/..", false, "" },
    };
    for (const Case& test : cases) {
        std::string relative;
        EXPECT_EQ(NCloudFileStorageDropbox::relativePathOfRemote(str(test.remote), relative), test.accepted)
            << test.remote;
        if (test.accepted) {
            EXPECT_EQ(relative, test.relative);
        }
    }
    std::string relative;
    EXPECT_FALSE(NCloudFileStorageDropbox::relativePathOfRemote(str(std::string("/a\0b", 4)), relative));
}

TEST(CloudMessage, RepliesDecodeByMediaTypeWithoutParameters)
{
    const std::string json = "{\"status\": -5}";
    NSmartPtr<NData> body = NData::dataWithBytes(json.data(), json.size());
    int32_t parse = 1;
    for (const char* type : { "application/json", "application/json; charset=utf-8", "Application/JSON" }) {
        NSmartPtr<NObject> result = NHTTPJSONMessage::decodeBody(body, NString::stringWithUTF8String(type), parse);
        EXPECT_NE(queryInterfaceAs<NDictionary>(result.get()), nullptr) << type;
        EXPECT_EQ(parse, 0);
    }
    NSmartPtr<NObject> text = NHTTPJSONMessage::decodeBody(body, NSTR("text/plain"), parse);
    ASSERT_NE(queryInterfaceAs<NString>(text.get()), nullptr);
    EXPECT_EQ(queryInterfaceAs<NString>(text.get())->stdString(), json);
    EXPECT_EQ(NHTTPJSONMessage::decodeBody(body, nullptr, parse).get(), body.get());
    EXPECT_EQ(NHTTPJSONMessage::decodeBody(NData::dataWithBytes("{", 1), NSTR("application/json"), parse), nullptr);
    EXPECT_LT(parse, 0);
    EXPECT_EQ(NHTTPJSONMessage::decodeBody(body, NSTR("application/x-plist"), parse), nullptr);
    EXPECT_EQ(NHTTPJSONMessage::dropboxStatus(200), 0);
    EXPECT_EQ(NHTTPJSONMessage::dropboxStatus(400), -603);
    EXPECT_EQ(NHTTPJSONMessage::dropboxStatus(401), -604);
    EXPECT_EQ(NHTTPJSONMessage::dropboxStatus(409), -600);
}

TEST(CloudMessage, TheServerFlavourFollowsTheHost)
{
    EXPECT_FALSE(nMake<NHTTPJSONMessage>(NSTR("https://api.dropboxapi.com/2/files/delete"), nullptr, nullptr, 2)->isOwnServer());
    EXPECT_TRUE(nMake<NHTTPJSONMessage>(NSTR("http://127.0.0.1:9/storage/delete"), nullptr, nullptr, 2)->isOwnServer());
}

TEST(CloudThrottle, RetryAfterElseFiveSecondsDoublingToFiveMinutes)
{
    NSmartPtr<NCloudFileStorageDropbox> storage = nMake<NCloudFileStorageDropbox>();
    const double expected[] = { 5, 10, 20, 40, 80, 160, 300, 300 };
    for (double delay : expected)
        EXPECT_EQ(storage->nextBackoffDelay(-1), delay);
    EXPECT_EQ(storage->nextBackoffDelay(7), 7);
    EXPECT_EQ(storage->nextBackoffDelay(100000), 300);
}

TEST(CloudStorage, KindsAndLocalFolderWithoutSync)
{
    NSmartPtr<NCloudFileStorageDropbox> storage = nMake<NCloudFileStorageDropbox>();
    EXPECT_FALSE(storage->setKind(1));
    EXPECT_FALSE(storage->setKind(4));
    EXPECT_TRUE(storage->setKind(2));
    EXPECT_EQ(storage->kind(), 2u);
    char pattern[] = "/tmp/zv-cloud-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    EXPECT_EQ(storage->setLocalFolder(str(root + "/folder")), 0);
    // Disabled: the write lands, nothing is recorded; unsafe names are refused.
    EXPECT_EQ(storage->writeData(NData::dataWithBytes("x", 1), NSTR("sub/a.txt")), 0);
    EXPECT_TRUE(storage->itemExists(NSTR("sub/a.txt")));
    EXPECT_TRUE(storage->localState().modified.empty());
    for (const char* bad : { "../escape", "sub/../../escape", "/abs", ".", "" })
        EXPECT_LT(storage->writeData(NData::dataWithBytes("x", 1), NString::stringWithUTF8String(bad)), 0) << bad;
    EXPECT_LT(storage->remove(NSTR(".")), 0);
    EXPECT_LT(storage->remove(NSTR("missing")), 0);
    EXPECT_EQ(storage->state(), NCloudFileStorage::kStateDisabled);
    // A path that names a file is refused.
    NSmartPtr<NCloudFileStorageDropbox> other = nMake<NCloudFileStorageDropbox>();
    EXPECT_EQ(other->setLocalFolder(str(root + "/folder/sub/a.txt")), -1);
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST(CloudStorage, TheFactoryAnswersTheSynchronisedKinds)
{
    NCloudStorageGatewaySession::registerStorage();
    NCloudStorageGatewaySession::registerStorage(); // once is enough: no second registration
    NSmartPtr<NCloudFileStorage> dropbox = NCloudFileStorage::create(2);
    ASSERT_NE(dropbox, nullptr);
    EXPECT_EQ(dropbox->kind(), 2u);
    EXPECT_NE(queryInterfaceAs<NCloudFileStorageDropbox>(dropbox.get()), nullptr);
    EXPECT_EQ(NCloudFileStorage::create(0)->kind(), 0u);
    EXPECT_EQ(NCloudFileStorage::create(1), nullptr);
}

} // namespace
