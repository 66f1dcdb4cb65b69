// zvtool session: the remote framebuffer driven line by line from stdin, the connection
// information over a fake connection, and the size and rate texts.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "ZVTestConnection.h"
#include "ZvTool.h"
#include "ngl/imaging/NPixelFormat.h"
#include "session/RFBFramebuffer.h"
#include "session/ZVRemoteConnectionInfo.h"

namespace {

using Words = std::vector<std::string>;
using Wide = __int128;

bool parseFormatName(const std::string& text, int32_t& format)
{
    static const std::map<std::string, int32_t> formats = { { "RGBA32", kNBitmapFormatRGBA32 },
        { "RGB555", kNBitmapFormatRGB555 }, { "BGRA32", kNBitmapFormatBGRA32 }, { "RGB565", kNBitmapFormatRGB565 } };
    auto found = formats.find(text);
    if (found == formats.end())
        return false;
    format = found->second;
    return true;
}

// count decimal integers from words[first] on, each within [min, max].
bool parseNumbers(const Words& words, size_t first, size_t count, std::vector<int64_t>& values, int64_t min = INT64_MIN,
    int64_t max = INT64_MAX)
{
    values.assign(count, 0);
    if (words.size() < first + count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (!zvtool::parseInteger(words[first + i], min, max, values[i]))
            return false;
    }
    return true;
}

std::string hex(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Bytes a block of rows needs; 0 for an empty block.
Wide blockBytes(int64_t width, int64_t height, Wide rowAdvance, Wide rowBytes)
{
    if (width <= 0 || height <= 0)
        return 0;
    return Wide(height - 1) * rowAdvance + rowBytes;
}

void dump(RFBFramebuffer* fb)
{
    uint8_t* pixels = fb->lockPixels();
    if (pixels == nullptr) {
        fb->unlockPixels();
        std::printf("pixels - 0 0 -\n");
        return;
    }
    int32_t format = fb->internalFormat();
    NIntSize size = fb->size();
    int64_t rowBytes = size.width * NBitmapFormatBytesPerPixel(format);
    std::string text;
    for (int64_t row = 0; row < size.height; ++row)
        text += hex(pixels + row * fb->bytesPerRow(), size_t(rowBytes));
    fb->unlockPixels();
    std::printf("pixels %s %lld %lld %s\n", NBitmapFormatName(format), static_cast<long long>(size.width),
        static_cast<long long>(size.height), text.empty() ? "-" : text.c_str());
}

bool fillLine(RFBFramebuffer* fb, const Words& words)
{
    std::vector<int64_t> v;
    uint32_t color = 0;
    const std::string& op = words[0];
    uint32_t max = op == "fill8" ? 0xFF : op == "fill16" ? 0xFFFF : 0xFFFFFFFF;
    if (words.size() != 6 || !zvtool::parseHexWord(words[1], max, color) || !parseNumbers(words, 2, 4, v))
        return false;
    NIntRect rect { v[0], v[1], v[2], v[3] };
    if (op == "fill8")
        fb->fillRect8(uint8_t(color), rect);
    else if (op == "fill16")
        fb->fillRect16(uint16_t(color), rect);
    else if (op == "fill32")
        fb->fillRect32(color, rect);
    else
        fb->fillRectRGBA(color, rect);
    return true;
}

bool putLine(RFBFramebuffer* fb, const Words& words)
{
    const std::string& op = words[0];
    bool strided = op == "putrgbas" || op == "putbgras";
    std::vector<int64_t> v;
    std::string bytes;
    size_t hexIndex = strided ? 6 : 5;
    if (words.size() != hexIndex + 1 || !parseNumbers(words, 1, 4, v) || !zvtool::parseHexBytes(words[hexIndex], bytes))
        return false;
    NIntRect rect { v[0], v[1], v[2], v[3] };
    int64_t width = rect.width;
    Wide rowBytes = op == "put1" ? (Wide(width) + 7) / 8
        : op == "put4"           ? (Wide(width) + 1) / 2
        : op == "put8"           ? Wide(width)
        : op == "put16"          ? 2 * Wide(width)
        : op == "put24"          ? 3 * Wide(width)
                                 : 4 * Wide(width);
    Wide rowAdvance = rowBytes;
    int64_t stride = 0;
    if (strided) {
        // Rows may be wider than the rectangle, never narrower: the writer reads whole rows.
        if (!zvtool::parseInteger(words[5], 0, INT32_MAX, stride) || (width > 0 && stride < width))
            return false;
        rowAdvance = 4 * Wide(stride);
    }
    if (Wide(bytes.size()) < blockBytes(width, rect.height, rowAdvance, rowBytes))
        return false;
    // The writers read nothing for an empty block, but never hand them a null pointer.
    bytes.push_back(0);
    const char* p = bytes.data();
    if (op == "put1")
        fb->putPixels1(p, rect);
    else if (op == "put4")
        fb->putPixels4(p, rect);
    else if (op == "put8")
        fb->putPixels8(p, rect);
    else if (op == "put16")
        fb->putPixels16(p, rect);
    else if (op == "put24")
        fb->putPixels24(p, rect);
    else if (op == "put32")
        fb->putPixels32(p, rect);
    else if (op == "putrgba")
        fb->putPixelsRGBA(p, rect);
    else if (op == "putrgbas")
        fb->putPixelsRGBAStride(p, rect, int32_t(stride));
    else
        fb->putPixelsBGRAStride(p, rect, int32_t(stride));
    return true;
}

// One stdin line; false for a malformed line.
bool framebufferLine(RFBFramebuffer* fb, const Words& words)
{
    const std::string& op = words[0];
    std::vector<int64_t> v;
    if (op == "format") {
        if (words.size() != 2 || !parseNumbers(words, 1, 1, v, INT32_MIN, INT32_MAX))
            return false;
        fb->setInternalFormat(int32_t(v[0]));
    } else if (op == "size") {
        if (words.size() != 3 || !parseNumbers(words, 1, 2, v))
            return false;
        std::printf("size %d\n", fb->setPhysicalSize(v[0], v[1]));
    } else if (op == "bitmap") {
        int32_t format = 0;
        if (words.size() != 4 || !parseFormatName(words[1], format)
            || !parseNumbers(words, 2, 2, v, 0, kNBitmapMaxDimension))
            return false;
        NSmartPtr<NBitmapGeneric> bitmap = NBitmapGeneric::bitmapWithFormat(format);
        bitmap->setSize(v[0], v[1]);
        if (bitmap->data() != nullptr)
            std::memset(bitmap->data(), 0, size_t(bitmap->byteSize()));
        fb->setBitmap(bitmap);
    } else if (op == "fill8" || op == "fill16" || op == "fill32" || op == "fillrgba") {
        return fillLine(fb, words);
    } else if (op.rfind("put", 0) == 0) {
        static const char* const puts[]
            = { "put1", "put4", "put8", "put16", "put24", "put32", "putrgba", "putrgbas", "putbgras" };
        for (const char* name : puts) {
            if (op == name)
                return putLine(fb, words);
        }
        return false;
    } else if (op == "tile") {
        if (words.size() != 5 || !parseNumbers(words, 1, 4, v, INT32_MIN, INT32_MAX))
            return false;
        fb->copyTile(int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]));
    } else if (op == "above") {
        if (words.size() != 3 || !parseNumbers(words, 1, 2, v))
            return false;
        fb->copyTileFromAbove(int16_t(uint16_t(v[0] & 0xFFFF)), int16_t(uint16_t(v[1] & 0xFFFF)));
    } else if (op == "dirty") {
        if (words.size() != 5 || !parseNumbers(words, 1, 4, v))
            return false;
        fb->addDirtyRect({ v[0], v[1], v[2], v[3] });
    } else if (op == "clear") {
        if (words.size() != 1)
            return false;
        fb->clearDirtyRect();
    } else if (op == "scale") {
        double scale = 0;
        if (words.size() != 2 || !zvtool::parseDouble(words[1], -1e300, 1e300, scale))
            return false;
        fb->setScale(scale);
    } else if (op == "rect") {
        if (words.size() != 1)
            return false;
        NIntRect r = fb->dirtyRect();
        std::printf("dirty %lld %lld %lld %lld\n", static_cast<long long>(r.x), static_cast<long long>(r.y),
            static_cast<long long>(r.width), static_cast<long long>(r.height));
    } else if (op == "scaled") {
        if (words.size() != 3 || !parseNumbers(words, 1, 2, v))
            return false;
        NIntRect r = fb->scaledDirtyRect(v[0], v[1]);
        std::printf("scaled %lld %lld %lld %lld\n", static_cast<long long>(r.x), static_cast<long long>(r.y),
            static_cast<long long>(r.width), static_cast<long long>(r.height));
    } else if (op == "dump") {
        if (words.size() != 1)
            return false;
        dump(fb);
    } else {
        return false;
    }
    return true;
}

