// Every FILE message through the Python model of the channel's layouts, both ways: what a message class
// writes reads back in the model, the model writes the same bytes from what it read, and the class reads
// those bytes back to the same message. The listing reply, which the client only reads, comes from the
// model.
#include <gtest/gtest.h>
#include <string>

#include "tests/zvp/ZVPModelSupport.h"
#include "zvp/files/ZVPFileMessages.h"

namespace {

using zvptest::Bytes;
using zvptest::hex;
using zvptest::unhex;

Bytes encoded(ZVPFileMessage* message)
{
    NWriteByteBuffer writer;
    EXPECT_EQ(message->encodeMessage(&writer), 0);
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

std::vector<std::string> model(const std::vector<std::string>& lines)
{
    return zvptest::runChannelModel("tests/zvp/zvp_file_model.py", lines);
}

// Decodes a whole message (type, id, body) into the class of its type.
std::unique_ptr<ZVPFileMessage> decoded(const Bytes& bytes, int32_t* result)
{
    auto message = ZVPFileMessageForType(bytes.at(0));
    NReadByteBuffer reader { bytes.data(), bytes.size(), 1 };
    int64_t id = 0;
    *result = reader.readVarint(&id);
    if (message && *result == 0) {
        message->m_id = static_cast<uint64_t>(id);
        *result = message->decode(&reader);
    }
    return message;
}

std::vector<std::unique_ptr<ZVPFileMessage>> messages()
{
    static const uint8_t payload[] = { 0, 1, 2, 0xfe, 0xff };
    std::vector<std::unique_ptr<ZVPFileMessage>> all;
    auto add = [&](auto message, uint64_t id) {
        message->m_id = id;
        all.push_back(std::move(message));
    };
    add(std::make_unique<ZVPFileMessageClientCaps>(), 0);
    auto caps = std::make_unique<ZVPFileMessageServerCaps>();
    caps->m_version = 2;
    caps->m_codes = { 1, 5, 200 };
    caps->m_limit = 65535;
    add(std::move(caps), 0);
    auto status = std::make_unique<ZVPFileMessageStatus>();
    status->m_status = -9;
    status->m_text2 = NSTR("No such file");
    add(std::move(status), 300);
    auto open = std::make_unique<ZVPFileMessageOpen>();
    open->m_disposition = 4;
    open->m_access = 2;
    open->m_path = NString::stringWithUTF8String("/dir/caf\xc3\xa9 1.txt");
    add(std::move(open), 1);
    auto openReply = std::make_unique<ZVPFileMessageOpenReply>();
    openReply->m_status = uint32_t(-8);
    openReply->m_handle = 0xdeadbeef;
    openReply->m_size = 1ull << 40;
    add(std::move(openReply), 1);
    auto read = std::make_unique<ZVPFileMessageRead>();
    read->m_handle = 3;
    read->m_offset = 262144;
    read->m_length = 65536;
    add(std::move(read), 1ull << 33);
    auto readReply = std::make_unique<ZVPFileMessageReadReply>();
    readReply->m_bytes = payload;
    readReply->m_length = sizeof payload;
    add(std::move(readReply), 7);
    auto write = std::make_unique<ZVPFileMessageWrite>();
    write->m_handle = 3;
    write->m_offset = 9;
    add(std::move(write), 8);
    auto writeReply = std::make_unique<ZVPFileMessageWriteReply>();
    writeReply->m_written = 5;
    add(std::move(writeReply), 8);
    auto close = std::make_unique<ZVPFileMessageClose>();
    close->m_handle = 3;
    add(std::move(close), 9);
    auto icon = std::make_unique<ZVPFileMessageGetIcon>();
    icon->m_path = NSTR("/a");
    add(std::move(icon), 10);
    auto iconReply = std::make_unique<ZVPFileMessageGetIconReply>();
    iconReply->m_flags = 3;
    iconReply->m_iconId = 12;
    iconReply->m_image = payload;
    iconReply->m_imageLength = sizeof payload;
    add(std::move(iconReply), 10);
    auto onlyId = std::make_unique<ZVPFileMessageGetIconReply>();
    onlyId->m_flags = 1;
    onlyId->m_iconId = 4;
    add(std::move(onlyId), 11);
    auto openDir = std::make_unique<ZVPFileMessageOpenDir>();
    openDir->m_path = NSTR("/");
    add(std::move(openDir), 12);
    auto readDir = std::make_unique<ZVPFileMessageReadDir>();
    readDir->m_handle = 2;
    readDir->m_count = 1000;
    add(std::move(readDir), 13);
    auto closeDir = std::make_unique<ZVPFileMessageCloseDir>();
    closeDir->m_handle = 2;
    add(std::move(closeDir), 14);
    auto createDir = std::make_unique<ZVPFileMessageCreateDir>();
    createDir->m_path = NSTR("/a/b");
    createDir->m_createIntermediates = true;
    add(std::move(createDir), 15);
    auto remove = std::make_unique<ZVPFileMessageDelete>();
    remove->m_path = NSTR("/a");
    add(std::move(remove), 16);
    auto move = std::make_unique<ZVPFileMessageMove>();
    move->m_source = NSTR("/a");
    move->m_destination = NSTR("/b");
    add(std::move(move), 17);
    auto stats = std::make_unique<ZVPFileMessagePathStats>();
    stats->m_path = NSTR("/t");
    add(std::move(stats), 18);
    auto statsReply = std::make_unique<ZVPFileMessagePathStatsReply>();
    statsReply->m_stats = { 3, 2, 1, 35 };
    add(std::move(statsReply), 18);
    add(std::make_unique<ZVPFileMessageShares>(), 5);
    auto sharesReply = std::make_unique<ZVPFileMessageSharesReply>();
    sharesReply->m_shares.push_back(nMake<ZVPFileClientShare>(NSTR("/"), NSTR("/srv"), NSTR("Root"), 19u));
    sharesReply->m_shares.push_back(nMake<ZVPFileClientShare>(NSTR("/h"), NSTR("C:\\h"), NSTR("Home"), 16u));
    add(std::move(sharesReply), 5);
    return all;
}

TEST(FileModel, EveryMessageBothWays)
{
    std::vector<Bytes> bytes;
    std::vector<std::string> lines;
    for (const auto& message : messages()) {
        bytes.push_back(encoded(message.get()));
        lines.push_back("decode " + hex(bytes.back()));
    }
    const std::vector<std::string> readings = model(lines);
    ASSERT_EQ(readings.size(), bytes.size());
    std::vector<std::string> encodes;
    for (const std::string& reading : readings) {
        ASSERT_NE(reading.rfind("error", 0), 0u) << reading;
        encodes.push_back("encode " + reading);
    }
    const std::vector<std::string> written = model(encodes);
    ASSERT_EQ(written.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        SCOPED_TRACE(readings[i]);
        // The decoded message refers to these bytes in place.
        const Bytes fromModel = unhex(written[i]);
        EXPECT_EQ(fromModel, bytes[i]);
        int32_t result = -1;
        auto back = decoded(fromModel, &result);
        ASSERT_TRUE(back);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(encoded(back.get()), bytes[i]);
    }
    // What the model read, for a few of them.
    EXPECT_EQ(readings[1], R"(2 0 {"codes": [1, 5, 200], "limit": 65535, "version": 2})");
    EXPECT_EQ(readings[2], R"(3 300 {"status": -9, "text1": null, "text2": "No such file"})");
    EXPECT_EQ(readings[3], R"(10 1 {"access": 2, "disposition": 4, "path": "/dir/caf\u00e9 1.txt"})");
}

TEST(FileModel, ListingsAndFailuresFromTheModel)
{
    const std::vector<std::string> answers = model({
        R"(encode 33 4 {"status": 0, "entries": [{"kind": 3, "name": "l", "hidden": true, "size": 7, "link": 1, "created": 100, "modified": 200}, {"kind": 1, "name": "d", "padding": "0909"}]})",
        R"(encode 33 4 {"status": 4294967294})",
        R"(encode 2 0 {"version": 1, "codes": [3]})",
        "decode 0b00000000000100000001",
        "decode 0b",
    });
    ASSERT_EQ(answers.size(), 5u);
    int32_t result = -1;
    const Bytes listingBytes = unhex(answers[0]);
    auto listing = decoded(listingBytes, &result);
    ASSERT_EQ(result, 0);
    auto* reply = static_cast<ZVPFileMessageReadDirReply*>(listing.get());
    ASSERT_EQ(reply->m_entries.size(), 2u);
    EXPECT_EQ(reply->m_entries[0]->description()->stdString().substr(0, 41), "<FileDirEntry: type 0x03, size 7, [l], c:");
    EXPECT_TRUE(reply->m_entries[0]->hidden());
    EXPECT_EQ(reply->m_entries[0]->linkTargetKind(), 1);
    EXPECT_EQ(reply->m_entries[0]->modificationDate()->timeIntervalSince1970(), 200);
    EXPECT_EQ(reply->m_entries[1]->size(), -1);
    auto empty = decoded(unhex(answers[1]), &result);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(static_cast<ZVPFileMessageReadDirReply*>(empty.get())->m_entries.empty());
    auto caps = decoded(unhex(answers[2]), &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(static_cast<ZVPFileMessageServerCaps*>(caps.get())->m_limit, 0);
    // An open reply whose size is the uvarint -1, and a message cut after its type: both sides agree.
    EXPECT_EQ(answers[3], "error -4");
    (void)decoded(unhex("0b00000000000100000001"), &result);
    EXPECT_EQ(result, -4);
    EXPECT_EQ(answers[4], "error -10");
}

} // namespace
