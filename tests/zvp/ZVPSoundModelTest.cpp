// Every SOUND message through the Python model of the channel's table, both ways: what the client writes reads
// back in the model with the same members, and what the model writes from those members decodes in the client to
// the same message.
#include <gtest/gtest.h>
#include <string>

#include "tests/zvp/ZVPModelSupport.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPSoundMessages.h"

namespace {

using namespace zvptest;

std::vector<std::string> model(const std::vector<std::string>& lines)
{
    return runChannelModel("tests/zvp/zvp_sound_model.py", lines);
}

NSmartPtr<NArray> formats()
{
    auto list = nMake<NMutableArray>();
    NSmartPtr<NMutableMediaType> opus = NMutableMediaType::createAudioType(kNMediaTypeOpus);
    opus->setInt(kNMediaTypeChannels, 2);
    list->addObject(opus.get());
    list->addObject(NMediaType::createPCMType(2, 44100, 16).get());
    return list;
}

using Case = ModelCase;

std::vector<Case> cases()
{
    std::vector<Case> all;
    all.push_back({ nMake<ZVPSoundMessageClientHello>(), "0 {\"version\": 2}" });
    auto server = nMake<ZVPSoundMessageServerFormats>();
    server->m_value = -3;
    server->m_formats = formats();
    server->m_numbers = { 1, 1ll << 40 };
    all.push_back({ server,
        "1 {\"formats\": [[1, 1106, [[19, 2]]], [1, 1000, [[18, 44100], [19, 2], [20, 16]]]], \"numbers\": [1, "
        "1099511627776], \"value\": -3}" });
    auto client = nMake<ZVPSoundMessageClientFormats>();
    client->m_value = 4000000000u;
    client->m_formats = formats();
    all.push_back({ client,
        "2 {\"formats\": [[1, 1106, [[19, 2]]], [1, 1000, [[18, 44100], [19, 2], [20, 16]]]], \"value\": "
        "4000000000}" });
    all.push_back({ nMake<ZVPSoundMessageClientFormats>(), "2 {\"formats\": [], \"value\": 0}" });
    auto sample = nMake<ZVPSoundMessageSample>();
    sample->m_formatIndex = 1;
    const uint8_t bytes[] = { 0xDE, 0xAD, 0xBE, 0xEF };
    sample->m_sample = NMediaSample::createWithBytes(nullptr, bytes, 4, 0, nullptr, 12.5);
    sample->m_encodingDelay = -7;
    sample->m_text = NString::stringWithUTF8String("opus 1.3");
    all.push_back({ sample,
        "3 {\"delay\": -7, \"index\": 1, \"sample\": {\"flags\": 8, \"payload\": \"deadbeef\", \"time\": 12.5}, "
        "\"text\": \"opus 1.3\"}" });
    auto ack = nMake<ZVPSoundMessageSampleAck>();
    ack->m_time = 0.25;
    ack->m_queued = 123456;
    all.push_back({ ack, "4 {\"queued\": 123456, \"time\": 0.25}" });
    auto training = nMake<ZVPSoundMessageTraining>();
    training->m_id = 1ll << 50;
    training->m_payload = NData::dataWithBytes("\x01\x02", 2);
    all.push_back({ training, "5 {\"id\": 1125899906842624, \"payload\": \"0102\"}" });
    auto bare = nMake<ZVPSoundMessageTraining>();
    bare->m_id = 9;
    all.push_back({ bare, "5 {\"id\": 9}" });
    auto trainingAck = nMake<ZVPSoundMessageTrainingAck>();
    trainingAck->m_id = 7;
    trainingAck->m_received = 1000;
    all.push_back({ trainingAck, "6 {\"id\": 7, \"received\": 1000}" });
    auto error = nMake<ZVPSoundMessageError>();
    error->m_code = -10;
    error->m_text = NString::stringWithUTF8String("audio session fail");
    all.push_back({ error, "7 {\"code\": -10, \"text\": \"audio session fail\"}" });
    return all;
}

TEST(SoundModelTest, EveryMessageReadsTheSameInTheModelAndBack)
{
    if (std::getenv("ZV_SOURCE_DIR") == nullptr)
        GTEST_SKIP() << "ZV_SOURCE_DIR comes from ctest";
    expectModelRoundTrip("tests/zvp/zvp_sound_model.py", cases(), ZVPSoundMessageForType);
    // The model's own rules: a missing required field, an unknown type.
    const std::vector<std::string> failures = model({ "decode 0008", "decode 0012", "decode 0006" });
    EXPECT_EQ(failures, (std::vector<std::string> { "error -9", "error -1", "error -9" }));
}

} // namespace
