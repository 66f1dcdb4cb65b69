// zvtool audio: the sound server's devices and events, playback and capture through the registered output and
// input, the output logic on the virtual clock, and the PCM converter over WAV files.
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "ZvTool.h"
#include "media/NAudioIn.h"
#include "media/NPCMConverter.h"
#include "media/linux/NPulseAudioDevices.h"
#include "media/linux/NPulseAudioOut.h"
#include "tests/media/ToolWave.h"

namespace {

using zvtool::Arguments;

using zvtool::readWave;
using zvtool::Wave;
using zvtool::writeWave;

std::string text(const NSmartPtr<NString>& string)
{
    return string ? string->stdString() : std::string("-");
}

NSmartPtr<NAudioDevice> findDevice(const std::string& uid)
{
    auto devices = nMake<NPulseAudioDevices>();
    NSmartPtr<NArray> list = devices->devices();
    for (uint64_t i = 0; list && i < list->count(); ++i) {
        auto* device = queryInterfaceAs<NAudioDevice>(list->rawObjectAtIndex(i));
        if (text(device->uid()) == uid)
            return NSmartPtr<NAudioDevice>(device);
    }
    return nullptr;
}

// "pcm" for integer PCM, "other" for the server's other sample codings (floats).
void printType(const NMediaType* type)
{
    std::printf("%s %d %d %d\n", type->subtype() == kNMediaTypePCM ? "pcm" : "other",
        type->intForKey(kNMediaTypeSampleRate), type->intForKey(kNMediaTypeChannels),
        type->intForKey(kNMediaTypeDepthBits));
}

int audioDevices(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax()))
        return 2;
    auto devices = nMake<NPulseAudioDevices>();
    NSmartPtr<NArray> list = devices->devices();
    if (!list)
        return zvtool::resultError(-1);
    for (uint64_t i = 0; i < list->count(); ++i) {
        auto* device = queryInterfaceAs<NAudioDevice>(list->rawObjectAtIndex(i));
        std::printf("device %s in=%d out=%d %s\n", text(device->uid()).c_str(), device->hasInput() ? 1 : 0,
            device->hasOutput() ? 1 : 0, text(device->name()).c_str());
    }
    NSmartPtr<NAudioDevice> input = devices->defaultInputDevice();
    NSmartPtr<NAudioDevice> output = devices->defaultOutputDevice();
    std::printf("default-input %s\n", input ? text(input->uid()).c_str() : "-");
    std::printf("default-output %s\n", output ? text(output->uid()).c_str() : "-");
    return 0;
}

int audioInputs(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words))
        return 2;
    NSmartPtr<NAudioDevice> device = findDevice(words[0]);
    if (!device)
        return zvtool::resultError(-9);
    NSmartPtr<NArray> types = device->inputTypes();
    if (!types)
        return zvtool::resultError(-1);
    for (uint64_t i = 0; i < types->count(); ++i)
        printType(queryInterfaceAs<NMediaType>(types->rawObjectAtIndex(i)));
    return 0;
}

int audioSetDefault(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 2, 2), &words))
        return 2;
    if (words[0] != "input" && words[0] != "output")
        return zvtool::usageError("input or output: " + words[0]);
    NSmartPtr<NAudioDevice> device = findDevice(words[1]);
    if (!device)
        return zvtool::resultError(-9);
    const int32_t result = words[0] == "input" ? device->setAsDefaultInputDevice() : device->setAsDefaultOutputDevice();
    return result < 0 ? zvtool::resultError(result) : 0;
}

int32_t printEvent(uint32_t device, uint32_t, bool, uint32_t property, void*)
{
    std::printf("event %u %s\n", device, nAudioPropertyName(property));
    std::fflush(stdout);
    return 0;
}

int audioWatch(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({ "--seconds" })))
        return 2;
    double seconds = 0;
    if (!zvtool::doubleOption(arguments, "--seconds", 5, 0, 3600, seconds))
        return 2;
    NSmartPtr<NPulseAudioEvents> events = NPulseAudioEvents::shared();
    if (!events)
        return zvtool::resultError(-1);
    for (uint32_t property : { kNAudioPropertyDeviceList, kNAudioPropertyDefaultDevice }) {
        if (int32_t result = events->addListener(kNAudioDeviceServer, property, printEvent, nullptr); result < 0)
            return zvtool::resultError(result);
    }
    std::printf("watching\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (uint32_t property : { kNAudioPropertyDeviceList, kNAudioPropertyDefaultDevice })
        events->removeListener(kNAudioDeviceServer, property, printEvent, nullptr);
    return 0;
}

