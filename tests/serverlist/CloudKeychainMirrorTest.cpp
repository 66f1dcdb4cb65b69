// The cloud keychain over an in-memory folder: whole-query matching of writes and deletes, records
// that are not encrypted, item files written again after a failed write, passwords; the varint-length
// fields of the foundation that its records are made of.
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"

namespace {

// Up to date at once; writes can be made to fail.
class MemoryFolder final : public NCloudFileStorage {
public:
    uint32_t kind() const override { return 2; }
    bool isEnabled() const override { return true; }
    void enable(bool) override { }
    void setIgnoredNames(const NArray*) override { }
    int32_t setLocalFolder(const NString*) override { return 0; }
    NSmartPtr<NString> localFolder() const override { return nullptr; }
    int32_t writeData(const NData* data, const NString* name) override
    {
        if (failWrites)
            return -1;
        files[name->stdString()] = data->stdString();
        return 0;
    }
    NSmartPtr<NData> readData(const NString* name) override
    {
        auto found = files.find(name->stdString());
        return found == files.end() ? nullptr : NData::dataWithBytes(found->second.data(), found->second.size());
    }
    NSmartPtr<NArray> list(const NString*, int32_t& error) override
    {
        error = 0;
        NSmartPtr<NMutableArray> names = NMutableArray::array();
        for (const auto& [name, data] : files)
            names->addObject(NString::stringWithStdString(name));
        return names;
    }
    int32_t remove(const NString* name) override { return files.erase(name->stdString()) ? 0 : -9; }
    int32_t state() const override { return kStateSynced; }
    void cancelRequests() override { }

    std::map<std::string, std::string> files;
    bool failWrites = false;
    size_t credentials() const
    {
        size_t count = 0;
        for (const auto& [name, data] : files)
            count += name.size() > 12 && name.substr(name.size() - 12) == ".credentials";
        return count;
    }
};

NSmartPtr<NMutableDictionary> item(const char* service, const char* extra = nullptr)
{
    NSmartPtr<NMutableDictionary> query = NMutableDictionary::dictionary();
    query->setObject(kNKeychainGenericPassword, kNKeychainClass);
    query->setObject(NString::stringWithUTF8String(service), kNKeychainService);
    if (extra != nullptr)
        query->setObject(NString::stringWithUTF8String(extra), kNKeychainDescription);
    return query;
}

class CloudKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = nMake<MemoryFolder>();
        keychain = nMake<NKeychainCloud>(nMake<NKeychainMemory>());
        keychain->setFileStorage(folder, NSTR("/"));
        ASSERT_EQ(keychain->setPassword(NSTR("secret"), true), 0);
        ASSERT_EQ(keychain->state(), NKeychainCloud::kStateActive);
        for (const char* service : { "ZevolanA", "ZevolanB" }) {
            NSmartPtr<NMutableDictionary> attributes = item(service);
            attributes->setObject(NData::dataWithBytes(service, 8), kNKeychainData);
            ASSERT_EQ(keychain->setItem(item(service), attributes), 0);
        }
        ASSERT_EQ(keychain->itemCount(), 2);
    }

    NSmartPtr<MemoryFolder> folder;
    NSmartPtr<NKeychainCloud> keychain;
};

TEST_F(CloudKeychainTest, DeletesAndWritesMatchTheWholeQuery)
{
    // The vocabulary would reduce this query to {"class"}: no record may go for it.
    keychain->deleteItems(item("ZevolanA", "a description"));
    EXPECT_EQ(keychain->itemCount(), 2);
    NSmartPtr<NMutableDictionary> classOnly = NMutableDictionary::dictionary();
    classOnly->setObject(kNKeychainGenericPassword, kNKeychainClass);
    classOnly->setObject(NSTR("unknown"), NSTR("path"));
    keychain->deleteItems(classOnly);
    EXPECT_EQ(keychain->itemCount(), 2);
    EXPECT_EQ(folder->credentials(), 2u);
    keychain->deleteItems(item("ZevolanA"));
    EXPECT_EQ(keychain->itemCount(), 1);
    EXPECT_EQ(folder->credentials(), 1u);
    NSmartPtr<NData> secret;
    EXPECT_EQ(keychain->findItemData(item("ZevolanB"), secret), 0);
    EXPECT_EQ(secret->stdString(), "ZevolanB");
}

TEST_F(CloudKeychainTest, UnencryptedRecordsAreNeverAnswered)
{
    NSmartPtr<NMutableDictionary> plain = item("ZevolanPlain");
    plain->setObject(NData::dataWithBytes("plain", 5), kNKeychainData);
    folder->files["AAAAAAAA-0000-0000-0000-000000000000.credentials"] = NPropertyListWriter::binaryData(plain)->stdString();
    ASSERT_EQ(keychain->setPassword(NSTR("secret"), false), 0);
    EXPECT_EQ(keychain->itemCount(), 3);
    NSmartPtr<NData> secret;
    NSmartPtr<NDictionary> attributes;
    EXPECT_NE(keychain->findItemData(item("ZevolanPlain"), secret), 0);
    EXPECT_NE(keychain->findItemAttributes(item("ZevolanPlain"), attributes), 0);
}

