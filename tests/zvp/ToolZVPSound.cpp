// zvtool zvp sound: the SOUND channel client over CONN, or on the SOUND channel of a recording played back,
// into the sound server's output or a WAV file. Prints the accepted formats, the decoder of each new pipe, the
// failures, and once a second the timing figures.
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/NFileOutputStream.h"
#include "ToolZVPConnection.h"
#include "ZvTool.h"
#include "media/NWavAudioOut.h"
#include "zvp/channels/ZVPSoundClientImpl.h"
#include "zvp/wire/ZVPRecording.h"

namespace {

using zvtool::Arguments;
using zvtool::printToolLine;

std::string formatName(const NMediaType* type)
{
    const char* name = NMediaType::subtypeNameText(type->subtype());
    std::string text = std::string(name != nullptr ? name : std::to_string(type->subtype()).c_str()) + ":"
        + std::to_string(type->intForKey(kNMediaTypeSampleRate)) + "x"
        + std::to_string(type->intForKey(kNMediaTypeChannels));
    if (type->subtype() == kNMediaTypePCM)
        text.append("x").append(std::to_string(type->intForKey(kNMediaTypeDepthBits)));
    return text;
}

std::string formatList(const NArray* formats)
{
    std::string text;
    for (uint64_t i = 0; formats != nullptr && i < formats->count(); ++i) {
        if (auto* type = queryInterfaceAs<NMediaType>(formats->rawObjectAtIndex(i)))
            text.append(text.empty() ? "" : ",").append(formatName(type));
    }
    return text.empty() ? "-" : text;
}

// Remote text on one line: "-" for none.
std::string lineText(const NString* text)
{
    return text == nullptr ? "-" : zvtool::lineText(text->stdString());
}

class SoundEvents final : public NObject, public MZVPTransportCallback {
    N_CLASS_NAME(SoundEvents)
public:
    N_QUERY_INTERFACE(NObject, MZVPTransportCallback)
    void onFailed(ZVPSoundClient*, int32_t code, NString* text)
    {
        printToolLine("failed " + std::to_string(code) + " " + lineText(text));
        std::lock_guard lock(mutex);
        closed = closed || code == kNResultEOF;
        changed.notify_all();
    }
    // A recording played back: the client takes the first SOUND channel.
    void onOpen(int64_t channel, NData* name)
    {
        if (name == nullptr || name->length() != 5 || std::memcmp(name->bytes(), "SOUND", 5) != 0 || attached)
            return;
        attached = true;
        (void)client->startRecorded(source, channel);
    }
    void onEnd()
    {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
    int32_t onData(int64_t, const uint8_t*, uint64_t) override { return 0; }

    ZVPSoundClientImpl* client = nullptr;
    ZVPTransportSrc* source = nullptr;
    bool attached = false;
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

int zvpSound(const Arguments& arguments)
{
    std::vector<std::string> options = zvtool::ZVPToolConnection::options();
    for (const char* own : { "--record", "--speed", "--volume", "--out", "--seconds", "--playback" })
        options.push_back(own);
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax(options)))
        return 2;
    double seconds = 5, volume = -1;
    if (!zvtool::doubleOption(arguments, "--seconds", 5, 0, 86400, seconds)
        || !zvtool::doubleOption(arguments, "--volume", -1, 0, 1, volume))
        return 2;
    int64_t numerator = 1, denominator = 1;
    const std::vector<std::string> speed = zvtool::splitText(zvtool::option(arguments, "--speed", "1/1"), '/');
    if (speed.size() != 2 || !zvtool::parseInteger(speed[0], 0, 1000, numerator)
        || !zvtool::parseInteger(speed[1], 1, 1000, denominator))
        return zvtool::usageError("--speed is N/D");
    const std::string out = zvtool::option(arguments, "--out", "pulse");
    if (out != "pulse" && out.rfind("wav:", 0) != 0)
        return zvtool::usageError("--out is pulse or wav:FILE");
    const std::string playback = zvtool::option(arguments, "--playback");
    const std::string recordPath = zvtool::option(arguments, "--record");