int audioPlay(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--device", "--volume", "--pause-at", "--pause-for", "--sine", "--seconds", "--rate",
                                    "--channels", "--buffer" },
        {}, 0, 1);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    Wave wave;
    if (!words.empty()) {
        if (!readWave(words[0], wave))
            return zvtool::usageError("not a PCM WAV file: " + words[0]);
    } else {
        double hz = 0, seconds = 0;
        int64_t rate = 0, channels = 0;
        if (!zvtool::doubleOption(arguments, "--sine", 440, 1, 100000, hz)
            || !zvtool::doubleOption(arguments, "--seconds", 1, 0, 3600, seconds)
            || !zvtool::integerOption(arguments, "--rate", 48000, 1, 1000000, rate)
            || !zvtool::integerOption(arguments, "--channels", 2, 1, 32, channels))
            return 2;
        wave.rate = int32_t(rate);
        wave.channels = int32_t(channels);
        wave.bits = 16;
        const auto frames = uint64_t(seconds * double(rate));
        wave.data.resize(frames * uint64_t(channels) * 2);
        auto* out = reinterpret_cast<int16_t*>(wave.data.data());
        for (uint64_t f = 0; f < frames; ++f) {
            const auto value = int16_t(std::lround(16383.5 * std::sin(2 * M_PI * hz * double(f) / double(rate))));
            for (int64_t c = 0; c < channels; ++c)
                out[f * uint64_t(channels) + uint64_t(c)] = value;
        }
    }
    double volume = -1, pauseAt = -1, pauseFor = 0, buffer = 0;
    if (!zvtool::doubleOption(arguments, "--buffer", 0, 0, 60, buffer)
        || !zvtool::doubleOption(arguments, "--volume", -1, -1, 1, volume)
        || !zvtool::doubleOption(arguments, "--pause-at", -1, -1, 3600, pauseAt)
        || !zvtool::doubleOption(arguments, "--pause-for", 0, 0, 3600, pauseFor))
        return 2;
    NSmartPtr<NObject> object = NClassFactory::shared()->createInstance(kNClassFactoryById, NAudioOut::kClassName, 0);
    auto* out = queryInterfaceAs<NAudioOut>(object.get());
    if (out == nullptr)
        return zvtool::resultError(-1);
    const std::string device = zvtool::option(arguments, "--device");
    if (!device.empty()) {
        NSmartPtr<NAudioDevice> chosen = findDevice(device);
        if (!chosen)
            return zvtool::resultError(-9);
        out->setDevice(chosen);
    }
    if (buffer > 0) {
        if (const int32_t status = out->setBufferDuration(buffer); status < 0)
            return zvtool::resultError(status);
    }
    auto type = NMediaType::createPCMType(wave.channels, wave.rate, wave.bits);
    if (out->setInputType(type) < 0)
        return zvtool::resultError(-1);
    auto* pulse = queryInterfaceAs<NPulseAudioOut>(out);
    std::printf("type pcm %d %d %d buffer %u\n", wave.rate, wave.channels, wave.bits, pulse ? pulse->bufferSize() : 0);
    if (volume >= 0)
        out->setVolume(float(volume));
    out->setState(kNAudioOutPlaying);
    const uint64_t frameBytes = uint64_t(wave.channels * wave.bits / 8);
    const uint64_t block = uint64_t(wave.rate / 50) * frameBytes;
    uint64_t pushed = 0;
    bool paused = false;
    for (uint64_t at = 0; at < wave.data.size(); at += block) {
        if (!paused && pauseAt >= 0 && double(at / frameBytes) >= pauseAt * wave.rate) {
            paused = true;
            out->setState(kNAudioOutPaused);
            std::this_thread::sleep_for(std::chrono::duration<double>(pauseFor));
            out->setState(kNAudioOutPlaying);
        }
        const uint64_t length = std::min<uint64_t>(block, wave.data.size() - at);
        auto sample = NMediaSample::createWithBytes(type, wave.data.data() + at, length, 0, nullptr, 0);
        if (out->pushSample(sample) < 0)
            return zvtool::resultError(-1);
        ++pushed;
    }
    // Until what is queued has been heard.
    const double deadline = NMonotonicSeconds() + 5.0 + 0.5;
    while (out->queuedDuration() > 0 && NMonotonicSeconds() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    out->setState(kNAudioOutStopped);
    std::printf("pushed %" PRIu64 "\n", pushed);
    return 0;
}

