// A VNC session as a sequence of well-formed server messages built from the fuzzer's bytes, so that the engine's
// state is what gets confused, not its readers: updates whose rectangles of every encoding (the zlib streams of
// Zlib, ZlibHex, ZRLE and Tight carried from one rectangle to the next, Tight's stream resets) come before and
// after a DesktopSize or ExtendedDesktopSize change inside the same update, CopyRect from where the old desktop
// was, cursors, LastRect, colour maps, cut text and fences; between messages the client changes its pixel format,
// pauses updates or asks for another desktop size. Whatever the order, every rectangle the engine reports lies
// inside the framebuffer it has at that moment, and every pixel of it can be read.
#include <algorithm>
#include <string>
#include <vector>
#include <zlib.h>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDataOutputStream.h"
#include "fuzz/FuzzSupport.h"
#include "vnc/RFBClientEngine.h"

namespace {

constexpr int32_t kBitsPerPixel[] = { 32, 16, 8 };
constexpr int32_t kMaxDimension = 256;

// One deflate stream of the server's, flushed at the end of every rectangle as a server does.
class Deflater {
public:
    Deflater() { deflateInit(&m_stream, 1); }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string compress(const std::string& plain)
    {
        std::string out(plain.size() + plain.size() / 100 + 64, '\0');
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        m_stream.avail_in = uInt(plain.size());
        m_stream.next_out = reinterpret_cast<Bytef*>(out.data());
        m_stream.avail_out = uInt(out.size());
        deflate(&m_stream, Z_SYNC_FLUSH);
        out.resize(out.size() - m_stream.avail_out);
        return out;
    }
    void reset() { deflateReset(&m_stream); }

private:
    z_stream m_stream {};
};

class Script {
public:
    Script(ZvFuzzInput& input, int32_t bitsPerPixel, int32_t width, int32_t height)
        : m_input(input)
        , m_bpp(bitsPerPixel / 8)
        , m_width(width)
        , m_height(height)
    {
    }

    std::string bytes;
    // Client actions: after the message of this index was processed, the action byte.
    std::vector<std::pair<size_t, uint8_t>> actions;
    size_t messages = 0;

    uint8_t take() { return m_input.takeByte(); }
    bool more() const { return m_input.length > 0; }
    uint16_t take16() { return uint16_t(take() << 8 | take()); }

    void u8(uint32_t value) { bytes.push_back(char(value)); }
    void u16(uint32_t value)
    {
        u8(value >> 8);
        u8(value);
    }
    void u32(uint32_t value)
    {
        u16(value >> 16);
        u16(value);
    }
    void append(const std::string& data) { bytes += data; }

    // COUNT bytes of data from the input, repeated when it runs short.
    std::string data(size_t count)
    {
        std::string out(count, '\0');
        for (size_t i = 0; i < count; ++i)
            out[i] = char(m_input.length > 0 ? take() : uint8_t(i * 37));
        return out;
    }
    std::string pixel() { return data(size_t(m_bpp)); }
    // ZRLE's and Tight's compact pixel: three bytes at 32 bits per pixel.
    std::string compactPixel() { return data(m_bpp == 4 ? 3 : size_t(m_bpp)); }

    // A side mostly inside the desktop the server believes in, sometimes zero or past it.
    void geometry(int32_t& x, int32_t& y, int32_t& w, int32_t& h)
    {
        const uint8_t how = take();
        if (how < 200) {
            x = take() % std::max(m_width, 1);
            y = take() % std::max(m_height, 1);
            w = 1 + take() % std::min(std::max(m_width - x, 1), 48);
            h = 1 + take() % std::min(std::max(m_height - y, 1), 48);
        } else if (how < 230) {
            x = take() % (m_width + 8);
            y = take() % (m_height + 8);
            w = take() % 40;
            h = take() % 40;
        } else {
            x = take16();
            y = take16();
            w = take() % 64;
            h = take() % 64;
        }
    }