int sessionFramebuffer(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--source" }, {}, 3, 3 }, &words))
        return 2;
    int32_t format = 0;
    int64_t width = 0, height = 0, source = 0;
    if (!parseFormatName(words[0], format))
        return zvtool::usageError("unknown format " + words[0]);
    if (!zvtool::parseInteger(words[1], 0, kNBitmapMaxDimension, width)
        || !zvtool::parseInteger(words[2], 0, kNBitmapMaxDimension, height))
        return zvtool::usageError("bad size");
    if (!zvtool::integerOption(arguments, "--source", 0, 0, 2, source))
        return 2;
    if (source != kRFBFramebufferOwnBitmap && source != kRFBFramebufferLentBitmap)
        return zvtool::usageError("--source is 0 or 2");
    NSmartPtr<RFBFramebuffer> fb = RFBFramebuffer::create(uint32_t(source));
    if (source == kRFBFramebufferOwnBitmap) {
        fb->setInternalFormat(format);
        if (fb->setPhysicalSize(width, height) != 0)
            return zvtool::resultError(-1);
        if (fb->pixels() != nullptr)
            std::memset(fb->pixels(), 0, size_t(fb->byteSize()));
    }
    std::istringstream input(zvtool::readStdin());
    std::string line;
    while (std::getline(input, line)) {
        std::istringstream split(line);
        Words lineWords;
        for (std::string word; split >> word;)
            lineWords.push_back(word);
        if (lineWords.empty())
            continue;
        if (!framebufferLine(fb, lineWords)) {
            std::fflush(stdout);
            return zvtool::usageError("malformed line: " + line);
        }
    }
    return 0;
}