TEST_F(CloudKeychainTest, AFailedItemWriteIsWrittenAtTheNextStart)
{
    folder->failWrites = true;
    NSmartPtr<NMutableDictionary> attributes = item("ZevolanC");
    attributes->setObject(NData::dataWithBytes("c", 1), kNKeychainData);
    keychain->setItem(item("ZevolanC"), attributes);
    EXPECT_EQ(folder->credentials(), 2u);
    EXPECT_EQ(keychain->itemCount(), 3);
    folder->failWrites = false;
    ASSERT_EQ(keychain->setPassword(NSTR("secret"), false), 0);
    EXPECT_EQ(folder->credentials(), 3u);
    EXPECT_EQ(keychain->itemCount(), 3);
}

TEST_F(CloudKeychainTest, PasswordsAndDeleteAll)
{
    EXPECT_TRUE(keychain->checkPassword(NSTR("secret")));
    EXPECT_FALSE(keychain->checkPassword(NSTR("Secret")));
    EXPECT_FALSE(keychain->checkPassword(nullptr));
    EXPECT_EQ(keychain->changePassword(NSTR("other")), 0);
    EXPECT_EQ(keychain->setPassword(NSTR("secret"), false), -16);
    EXPECT_EQ(keychain->state(), NKeychainCloud::kStateWrongPassword);
    EXPECT_EQ(keychain->changePassword(NSTR("x")), -1); // no keychain key held
    EXPECT_EQ(keychain->setPassword(NSTR("other"), false), 0);
    EXPECT_EQ(keychain->deleteAll(), 0);
    EXPECT_TRUE(folder->files.empty());
    EXPECT_FALSE(keychain->hasPassword());
    EXPECT_EQ(keychain->state(), NKeychainCloud::kStateNotSetUp);
    EXPECT_EQ(keychain->itemCount(), -1);
}

TEST_F(CloudKeychainTest, ChangesInTheCloudReachTheLocalKeychain)
{
    // Another device's record, copied from one of ours under another service.
    std::string name;
    for (const auto& [file, data] : folder->files)
        name = file.size() > 12 && file.substr(file.size() - 12) == ".credentials" ? file : name;
    NSmartPtr<NMutableDictionary> record
        = NPropertyList::read(NData::dataWithBytes(folder->files[name].data(), folder->files[name].size()))
              ->mutableCopy()
              .as<NMutableDictionary>();
    ASSERT_NE(record, nullptr);
    record->setObject(NSTR("ZevolanRemote"), kNKeychainService);
    const std::string remote = "BBBBBBBB-0000-0000-0000-000000000000.credentials";
    folder->files[remote] = NPropertyListWriter::binaryData(record)->stdString();
    size_t changes = 0;
    struct Counter final : NObject {
        size_t* count;
        void changed(NKeychainCloud*, NArray* items) { *count += items->count(); }
    };
    NSmartPtr<Counter> counter = nMake<Counter>();
    counter->count = &changes;
    keychain->itemsChanged.add(counter.get(), &Counter::changed);
    folder->fileAdded.invokeAll(folder, NString::stringWithStdString(remote));
    EXPECT_EQ(changes, 1u);
    NKeychain* local = keychain->baseKeychain();
    ASSERT_NE(local->dataForService(NSTR("ZevolanRemote")), nullptr);
    EXPECT_EQ(local->dataForService(NSTR("ZevolanRemote"))->length(), 8u);

    folder->files.erase(remote);
    folder->fileRemoved.invokeAll(folder, NString::stringWithStdString(remote));
    EXPECT_EQ(changes, 2u);
    EXPECT_EQ(local->dataForService(NSTR("ZevolanRemote")), nullptr);
    keychain->itemsChanged.removeTarget(counter.get());

    // The key record removed elsewhere: back to no key record, the local items stay.
    folder->files.erase("info.keychain");
    folder->fileRemoved.invokeAll(folder, NSTR("info.keychain"));
    EXPECT_EQ(keychain->state(), NKeychainCloud::kStateNotSetUp);
    EXPECT_EQ(keychain->itemCount(), -1);
    EXPECT_NE(local->dataForService(NSTR("ZevolanA")), nullptr);
}

TEST(ByteBufferData, LengthPrefixedFields)
{
    NSmartPtr<NWriteByteBuffer> writer = nMake<NWriteByteBuffer>();
    writer->writeData(nullptr);
    writer->writeData(NData::dataWithBytes("abc", 3));
    ASSERT_EQ(writer->length(), 5u);
    EXPECT_EQ(writer->bytes()[0], 0x00);
    EXPECT_EQ(writer->bytes()[1], 0x06);
    NReadByteBuffer reader { writer->bytes(), writer->length(), 0 };
    NSmartPtr<NData> out = NData::dataWithBytes("kept", 4);
    EXPECT_EQ(reader.readData(out), 0);
    EXPECT_EQ(out->stdString(), "kept"); // a zero length leaves the output as it was
    EXPECT_EQ(reader.readData(out), 0);
    EXPECT_EQ(out->stdString(), "abc");
    EXPECT_EQ(reader.position, 5u);
    const uint8_t past[] = { 0x08, 'a', 'b', 'c' };
    NReadByteBuffer short_ { past, sizeof past, 0 };
    EXPECT_EQ(short_.readData(out), -10);
    EXPECT_EQ(short_.position, 0u);
    NReadByteBuffer empty { past, 0, 0 };
    EXPECT_EQ(empty.readData(out), -10);
}

} // namespace