    void message()
    {
        const uint8_t kind = take() % 10;
        if (kind < 6)
            update();
        else if (kind == 6)
            colourMap();
        else if (kind == 7)
            cutText();
        else if (kind == 8)
            fence();
        else
            action();
        if (kind != 9)
            ++messages;
    }

private:
    // A new pixel format goes out at the end of the next update (without fences), so the server draws the updates
    // after that one in it.
    void action()
    {
        const uint8_t value = take();
        actions.emplace_back(messages, value);
        if (value % 3 == 0)
            m_pendingBpp = kBitsPerPixel[(value >> 2) % 3] / 8;
    }

    void update()
    {
        const int32_t pending = m_pendingBpp;
        m_pendingBpp = 0;
        const uint32_t count = 1 + take() % 6;
        u8(0);
        u8(0);
        u16(count);
        for (uint32_t i = 0; i < count; ++i)
            rectangle();
        if (pending != 0)
            m_bpp = pending;
    }

    void rectangle()
    {
        static constexpr int32_t kEncodings[]
            = { kRFBEncodingRaw, kRFBEncodingCopyRect, kRFBEncodingRRE, kRFBEncodingCoRRE, kRFBEncodingHextile,
                  kRFBEncodingZlib, kRFBEncodingTight, kRFBEncodingZlibHex, kRFBEncodingZRLE, kRFBEncodingDesktopSize,
                  kRFBEncodingExtendedDesktopSize, kRFBEncodingCursor, kRFBEncodingXCursor, kRFBEncodingLastRect };
        const int32_t encoding = kEncodings[take() % (sizeof kEncodings / sizeof kEncodings[0])];
        int32_t x = 0, y = 0, w = 0, h = 0;
        if (encoding == kRFBEncodingDesktopSize || encoding == kRFBEncodingExtendedDesktopSize) {
            const uint8_t how = take();
            w = how < 240 ? 1 + take() % 160 : take16();
            h = how < 240 ? 1 + take() % 160 : take16();
            x = encoding == kRFBEncodingExtendedDesktopSize ? take() % 3 : 0;
            y = encoding == kRFBEncodingExtendedDesktopSize ? (take() < 230 ? 0 : take() % 4) : 0;
        } else if (encoding == kRFBEncodingCursor || encoding == kRFBEncodingXCursor) {
            w = take() % 33;
            h = take() % 33;
            x = take() % 40;
            y = take() % 40;
        } else {
            geometry(x, y, w, h);
        }
        u16(uint32_t(x));
        u16(uint32_t(y));
        u16(uint32_t(w));
        u16(uint32_t(h));
        u32(uint32_t(encoding));
        switch (encoding) {
        case kRFBEncodingRaw:
            append(data(size_t(w) * size_t(h) * size_t(m_bpp)));
            break;
        case kRFBEncodingCopyRect:
            u16(take() % (m_width + 32));
            u16(take() % (m_height + 32));
            break;
        case kRFBEncodingRRE:
        case kRFBEncodingCoRRE: {
            const uint32_t subrects = take() % 8;
            u32(subrects);
            append(pixel());
            for (uint32_t i = 0; i < subrects; ++i) {
                append(pixel());
                if (encoding == kRFBEncodingRRE) {
                    u16(take() % (w + 4));
                    u16(take() % (h + 4));
                    u16(take() % (w + 4));
                    u16(take() % (h + 4));
                } else {
                    append(data(4));
                }
            }
            break;
        }
        case kRFBEncodingHextile:
            hextile(w, h, false);
            break;
        case kRFBEncodingZlibHex:
            hextile(w, h, true);
            break;
        case kRFBEncodingZlib: {
            std::string plain = data(size_t(w) * size_t(h) * size_t(m_bpp));
            if (take() < 16)
                plain.resize(plain.size() / 2);
            const std::string packed = m_zlib.compress(plain);
            u32(uint32_t(packed.size()));
            append(packed);
            break;
        }
        case kRFBEncodingZRLE:
            zrle(w, h);
            break;
        case kRFBEncodingTight:
            tight(w, h);
            break;
        case kRFBEncodingDesktopSize:
            follow(w, h);
            break;
        case kRFBEncodingExtendedDesktopSize: {
            const uint32_t screens = take() % 3;
            u8(screens);
            u8(0);
            u16(0);
            for (uint32_t i = 0; i < screens; ++i) {
                u32(i);
                u16(take() % 32);
                u16(take() % 32);
                u16(uint32_t(w));
                u16(uint32_t(h));
                u32(0);
            }
            if (y == 0)
                follow(w, h);
            break;
        }
        case kRFBEncodingCursor:
            append(data(size_t(w) * size_t(h) * size_t(m_bpp)));
            append(data(size_t((w + 7) / 8) * size_t(h)));
            break;
        case kRFBEncodingXCursor:
            if (w > 0 && h > 0) {
                append(data(6));
                append(data(size_t((w + 7) / 8) * size_t(h) * 2));
            }
            break;
        default:
            break;
        }
    }

