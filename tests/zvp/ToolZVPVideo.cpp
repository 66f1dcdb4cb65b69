// zvtool zvp video: the VIDEO channel client over CONN or from a recording, playing the session's part:
// it asks for the video at the display information, answers media types and first frames, and prints
// what the client reports, one line per event. At the end it can write the framebuffer (binary PPM) and
// every picture the video output passed on.
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/NFileOutputStream.h"
#include "ToolZVPConnection.h"
#include "ToolZVPText.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "settings/RFBServerSettings.h"
#include "zvp/channels/ZVPVideoClientImpl.h"
#include "zvp/wire/ZVPRecording.h"

namespace {

using zvtool::Arguments;
using zvtool::printToolLine;

std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string rectText(const NIntRect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + ","
        + std::to_string(r.height);
}

std::string lineText(const NString* text)
{
    if (text == nullptr)
        return "-";
    std::string value = text->stdString();
    for (char& c : value) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            c = '_';
    }
    return value.empty() ? "-" : value;
}

class ToolRenderer final : public NObject, public MZVPRenderer {
    N_CLASS_NAME(ToolRenderer)
public:
    N_QUERY_INTERFACE(NObject, MZVPRenderer)
    NIntRect desktopRect() const override { return {}; }
    void setDesktopRect(int64_t, int64_t, int64_t, int64_t) override { }
    void setDisplayArrangement(bool) override { }
    void refresh() override { }
    void removeLayer(NObject*) override { }
};

class VideoSession final : public NObject {
    N_CLASS_NAME(VideoSession)
public:
    N_QUERY_INTERFACE(NObject)