struct Recorder {
    void sample(NAudioIn*, NMediaSample* sample)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const uint64_t length = sample->buffer()->length();
        std::printf("sample %" PRIu64 " %" PRIu64 " %.6f\n", ++count, length, sample->time());
        data.append(reinterpret_cast<const char*>(sample->buffer()->bytes()), length);
    }
    std::mutex mutex;
    uint64_t count = 0;
    std::string data;
};

int audioRecord(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--device", "--rate", "--channels", "--bits", "--seconds" }, {}, 1, 1);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    int64_t rate = 0, channels = 0, bits = 0;
    double seconds = 0;
    if (!zvtool::integerOption(arguments, "--rate", 48000, 1, 1000000, rate)
        || !zvtool::integerOption(arguments, "--channels", 1, 1, 32, channels)
        || !zvtool::integerOption(arguments, "--bits", 16, 0, 32, bits)
        || !zvtool::doubleOption(arguments, "--seconds", 1, 0, 3600, seconds))
        return 2;
    NSmartPtr<NAudioIn> in = NAudioIn::create();
    if (!in)
        return zvtool::resultError(-1);
    const std::string device = zvtool::option(arguments, "--device");
    if (!device.empty()) {
        NSmartPtr<NAudioDevice> chosen = findDevice(device);
        if (!chosen)
            return zvtool::resultError(-9);
        in->setDevice(chosen);
    }
    Recorder recorder;
    in->sampleCallbacks.add(&recorder, &Recorder::sample);
    if (in->setOutputType(NMediaType::createPCMType(int32_t(channels), int32_t(rate), int32_t(bits))) < 0)
        return zvtool::resultError(-1);
    if (in->setState(kNAudioInRecording) < 0)
        return zvtool::resultError(-1);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    in->setState(kNAudioInStopped);
    in->sampleCallbacks.removeAll();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    std::fflush(stdout);
    Wave wave { int32_t(rate), int32_t(channels), int32_t(bits), recorder.data };
    return writeWave(words[0], wave) ? 0 : zvtool::resultError(-1);
}