    // The size the server goes on drawing for: the new one when the engine can take it.
    void follow(int32_t w, int32_t h)
    {
        if (w >= 1 && h >= 1 && w <= kMaxDimension && h <= kMaxDimension) {
            m_width = w;
            m_height = h;
        }
    }

    void hextile(int32_t w, int32_t h, bool zlib)
    {
        for (int32_t ty = 0; ty < h; ty += 16) {
            for (int32_t tx = 0; tx < w; tx += 16) {
                const int32_t tw = std::min(16, w - tx), th = std::min(16, h - ty);
                uint8_t flags = take() & (zlib ? 0x7F : 0x1F);
                if (zlib && (flags & 0x20)) {
                    // ZlibRaw: the tile's raw pixels through the raw stream.
                    u8(0x21);
                    const std::string packed = m_hexRaw.compress(data(size_t(tw) * size_t(th) * size_t(m_bpp)));
                    u16(uint32_t(packed.size()));
                    append(packed);
                    continue;
                }
                flags &= 0x1F;
                u8(flags);
                if (flags & 1) {
                    append(data(size_t(tw) * size_t(th) * size_t(m_bpp)));
                    continue;
                }
                if (flags & 2)
                    append(pixel());
                if (flags & 4)
                    append(pixel());
                if (flags & 8) {
                    const uint32_t subrects = take() % 6;
                    u8(subrects);
                    for (uint32_t i = 0; i < subrects; ++i) {
                        if (flags & 16)
                            append(pixel());
                        u8(take());
                        u8(take());
                    }
                }
            }
        }
    }

    void zrle(int32_t w, int32_t h)
    {
        std::string plain;
        for (int32_t ty = 0; ty < h; ty += 64) {
            for (int32_t tx = 0; tx < w; tx += 64) {
                const int32_t tw = std::min(64, w - tx), th = std::min(64, h - ty);
                const size_t pixels = size_t(tw) * size_t(th);
                const uint8_t kind = take() % 6;
                if (kind == 0) {
                    plain += char(0);
                    for (size_t i = 0; i < pixels; ++i)
                        plain += compactPixel();
                } else if (kind == 1) {
                    plain += char(1);
                    plain += compactPixel();
                } else if (kind == 2) {
                    const uint32_t colours = 2 + take() % 15;
                    plain += char(colours);
                    for (uint32_t i = 0; i < colours; ++i)
                        plain += compactPixel();
                    const int32_t bits = colours == 2 ? 1 : colours <= 4 ? 2 : 4;
                    plain += data(size_t((tw * bits + 7) / 8) * size_t(th));
                } else if (kind == 3 || kind == 4) {
                    const bool palette = kind == 4;
                    const uint32_t colours = 2 + take() % 126;
                    plain += char(palette ? 128 + colours : 128);
                    if (palette) {
                        for (uint32_t i = 0; i < colours; ++i)
                            plain += compactPixel();
                    }
                    size_t left = pixels;
                    while (left > 0 && more()) {
                        const size_t run = 1 + take() % std::min<size_t>(left + 3, 300);
                        if (palette) {
                            plain += char(0x80 | take() % colours);
                        } else {
                            plain += compactPixel();
                        }
                        for (size_t r = run - 1; r >= 255; r -= 255)
                            plain += char(255);
                        plain += char((run - 1) % 255);
                        left -= std::min(run, left);
                    }
                } else {
                    // A subencoding no server may send (17 to 127, or 129).
                    plain += char(take() < 128 ? 17 + take() % 111 : 129);
                }
            }
        }
        const std::string packed = m_zrle.compress(plain);
        u32(uint32_t(packed.size()));
        append(packed);
    }