    void attach(ZVPVideoClientImpl* c)
    {
        client = c;
        c->displayInfoReceived.add(this, &VideoSession::onDisplayInfo);
        c->videoSizeChanged.add(this, &VideoSession::onVideoSize);
        c->mediaTypeReceived.add(this, &VideoSession::onMediaType);
        c->newFrame.add(this, &VideoSession::onNewFrame);
        c->recordedStartVideo.add(this, &VideoSession::onRecorded);
        c->failed.add(this, &VideoSession::onFailed);
        c->cursorImage.add(this, &VideoSession::onCursorImage);
        c->cursorLocation.add(this, &VideoSession::onCursorLocation);
        c->cursorVisibility.add(this, &VideoSession::onCursorVisibility);
        c->lockScreenStatus.add(this, &VideoSession::onLock);
        c->beep.add(this, &VideoSession::onBeep);
        c->stateChanged.add(this, &VideoSession::onStateChange);
    }
    void onDisplayInfo(ZVPVideoClient*, ZVPVideoDisplayInfo* info)
    {
        printToolLine("display-info " + std::to_string(info->mainDisplayId) + " " + rectText(info->physicalRect) + " "
            + rectText(info->logicalRect) + " " + (info->customSize ? "1" : "0"));
        NIntRect logical = info->logicalRect;
        NIntRect physical = info->physicalRect;
        uint32_t chosen = displayId >= 0 ? static_cast<uint32_t>(displayId) : info->mainDisplayId;
        int64_t index = 0;
        for (uint64_t i = 0; info->displays && i < info->displays->count(); ++i) {
            auto* display = queryInterfaceAs<ZVDisplayInfo>(info->displays->objectAtIndex(i));
            if (display == nullptr)
                continue;
            printToolLine("display " + std::to_string(display->displayId()) + " " + rectText(display->physicalRect())
                + " " + rectText(display->logicalRect()) + " " + std::to_string(display->currentModeId()));
            NSmartPtr<NArray> modes = display->modes();
            for (uint64_t m = 0; modes && m < modes->count(); ++m) {
                auto* mode = queryInterfaceAs<ZVDisplayMode>(modes->objectAtIndex(m));
                printToolLine("mode " + std::to_string(display->displayId()) + " " + std::to_string(mode->modeId())
                    + " " + std::to_string(mode->pixelWidth()) + "x" + std::to_string(mode->pixelHeight()) + " "
                    + std::to_string(mode->width()) + "x" + std::to_string(mode->height()) + " "
                    + number(mode->scale()) + " " + number(mode->refreshRate()) + " "
                    + std::to_string(mode->bitsPerPixel()) + " " + (mode->interlaced() ? "1" : "0"));
            }
            if (display->displayId() == chosen) {
                logical = display->logicalRect();
                physical = display->physicalRect();
                index = static_cast<int64_t>(i);
            }
        }
        (void)client->requestVideo(framebuffer.get(), chosen, index, logical, physical.width, physical.height,
            quality, renderer.get());
    }
    void onMediaType(ZVPVideoClient*, NMediaType* type)
    {
        const int64_t width = type->int64ForKey(kNMediaTypeWidth);
        const int64_t height = type->int64ForKey(kNMediaTypeHeight);
        printToolLine("mediatype " + std::to_string(type->subtype()) + " " + std::to_string(width) + "x"
            + std::to_string(height));
        // The framebuffer is the NVS decoder's to size, at its first frame: a media type of another codec or
        // size leaves what the decoder drew, as the session does.
    }
    void onVideoSize(ZVPVideoClient*, int64_t, int64_t) { client->wake(); }
    void onNewFrame(ZVPVideoClient*)
    {
        NSmartPtr<NString> name = client->decoderName();
        printToolLine("newframe " + lineText(name.get()));
        if (!afterFrame.empty()) {
            const std::string commands = std::exchange(afterFrame, std::string());
            for (const std::string& command : zvtool::splitText(commands, ';'))
                run(command);
        }
        client->wake();
    }
    void run(const std::string& command)
    {
        std::vector<std::string> words = zvtool::splitText(command, ' ');
        std::erase(words, std::string());
        int64_t a = 0, b = 0;
        if (words.size() >= 2 && words[0] == "lock" && zvtool::parseInteger(words[1], 0, 1, a)) {
            std::string text;
            for (size_t i = 2; i < words.size(); ++i)
                text += (i > 2 ? " " : "") + words[i];
            (void)client->lockScreen(a != 0, text.empty() ? nullptr : NString::stringWithUTF8String(text.c_str()).get());
        } else if (words.size() == 3 && words[0] == "screen" && zvtool::parseInteger(words[1], 0, 65535, a)
            && zvtool::parseInteger(words[2], 0, 65535, b)) {
            (void)client->setScreenSize(a, b);
        } else if (words.size() == 3 && words[0] == "mode" && zvtool::parseInteger(words[1], 0, UINT32_MAX, a)
            && zvtool::parseInteger(words[2], 0, UINT32_MAX, b)) {
            (void)client->setDisplayMode(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        } else {
            printToolLine("bad-command " + command);
        }
    }
    void onRecorded(ZVPVideoClient*, uint32_t) { (void)client->renderRecordedVideo(framebuffer.get(), renderer.get()); }
    void onFailed(ZVPVideoClient*, int32_t code, NString* text)
    {
        printToolLine("failed " + std::to_string(code) + " " + lineText(text));
    }
    void onCursorImage(ZVPVideoClient*, NBitmap* bitmap, int32_t hx, int32_t hy, double scale)
    {
        if (bitmap == nullptr) {
            printToolLine("cursor-image none " + std::to_string(hx) + " " + std::to_string(hy) + " " + number(scale));
            return;
        }
        const NIntSize size = bitmap->size();
        const int64_t row = size.width * bitmap->bytesPerPixel();
        std::string tight;
        for (int64_t y = 0; y < size.height; ++y)
            tight.append(reinterpret_cast<const char*>(bitmap->rowAddress(y)), static_cast<size_t>(row));
        NSmartPtr<NData> digest = NSHA::sha256OfBytes(tight.data(), tight.size());
        printToolLine("cursor-image " + std::to_string(size.width) + " " + std::to_string(size.height) + " "
            + std::to_string(hx) + " " + std::to_string(hy) + " " + number(scale) + " "
            + zvtool::hexOf(digest->bytes(), digest->length()));
    }
    void onCursorLocation(ZVPVideoClient*, double x, double y)
    {
        printToolLine("cursor-location " + number(x) + " " + number(y));
    }
    void onCursorVisibility(ZVPVideoClient*, bool visible) { printToolLine(std::string("cursor-visible ") + (visible ? "1" : "0")); }
    void onLock(ZVPVideoClient*, bool locked, bool available)
    {
        printToolLine(std::string("lock-status ") + (locked ? "1" : "0") + " " + (available ? "1" : "0"));
    }
    void onBeep(ZVPVideoClient*) { printToolLine("beep"); }
    void onStateChange(bool resizeable) { printToolLine(std::string("state-change ") + (resizeable ? "1" : "0")); }

    // Pictures in their layout without row padding.
    void keepPicture(NMediaSample* picture)
    {
        std::lock_guard lock(m_picturesMutex);
        if (!videoFile || picture == nullptr || picture->buffer() == nullptr)
            return;
        NMediaType* type = picture->type();
        const int64_t width = type ? type->int64ForKey(kNMediaTypeWidth) : 0;
        const int64_t height = type ? type->int64ForKey(kNMediaTypeHeight) : 0;
        const int64_t pitch = type ? type->int64ForKey(kNMediaTypePitch) : 0;
        const uint8_t* bytes = picture->buffer()->bytes();
        const uint64_t length = picture->buffer()->length();
        if (type && type->subtype() == kNMediaType2VUY && width > 0 && pitch >= width * 2
            && uint64_t(pitch * height) <= length) {
            for (int64_t y = 0; y < height; ++y)
                videoFile->write(reinterpret_cast<const char*>(bytes + y * pitch), static_cast<std::streamsize>(width * 2));
        } else {
            videoFile->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
        }
    }

    ZVPVideoClientImpl* client = nullptr;
    NSmartPtr<RFBFramebuffer> framebuffer;
    NSmartPtr<ToolRenderer> renderer = nMake<ToolRenderer>();
    int64_t displayId = -1;
    int32_t quality = 1;
    std::string afterFrame;
    std::ofstream* videoFile = nullptr;

private:
    std::mutex m_picturesMutex;
};

bool writeFramebuffer(RFBFramebuffer* framebuffer, const std::string& path)
{
    const NIntSize size = framebuffer->size();
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << size.width << " " << size.height << "\n255\n";
    uint8_t* pixels = framebuffer->lockPixels();
    const int64_t stride = framebuffer->bytesPerRow();
    for (int64_t y = 0; pixels && y < size.height; ++y) {
        for (int64_t x = 0; x < size.width; ++x) {
            const uint8_t* p = pixels + y * stride + x * 4;
            const char rgb[3] = { char(p[2]), char(p[1]), char(p[0]) };
            file.write(rgb, 3);
        }
    }
    framebuffer->unlockPixels();
    return bool(file);
}

// Finds the VIDEO channel of a recording as its open record is played.
class PlaybackChannels final : public NObject {
    N_CLASS_NAME(PlaybackChannels)
public:
    N_QUERY_INTERFACE(NObject)
    void onOpen(int64_t channel, NData* name)
    {
        if (name && name->length() == 5 && std::equal(name->bytes(), name->bytes() + 5, "VIDEO") && !started) {
            started = true;
            (void)client->startRecorded(source, channel);
        }
    }
    ZVPVideoClientImpl* client = nullptr;
    ZVPTransportSrc* source = nullptr;
    bool started = false;
};

std::vector<std::string> videoOptions()
{
    std::vector<std::string> all = zvtool::ZVPToolConnection::options();
    for (const char* own : { "--display", "--quality", "--set", "--record", "--after-frame", "--dump-fb",
             "--dump-video", "--seconds", "--playback" })
        all.push_back(own);
    return all;
}

int zvpVideo(const Arguments& arguments)
{
    const zvtool::Syntax syntax(videoOptions(), { "--no-hw", "--no-hevc", "--additional" }, 0, 0, { "--set" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    double seconds = 10;
    int64_t display = -1, quality = 1;
    if (!zvtool::doubleOption(arguments, "--seconds", 10, 0, 86400, seconds))
        return 2;
    if (const std::string text = zvtool::option(arguments, "--display"); !text.empty()
        && !zvtool::parseInteger(text, 0, UINT32_MAX, display))
        return zvtool::usageError("--display takes a display identifier");
    if (const std::string text = zvtool::option(arguments, "--quality"); !text.empty()
        && !zvtool::parseInteger(text, 0, 2, quality))
        return zvtool::usageError("--quality takes 0, 1 or 2");
    NSmartPtr<RFBServerSettings> settings
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeZVP"), NSTR("zvtool"), NSTR("127.0.0.1"), nullptr);
    for (const std::string& pair : zvtool::optionValues(arguments, syntax, "--set")) {
        const size_t equals = pair.find('=');
        int64_t value = 0;
        if (equals == std::string::npos || !zvtool::parseInteger(pair.substr(equals + 1), 0, 1, value))
            return zvtool::usageError("--set takes KEY=0|1");
        (void)settings->setValueForKey(NNumber::numberWithBool(value != 0).get(),
            NString::stringWithUTF8String(pair.substr(0, equals).c_str()).get());
    }
    const std::string playbackPath = zvtool::option(arguments, "--playback");
    const std::string recordPath = zvtool::option(arguments, "--record");

    auto session = nMake<VideoSession>();
    session->displayId = display;
    session->quality = static_cast<int32_t>(quality);
    session->afterFrame = zvtool::option(arguments, "--after-frame");
    session->framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    session->framebuffer->setInternalFormat(kNBitmapFormatBGRA32);
    std::ofstream videoFile;
    if (const std::string path = zvtool::option(arguments, "--dump-video"); !path.empty()) {
        videoFile.open(path, std::ios::binary);
        session->videoFile = &videoFile;
    }
    auto client = nMake<ZVPVideoClientImpl>();
    session->attach(client.get());
    client->setPictureObserver([session = session.get()](NMediaSample* picture) { session->keepPicture(picture); });

    NSmartPtr<zvtool::ZVPToolConnection> connection;
    NSmartPtr<ZVPRecording> recording;
    if (!playbackPath.empty()) {
        client->configure(zvtool::hasFlag(arguments, "--no-hw"), zvtool::hasFlag(arguments, "--no-hevc"),
            zvtool::hasFlag(arguments, "--additional"), nullptr);
        NSmartPtr<NFileInputStream> input;
        if (NFileInputStream::openInputStream(NString::stringWithUTF8String(playbackPath.c_str()).get(), input) < 0) {
            std::fprintf(stderr, "zvtool: cannot read %s\n", playbackPath.c_str());
            return 1;
        }
        auto source = nMake<ZVPTransportSrc>(nullptr);
        auto channels = nMake<PlaybackChannels>();
        channels->client = client.get();
        channels->source = source.get();
        int32_t version[3] = {};
        NSmartPtr<NDictionary> information;
        if (int32_t result = source->openPlayback(input.get(), version, &information); result < 0) {
            std::fprintf(stderr, "zvtool: error %d\n", result);
            return 1;
        }
        source->withEvents([&](ZVPTransportSrc::Events& events) {
            events.recordedChannelOpen.add(channels.get(), &PlaybackChannels::onOpen);
        });
        const double deadline = NMonotonicSeconds() + seconds;
        while (!source->isRecordingEnded() && NMonotonicSeconds() < deadline) {
            if (source->readOnce(0.5) < 0)
                break;
        }
        (void)client->waitUntilIdle(std::max(0.0, deadline - NMonotonicSeconds()));
        client->stop();
        source->cancel();
    } else {
        connection = nMake<zvtool::ZVPToolConnection>();
        if (int status = zvtool::openStarted(connection.get(), arguments); status != 0)
            return status;
        if (!recordPath.empty()) {
            NSmartPtr<NFileOutputStream> output;
            if (NFileOutputStream::openOutputStream(NString::stringWithUTF8String(recordPath.c_str()).get(), output)
                < 0) {
                std::fprintf(stderr, "zvtool: cannot write %s\n", recordPath.c_str());
                return 1;
            }
            recording = nMake<ZVPRecording>(output.get());
            (void)recording->writeHeader(1, 4, 0);
        }
        client->configure(zvtool::hasFlag(arguments, "--no-hw"), zvtool::hasFlag(arguments, "--no-hevc"),
            zvtool::hasFlag(arguments, "--additional"), recording.get());
        if (int32_t result = client->start(connection->source.get(), connection->destination.get(), settings.get());
            result < 0) {
            std::fprintf(stderr, "zvtool: error %d\n", result);
            return 1;
        }
        if (connection->waitClosed(seconds))
            printToolLine("closed");
        std::fprintf(stderr, "zvtool: deepest queue %llu\n", static_cast<unsigned long long>(client->deepestQueue()));
        client->stop();
        connection->close();
        if (recording)
            (void)recording->finish(nullptr);
    }
    if (const std::string path = zvtool::option(arguments, "--dump-fb"); !path.empty()
        && !writeFramebuffer(session->framebuffer.get(), path)) {
        std::fprintf(stderr, "zvtool: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("zvp video",
    "CONN [--display ID] [--quality 0|1|2] [--set KEY=0|1]... [--no-hw] [--no-hevc] [--additional] [--record FILE] "
    "[--after-frame CMDS] [--dump-fb FILE] [--dump-video FILE] [--seconds S], or --playback FILE [--dump-fb FILE] "
    "[--dump-video FILE]; CONN is (--bare HOST:PORT | --host H --port P [--auth N] [--user U] [--password W]) "
    "[--timeout S]",
    zvpVideo);