int audioSim(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax()))
        return 2;
    auto clock = nMake<NAudioQueueVirtualClock>();
    // Events of the pushing thread wait until the command that released it has printed its answer, so the
    // transcript does not depend on which thread the scheduler runs first.
    std::mutex printing;
    std::vector<std::string> deferred;
    const std::thread::id commandThread = std::this_thread::get_id();
    clock->setObserver([&](const char* event, int64_t value) {
        std::string text;
        if (std::strcmp(event, "enqueue") == 0)
            text = "enqueue " + std::to_string(value);
        else if (std::strcmp(event, "start") == 0 || std::strcmp(event, "pause") == 0
            || std::strcmp(event, "stop") == 0)
            text = event;
        else
            return;
        if (std::this_thread::get_id() == commandThread) {
            std::printf("%s\n", text.c_str());
            return;
        }
        std::lock_guard<std::mutex> lock(printing);
        deferred.push_back(std::move(text));
    });
    auto printDeferred = [&]() {
        std::lock_guard<std::mutex> lock(printing);
        for (const std::string& text : deferred)
            std::printf("%s\n", text.c_str());
        deferred.clear();
    };
    auto out = nMake<NPulseAudioOut>(clock);
    NSmartPtr<NMediaType> type;
    std::future<int32_t> pending;
    // A blocked push shows its answer once it returned; it is looked at after every command.
    auto settle = [&]() {
        if (!pending.valid())
            return;
        for (;;) {
            if (pending.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
                printDeferred();
                std::printf("push %d\n", pending.get());
                return;
            }
            if (out->waitingPushes() > 0 && out->freeBufferCount() == 0)
                return;
        }
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb))
            continue;
        if (verb == "type") {
            int32_t rate = 0, channels = 0, bits = 0;
            words >> rate >> channels >> bits;
            type = NMediaType::createPCMType(channels, rate, bits);
            std::printf("type %d\n", out->setInputType(type));
        } else if (verb == "state") {
            int32_t state = 0;
            words >> state;
            std::printf("state %d\n", out->setState(state));
        } else if (verb == "volume") {
            float volume = 0;
            words >> volume;
            std::printf("volume %d\n", out->setVolume(volume));
        } else if (verb == "push") {
            uint64_t length = 0;
            words >> length;
            if (pending.valid())
                return zvtool::usageError("a push is still waiting");
            auto sample = NMediaSample::createWithBytes(type, std::string(length, '\0').data(), length, 0, nullptr, 0);
            std::promise<void> started;
            pending = std::async(std::launch::async, [&out, sample]() { return out->pushSample(sample); });
            for (;;) {
                if (pending.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
                    printDeferred();
                    std::printf("push %d\n", pending.get());
                    break;
                }
                if (out->waitingPushes() > 0 && out->freeBufferCount() == 0) {
                    printDeferred();
                    std::printf("blocked\n");
                    break;
                }
            }
        } else if (verb == "tick") {
            double ms = 0;
            words >> ms;
            std::printf("returned %" PRIu64 "\n", clock->tick(ms / 1000.0));
        } else if (verb == "queued") {
            std::printf("queued %.6f\n", out->queuedDuration());
        } else {
            return zvtool::usageError("unknown: " + line);
        }
        settle();
        printDeferred();
        std::fflush(stdout);
    }
    if (pending.valid()) {
        out->setState(kNAudioOutStopped);
        settle();
    }
    printDeferred();
    return 0;
}

int audioConvertTypes(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 3, 3), &words))
        return 2;
    int64_t rate = 0, channels = 0, bits = 0;
    if (!zvtool::parseInteger(words[0], 0, INT32_MAX, rate) || !zvtool::parseInteger(words[1], 0, INT32_MAX, channels)
        || !zvtool::parseInteger(words[2], 0, INT32_MAX, bits))
        return zvtool::usageError("RATE CHANNELS BITS");
    NPCMConverter converter;
    if (converter.setInputType(NMediaType::createPCMType(int32_t(channels), int32_t(rate), int32_t(bits))) < 0)
        return zvtool::resultError(-1);
    NSmartPtr<NMutableArray> types = converter.outputTypes();
    for (uint64_t i = 0; i < types->count(); ++i)
        printType(queryInterfaceAs<NMediaType>(types->rawObjectAtIndex(i)));
    return 0;
}

int audioConvert(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({ "--to", "--block", "--reset-at" }, {}, 2, 2), &words))
        return 2;
    Wave in;
    if (!readWave(words[0], in))
        return zvtool::usageError("not a PCM WAV file: " + words[0]);
    const std::string to = zvtool::option(arguments, "--to");
    int64_t rate = 0, bits = in.bits, block = 0, resetAt = 0;
    const size_t slash = to.find('/');
    if (!zvtool::parseInteger(to.substr(0, slash), 1, INT32_MAX, rate)
        || (slash != std::string::npos && !zvtool::parseInteger(to.substr(slash + 1), 1, 64, bits)))
        return zvtool::usageError("--to RATE[/BITS]: " + to);
    if (!zvtool::integerOption(arguments, "--block", in.rate / 50, 1, INT32_MAX, block)
        || !zvtool::integerOption(arguments, "--reset-at", 0, 0, INT64_MAX, resetAt))
        return 2;
    NPCMConverter converter;
    if (converter.setInputType(NMediaType::createPCMType(in.channels, in.rate, in.bits)) < 0
        || converter.setOutputType(NMediaType::createPCMType(2, int32_t(rate), int32_t(bits))) < 0)
        return zvtool::resultError(-1);
    auto type = NMediaType::createPCMType(in.channels, in.rate, in.bits);
    const uint64_t frameBytes = uint64_t(in.channels * in.bits / 8);
    const uint64_t frames = in.data.size() / frameBytes;
    Wave out { int32_t(rate), 2, int32_t(bits), {} };
    uint64_t number = 0;
    for (uint64_t at = 0; at < frames; at += uint64_t(block)) {
        ++number;
        if (resetAt != 0 && number == uint64_t(resetAt))
            converter.reset();
        const uint64_t count = std::min<uint64_t>(uint64_t(block), frames - at);
        auto sample = NMediaSample::createWithBytes(type, in.data.data() + at * frameBytes, count * frameBytes,
            kNMediaSampleHasTime, nullptr, double(at) / in.rate);
        NSmartPtr<NMediaSample> converted = converter.convert(sample);
        const uint64_t length = converted->buffer()->length();
        out.data.append(reinterpret_cast<const char*>(converted->buffer()->bytes()), length);
        std::printf("block %" PRIu64 " %" PRIu64 " %" PRIu64 " %.6f\n", number, count, length / uint64_t(2 * bits / 8),
            converted->time());
    }
    return writeWave(words[1], out) ? 0 : zvtool::resultError(-1);
}

} // namespace

