// Every CLIPBOARD message through the Python model of the channel's table, both ways: what the client writes reads
// back in the model with the same members, and what the model writes from those members decodes in the client to
// the same message.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NNumber.h"
#include "tests/zvp/ZVPModelSupport.h"
#include "zvp/channels/ZVPClipboardMessages.h"

namespace {

using namespace zvptest;

// Has one entry with data and one without, whose null the model prints as an empty string. The
// record text in cases() lists the same two entries in the same order, with "hi" as the hex 6869,
// so the two must change together.
NSmartPtr<ZVClipboard> clipboard()
{
    auto content = nMake<ZVClipboard>();
    content->setData(NSTR("public.utf8-plain-text"), NData::dataWithBytes("hi", 2).get());
    content->setData(NSTR("public.html"), nullptr);
    return content;
}

// Works for any message type that has both m_sequence and m_clipboard, and gives each message a
// clipboard object of its own.
template <class T> NSmartPtr<T> withClipboard(uint32_t sequence)
{
    auto message = nMake<T>();
    message->m_sequence = sequence;
    message->m_clipboard = clipboard();
    return message;
}

// Pairs each message with its line in the model: the type number, a space, then the members as
// JSON with the keys in alphabetical order.
std::vector<ModelCase> cases()
{
    const std::string record = "\"clipboard\": [[\"public.utf8-plain-text\", \"6869\"], [\"public.html\", \"\"]]";
    std::vector<ModelCase> all;
    auto client = nMake<ZVPClipboardMessageClientCaps>();
    auto caps = NMutableDictionary::dictionary();
    caps->setBool(true, NSTR("fileContract"));
    client->m_caps = caps;
    // The boolean set above appears in the model as the number 1.
    all.push_back({ client, "0 {\"caps\": {\"fileContract\": 1}}" });
    auto server = nMake<ZVPClipboardMessageServerCaps>();
    auto limit = NMutableDictionary::dictionary();
    limit->setInt64(4000000000ll, NSTR("maxSize"));
    server->m_caps = limit;
    all.push_back({ server, "1 {\"caps\": {\"maxSize\": 4000000000}}" });
    all.push_back({ nMake<ZVPClipboardMessageServerCaps>(), "1 {\"caps\": {}}" });
    // 4000000000 lies above the signed 32-bit maximum of 2147483647 but fits in 32 unsigned bits,
    // so a sequence handled as signed would not come back the same.
    auto promises = withClipboard<ZVPClipboardMessagePromises>(4000000000u);
    promises->m_contractId = 7;
    all.push_back({ promises, "2 {" + record + ", \"contract\": 7, \"sequence\": 4000000000}" });
    // Left unset, the message has contract -1 and sequence 0, and its clipboard reads as an empty
    // list.
    all.push_back({ nMake<ZVPClipboardMessagePromises>(), "2 {\"clipboard\": [], \"contract\": -1, \"sequence\": 0}" });
    all.push_back({ withClipboard<ZVPClipboardMessageDataRequest>(3), "3 {" + record + ", \"sequence\": 3}" });
    all.push_back({ withClipboard<ZVPClipboardMessageData>(9), "4 {" + record + ", \"sequence\": 9}" });
    auto status = nMake<ZVPClipboardMessageStatus>();
    status->m_sequence = 9;
    status->m_status = 200;
    all.push_back({ status, "5 {\"sequence\": 9, \"status\": 200}" });
    auto block = nMake<ZVPClipboardMessageFileContractBlock>();
    block->m_tag = -4;
    block->m_contractId = 2;
    block->m_fileId = 3;
    block->m_status = kZVPClipboardBlockOK;
    // This is 3221225472, again past the signed 32-bit range. The long long literal is needed, as
    // the shift would overflow an int.
    block->m_offset = 3ll << 30;
    // The length is given explicitly because the first byte is 0, where a C string would end.
    block->m_data = NData::dataWithBytes("\x00\xff", 2);
    all.push_back({ block,
        "6 {\"contract\": 2, \"data\": \"00ff\", \"file\": 3, \"offset\": 3221225472, \"status\": 0, \"tag\": -4}" });
    auto refused = nMake<ZVPClipboardMessageFileContractBlock>();
    refused->m_status = kZVPClipboardBlockUnknownContract;
    // Without data the key is left out of the line altogether, unlike a clipboard entry, where
    // missing data is an empty string.
    all.push_back({ refused, "6 {\"contract\": 0, \"file\": 0, \"offset\": 0, \"status\": 1, \"tag\": 0}" });
    auto request = nMake<ZVPClipboardMessageFileContractBlockRequest>();
    request->m_tag = 1;
    request->m_contractId = 2;
    request->m_fileId = 3;
    request->m_length = 1048576;
    request->m_offset = 1ll << 40;
    all.push_back(
        { request, "7 {\"contract\": 2, \"file\": 3, \"length\": 1048576, \"offset\": 1099511627776, \"tag\": 1}" });
    auto close = nMake<ZVPClipboardMessageFileContractClose>();
    close->m_contractId = 3;
    all.push_back({ close, "8 {\"contract\": 3}" });
    all.push_back({ nMake<ZVPClipboardMessageFileContractProposalNew>(), "9 {}" });
    all.push_back({ nMake<ZVPClipboardMessageFileContractProposalAccept>(), "10 {}" });
    all.push_back({ nMake<ZVPClipboardMessageFileContractProposalCancel>(), "11 {}" });
    return all;
}

TEST(ClipboardModelTest, EveryMessageReadsTheSameInTheModelAndBack)
{
    if (std::getenv("ZV_SOURCE_DIR") == nullptr)
        GTEST_SKIP() << "ZV_SOURCE_DIR comes from ctest";
    expectModelRoundTrip("tests/zvp/zvp_clipboard_model.py", cases(), ZVPClipboardMessageForType);
    // The model's own rules: capability counts that differ, a missing required field, an unknown type.
    const std::vector<std::string> failures = runChannelModel(
        "tests/zvp/zvp_clipboard_model.py", { "decode 00021806616263", "decode 000a1002", "decode 0018" });
    // The replies come in the order of the requests, so error -9 belongs to the second one.
    EXPECT_EQ(failures, (std::vector<std::string> { "error -1", "error -9", "error -1" }));
}

} // namespace