// ---- session info

std::string json(const NObject* value)
{
    if (value == nullptr)
        return "null";
    NSmartPtr<NString> text = NJSON::stringFromObject(value);
    return text ? text->stdString() : "null";
}

int sessionInfo(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 0, 0 }))
        return 2;
    NSmartPtr<NObject> parsed;
    NSmartPtr<NString> input = NString::stringWithStdString(zvtool::readStdin());
    if (!input || NJSON::parse(input, parsed) != 0)
        return zvtool::usageError("stdin is no JSON");
    NSmartPtr<NDictionary> root = parsed.as<NDictionary>();
    if (!root)
        return zvtool::usageError("stdin is no JSON object");

    NSmartPtr<RFBServerSettings> settings(new RFBServerSettings);
    if (NSmartPtr<NObject> values = root->objectForKey(NSTR("settings"))) {
        NSmartPtr<NDictionary> dictionary = values.as<NDictionary>();
        if (!dictionary)
            return zvtool::usageError("\"settings\" is no object");
        NSmartPtr<NArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NSmartPtr<NString> key = keys->objectAtIndex(i).as<NString>();
            settings->setValueForKey(dictionary->objectForKey(key), key);
        }
    }
    NSmartPtr<zvtest::RecordingConnection> connection(new zvtest::RecordingConnection);
    NSmartPtr<ZVRemoteConnectionInitArgs> args = ZVRemoteConnectionInitArgs::create();
    args->settings = settings;
    args->options = kZVConnectionOptionNoConnectionReport;
    connection->init(args);
    if (NSmartPtr<NObject> desktop = root->objectForKey(NSTR("desktop"))) {
        NSmartPtr<NArray> rect = desktop.as<NArray>();
        int64_t v[4] = {};
        for (uint64_t i = 0; rect && i < 4 && rect->count() == 4; ++i) {
            NSmartPtr<NNumber> number = rect->objectAtIndex(i).as<NNumber>();
            if (!number || !number->isInteger())
                return zvtool::usageError("\"desktop\" takes four integers");
            v[i] = number->int64Value();
        }
        if (!rect || rect->count() != 4)
            return zvtool::usageError("\"desktop\" takes four integers");
        connection->setRenderer(zvtest::TestRenderer::create({ v[0], v[1], v[2], v[3] }));
    }
    if (NSmartPtr<NObject> playback = root->objectForKey(NSTR("playback"))) {
        NSmartPtr<NNumber> flag = playback.as<NNumber>();
        if (!flag || flag->numberKind() != kNNumberBool)
            return zvtool::usageError("\"playback\" is true or false");
        connection->playing = flag->boolValue();
    }

    double now = 0;
    NSmartPtr<ZVRemoteConnectionInfo> info = ZVRemoteConnectionInfo::create(connection);
    info->setClock([&now] { return now; });
    if (NSmartPtr<NObject> user = root->objectForKey(NSTR("user"))) {
        NSmartPtr<NString> name = user.as<NString>();
        if (!name)
            return zvtool::usageError("\"user\" is no text");
        info->setUserInfo(nullptr, name);
    }
    NSmartPtr<NArray> steps = root->objectForKey(NSTR("steps")).as<NArray>();
    if (root->objectForKey(NSTR("steps")) && !steps)
        return zvtool::usageError("\"steps\" is no array");
    for (uint64_t i = 0; steps && i < steps->count(); ++i) {
        NSmartPtr<NDictionary> step = steps->objectAtIndex(i).as<NDictionary>();
        NSmartPtr<NNumber> at = step ? step->objectForKey(NSTR("at")).as<NNumber>() : nullptr;
        NSmartPtr<NString> op = step ? step->objectForKey(NSTR("op")).as<NString>() : nullptr;
        if (!at || !op || at->numberKind() == kNNumberBool)
            return zvtool::usageError("a step needs \"at\" and \"op\"");
        NSmartPtr<NObject> dict = step->objectForKey(NSTR("dict"));
        if (dict && !dict.as<NDictionary>())
            return zvtool::usageError("\"dict\" is no object");
        now = at->doubleValue();
        connection->info = dict.as<NDictionary>();
        std::string name = op->stdString();
        if (name == "started")
            info->connectionStarted();
        else if (name == "reconnectStarted")
            info->reconnectStarted();
        else if (name == "reconnectFinished")
            info->reconnectFinished();
        else if (name == "rates")
            info->updateRates();
        else if (name != "show")
            return zvtool::usageError("unknown step " + name);
        std::printf("{\"title\": %s, \"userName\": %s, \"duration\": %s, \"rateIn\": %s, \"rateOut\": %s, "
                    "\"infoText\": %s}\n",
            json(info->title()).c_str(), json(info->userName()).c_str(),
            json(NNumber::numberWithDouble(info->duration())).c_str(),
            json(NNumber::numberWithDouble(info->rateIn())).c_str(),
            json(NNumber::numberWithDouble(info->rateOut())).c_str(), json(info->infoText()).c_str());
    }
    return 0;
}