ZV_TOOL_COMMAND("audio devices", "(each device, then the defaults)", audioDevices);
ZV_TOOL_COMMAND("audio inputs", "UID", audioInputs);
ZV_TOOL_COMMAND("audio set-default", "input|output UID", audioSetDefault);
ZV_TOOL_COMMAND("audio watch", "[--seconds S]", audioWatch);
ZV_TOOL_COMMAND("audio play",
    "[--device UID] [--buffer S] [--volume V] [--pause-at S --pause-for S] (IN.wav | --sine HZ --seconds S --rate R "
    "--channels C)",
    audioPlay);
ZV_TOOL_COMMAND("audio record", "[--device UID] --rate R --channels C --bits B --seconds S OUT.wav", audioRecord);
ZV_TOOL_COMMAND("audio sim", "(stdin: type R C B | state N | volume V | push BYTES | tick MS | queued)", audioSim);
ZV_TOOL_COMMAND("audio convert-types", "RATE CHANNELS BITS", audioConvertTypes);
ZV_TOOL_COMMAND("audio convert", "--to RATE[/BITS] [--block FRAMES] [--reset-at N] IN.wav OUT.wav", audioConvert);

static uint32_t le32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16
        | uint32_t(uint8_t(s[at + 3])) << 24;
}
static uint16_t le16(const std::string& s, size_t at)
{
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

bool zvtool::readWave(const std::string& path, Wave& wave)
{
    std::ifstream file(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0)
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= s.size();) {
        const uint32_t size = le32(s, at + 4);
        const size_t body = at + 8;
        if (size > s.size() - body)
            return false;
        if (s.compare(at, 4, "fmt ") == 0 && size >= 16) {
            const uint16_t tag = le16(s, body);
            if (tag != 1 && tag != 0xFFFE)
                return false;
            wave.channels = le16(s, body + 2);
            wave.rate = int32_t(le32(s, body + 4));
            wave.bits = le16(s, body + 14);
            haveFormat = true;
        } else if (s.compare(at, 4, "data") == 0) {
            wave.data = s.substr(body, size);
            return haveFormat;
        }
        at = body + size + (size & 1);
    }
    return false;
}

bool zvtool::writeWave(const std::string& path, const Wave& wave)
{
    auto put32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char(v >> (8 * i));
    };
    auto put16 = [](std::string& s, uint16_t v) {
        s += char(v);
        s += char(v >> 8);
    };
    std::string s = "RIFF";
    put32(s, uint32_t(36 + wave.data.size()));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, uint16_t(wave.channels));
    put32(s, uint32_t(wave.rate));
    put32(s, uint32_t(wave.rate * wave.channels * wave.bits / 8));
    put16(s, uint16_t(wave.channels * wave.bits / 8));
    put16(s, uint16_t(wave.bits));
    s += "data";
    put32(s, uint32_t(wave.data.size()));
    s += wave.data;
    std::ofstream file(path, std::ios::binary);
    file.write(s.data(), std::streamsize(s.size()));
    return bool(file);
}