    void compactLength(size_t length)
    {
        u8(uint32_t(length & 0x7F) | (length > 0x7F ? 0x80 : 0));
        if (length > 0x7F) {
            u8(uint32_t((length >> 7) & 0x7F) | (length > 0x3FFF ? 0x80 : 0));
            if (length > 0x3FFF)
                u8(uint32_t(length >> 14));
        }
    }

    void tight(int32_t w, int32_t h)
    {
        const uint8_t resets = take() & 0x0F;
        for (int32_t i = 0; i < 4; ++i)
            if (resets & (1 << i))
                m_tight[i].reset();
        const uint8_t kind = take() % 5;
        if (kind == 0) {
            u8(resets | 0x80);
            append(compactPixel());
            return;
        }
        if (kind == 1) {
            u8(resets | 0x90);
            const std::string jpeg = data(take() % 200);
            compactLength(jpeg.size());
            append(jpeg);
            return;
        }
        const int32_t stream = take() % 4;
        const size_t pixels = size_t(w) * size_t(h);
        size_t plainLength = pixels * (m_bpp == 4 ? 3 : size_t(m_bpp));
        if (kind == 2) {
            u8(resets | uint32_t(stream << 4));
        } else if (kind == 3) {
            // Palette filter: 1 bit an index for two colours, else a byte.
            u8(resets | uint32_t(stream << 4) | 0x40);
            u8(1);
            const uint32_t colours = 1 + take() % 256;
            u8(colours - 1);
            for (uint32_t i = 0; i < colours; ++i)
                append(compactPixel());
            plainLength = colours <= 2 ? size_t((w + 7) / 8) * size_t(h) : pixels;
        } else {
            u8(resets | uint32_t(stream << 4) | 0x40);
            u8(2);
        }
        const std::string plain = data(plainLength);
        if (plain.size() < 12) {
            append(plain);
            return;
        }
        const std::string packed = m_tight[stream].compress(plain);
        compactLength(packed.size());
        append(packed);
    }

    void colourMap()
    {
        const uint32_t count = take() % 8;
        u8(1);
        u8(0);
        u16(take());
        u16(count);
        append(data(6 * count));
    }

    void cutText()
    {
        const std::string text = data(take() % 40);
        u8(3);
        u8(0);
        u16(0);
        u32(uint32_t(text.size()));
        append(text);
    }

    void fence()
    {
        const std::string payload = data(take() % 65);
        u8(248);
        u8(0);
        u16(0);
        u32(uint32_t(take() & 0x07) | (take() < 128 ? 0x80000000u : 0));
        u8(uint32_t(payload.size()));
        append(payload);
    }

    ZvFuzzInput& m_input;
    int32_t m_bpp;
    int32_t m_pendingBpp = 0;
    int32_t m_width, m_height;
    Deflater m_zlib, m_zrle, m_hexRaw, m_tight[4];
};

// Checks what the engine reports against its framebuffer at that moment, touching every pixel a rectangle names
// as a renderer would.
class Watcher final : public MRFBClientEngineOwner {
public:
    RFBClientEngine* engine = nullptr;
    uint64_t sum = 0;

    void rectangleDecoded(int32_t encoding, const NIntRect& rect) override
    {
        if (encoding < 0 && encoding != kRFBEncodingCopyRect)
            return;
        RFBFramebuffer* framebuffer = engine->framebuffer();
        const NIntSize size = framebuffer->size();
        ZV_FUZZ_CHECK(rect.x >= 0 && rect.y >= 0 && rect.width >= 0 && rect.height >= 0);
        ZV_FUZZ_CHECK(rect.x + rect.width <= size.width && rect.y + rect.height <= size.height);
        const uint8_t* pixels = framebuffer->pixels();
        const int64_t row = framebuffer->bytesPerRow();
        ZV_FUZZ_CHECK(row * size.height <= framebuffer->byteSize());
        const int64_t bytes = row / std::max<int64_t>(size.width, 1);
        for (int64_t y = rect.y; y < rect.y + rect.height; ++y)
            for (int64_t x = rect.x; x < rect.x + rect.width; ++x)
                sum += pixels[y * row + x * bytes + bytes - 1];
    }