    auto client = nMake<ZVPSoundClientImpl>();
    auto events = nMake<SoundEvents>();
    events->client = client.get();
    client->failed.add(events.get(), &SoundEvents::onFailed);
    if (out != "pulse") {
        const std::string path = out.substr(4);
        client->setOutputFactory([path]() -> NSmartPtr<NAudioOut> { return nMake<NWavAudioOut>(path); });
    }
    client->setPipeObserver([](NString* name) { printToolLine("decoder " + lineText(name)); });
    client->setRate(numerator, denominator);
    if (volume >= 0)
        client->setVolume(volume);

    NSmartPtr<zvtool::ZVPToolConnection> connection;
    NSmartPtr<ZVPTransportSrc> recorded;
    NSmartPtr<ZVPRecording> recording;
    std::thread player;
    if (!playback.empty()) {
        auto input = NFileInputStream::inputStreamWithPath(NString::stringWithUTF8String(playback.c_str()));
        if (!input)
            return zvtool::resultError(kNResultFileNoSuchFile);
        recorded = nMake<ZVPTransportSrc>(nullptr);
        events->source = recorded.get();
        int32_t version[3] = {};
        NSmartPtr<NDictionary> information;
        if (int32_t result = recorded->openPlayback(input.get(), version, &information); result < 0)
            return zvtool::resultError(result);
        recorded->withEvents([&](ZVPTransportSrc::Events& e) {
            e.recordedChannelOpen.add(events.get(), &SoundEvents::onOpen);
            e.recordedEnd.add(events.get(), &SoundEvents::onEnd);
        });
        player = std::thread([&] {
            while (!recorded->isRecordingEnded() && recorded->readOnce(0.5) == 0) { }
            events->onEnd();
        });
    } else {
        connection = nMake<zvtool::ZVPToolConnection>();
        if (int status = zvtool::openStarted(connection.get(), arguments); status != 0)
            return status;
        if (!recordPath.empty()) {
            auto file = NFileOutputStream::outputStreamWithPath(NString::stringWithUTF8String(recordPath.c_str()));
            if (!file)
                return zvtool::resultError(kNResultFileIOError);
            recording = nMake<ZVPRecording>(file.get());
            (void)recording->writeHeader(1, 4, 0);
        }
        if (int32_t result = client->startLive(connection->source.get(), connection->destination.get(), recording);
            result < 0)
            return zvtool::resultError(result);
    }

    // Until --seconds, the close or the end of the playback: the formats when they change, the timing each second.
    const double started = NMonotonicSeconds();
    double nextTiming = started + 1;
    // The server's list is replaced at each ServerFormats: the accepted formats are shown after each.
    NArray* shownFormats = client->serverFormats().get();
    {
        std::unique_lock lock(events->mutex);
        while (!events->closed && NMonotonicSeconds() - started < seconds) {
            lock.unlock();
            if (NSmartPtr<NArray> server = client->serverFormats(); server.get() != shownFormats) {
                shownFormats = server.get();
                printToolLine("formats " + formatList(client->acceptedFormats()));
            }
            if (NMonotonicSeconds() >= nextTiming) {
                nextTiming += 1;
                int64_t delay = 0, buffered = 0;
                client->timingInfo(&delay, &buffered);
                char line[96];
                std::snprintf(line, sizeof line, "timing %" PRId64 " %" PRId64 " jitter %.3f", delay / 1000,
                    buffered / 1000, client->jitter());
                printToolLine(line);
            }
            if (connection && connection->isClosed())
                break;
            lock.lock();
            events->changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return events->closed; });
        }
    }
    client->stop();
    client->failed.removeTarget(events.get());
    if (connection)
        connection->close();
    if (recorded) {
        recorded->cancel();
        if (player.joinable())
            player.join();
    }
    if (recording)
        (void)recording->finish(nullptr);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("zvp sound",
    "CONN [--record FILE] [--speed N/D] [--volume V] [--out pulse|wav:FILE] [--seconds S], or --playback FILE "
    "[--out ...]; CONN is (--bare HOST:PORT | --host H --port P [--auth N] [--user U] [--password W]) [--timeout S]",
    zvpSound);