int sessionUnits(const zvtool::Arguments& arguments)
{
    if (arguments.empty() || arguments.size() % 2 != 0)
        return zvtool::usageError("expected (size N | rate F)...");
    std::string output;
    for (size_t i = 0; i < arguments.size(); i += 2) {
        if (arguments[i] == "size") {
            uint64_t bytes = 0;
            if (!zvtool::parseUnsigned(arguments[i + 1], UINT64_MAX, bytes))
                return zvtool::usageError("bad size " + arguments[i + 1]);
            output += ZVRemoteConnectionInfo::sizeString(bytes)->stdString() + "\n";
        } else if (arguments[i] == "rate") {
            double rate = 0;
            if (!zvtool::parseDouble(arguments[i + 1], -3.4e38, 3.4e38, rate))
                return zvtool::usageError("bad rate " + arguments[i + 1]);
            output += ZVRemoteConnectionInfo::rateString(float(rate))->stdString() + "\n";
        } else {
            return zvtool::usageError("expected size or rate, not " + arguments[i]);
        }
    }
    zvtool::writeStdout(output);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("session fb",
    "FMT W H [--source 0|2] (stdin: one framebuffer operation per line: format, size, bitmap, fill8|16|32|rgba, "
    "put1|4|8|16|24|32|rgba, putrgbas|putbgras, tile, above, dirty, clear, scale, rect, scaled, dump)",
    sessionFramebuffer);
ZV_TOOL_COMMAND("session info",
    "(stdin JSON: settings, user, desktop, playback, steps; one JSON line of the connection information per step)",
    sessionInfo);
ZV_TOOL_COMMAND("session units", "(size N | rate F)... (one size or rate text per line)", sessionUnits);