    void cursorChanged(int32_t width, int32_t height, int32_t, int32_t) override
    {
        const std::vector<uint8_t>& image = engine->cursorImage();
        ZV_FUZZ_CHECK(image.empty() || image.size() == size_t(width) * size_t(height) * 4);
    }

    void desktopSizeChanged(int32_t width, int32_t height) override
    {
        const NIntSize size = engine->framebuffer()->size();
        ZV_FUZZ_CHECK(size.width == width && size.height == height);
    }
};

std::string handshake(int32_t width, int32_t height)
{
    std::string bytes = "RFB 003.008\n";
    bytes += std::string("\x01\x01\x00\x00\x00\x00", 6);
    bytes += char(width >> 8);
    bytes += char(width);
    bytes += char(height >> 8);
    bytes += char(height);
    uint8_t format[16];
    RFBPixelFormat::forBitsPerPixel(32).encode(format);
    bytes.append(reinterpret_cast<const char*>(format), 16);
    bytes += std::string("\x00\x00\x00\x04", 4) + "fuzz";
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    RFBClientOptions options;
    options.bitsPerPixel = kBitsPerPixel[input.takeByte() % 3];
    options.maxDimension = kMaxDimension;
    options.encodings = { kRFBEncodingCopyRect, kRFBEncodingRRE, kRFBEncodingCoRRE, kRFBEncodingHextile,
        kRFBEncodingZlib, kRFBEncodingTight, kRFBEncodingZlibHex, kRFBEncodingZRLE };
    const int32_t width = 1 + input.takeByte() % 96, height = 1 + input.takeByte() % 64;
    Script script(input, options.bitsPerPixel, width, height);
    while (script.more() && script.messages < 48)
        script.message();
    const std::string bytes = handshake(width, height) + script.bytes;
    NSmartPtr<NData> stream = NData::dataWithBytes(bytes.data(), bytes.size());
    NSmartPtr<NMutableData> sent = NMutableData::dataWithLength(0);
    Watcher watcher;
    auto engine = nMake<RFBClientEngine>(NDataInputStream::inputStreamWithData(stream.get()).get(),
        NDataOutputStream::outputStreamWithData(sent.get()).get(), &watcher, options);
    watcher.engine = engine.get();
    ZV_FUZZ_CHECK(engine->handshake() == 0);
    size_t processed = 0, next = 0;
    int32_t result = 0;
    while ((result = engine->processMessage()) == 0) {
        ++processed;
        for (; next < script.actions.size() && script.actions[next].first <= processed; ++next) {
            const uint8_t action = script.actions[next].second;
            if (action % 3 == 0)
                (void)engine->requestPixelFormat(kBitsPerPixel[(action >> 2) % 3]);
            else if (action % 3 == 1)
                (void)engine->setUpdatesPaused((action & 4) != 0);
            else
                (void)engine->sendSetDesktopSize(1 + (action >> 2) % 200, 1 + (action >> 3) % 200);
        }
        const NIntSize screen = engine->framebuffer()->size();
        ZV_FUZZ_CHECK(screen.width >= 1 && screen.width <= kMaxDimension);
        ZV_FUZZ_CHECK(screen.height >= 1 && screen.height <= kMaxDimension);
        const NIntRect dirty = engine->framebuffer()->dirtyRect();
        ZV_FUZZ_CHECK(dirty.x >= 0 && dirty.y >= 0 && dirty.x + dirty.width <= screen.width
            && dirty.y + dirty.height <= screen.height);
    }
    ZV_FUZZ_CHECK(result < 0);
    return 0;
}
