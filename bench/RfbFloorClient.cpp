// The floor of the session speed benchmarks: a minimal RFB 3.8 client (no security, shared) that asks for 32-bit
// (or RGB565) pixels, decodes Raw, ZRLE and Tight JPEG/fill with a reader thread into one of two frames, uploads each
// decoded frame to one GL texture and draws it in a window, and sends the window's key presses as KeyEvents. It expects
// the whole-screen updates the benchmarks' server sends: the frames take turns without copying what an update left.
//     RfbFloorClient HOST PORT [32|16]
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWindow>
#include <QPointer>
#include <arpa/inet.h>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "FloorQuad.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "RfbFloorClient: %s\n", what);
    std::_Exit(1);
}

class Connection {
public:
    explicit Connection(int fd)
        : m_fd(fd)
    {
    }

    void read(void* into, size_t count)
    {
        auto* bytes = static_cast<uint8_t*>(into);
        while (count > 0) {
            if (m_begin == m_end) {
                // Large reads go straight to their place; small ones through the buffer.
                if (count >= sizeof m_buffer) {
                    ssize_t n = ::recv(m_fd, bytes, count, 0);
                    if (n <= 0)
                        fail("the server closed the connection");
                    bytes += n;
                    count -= size_t(n);
                    continue;
                }
                ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
                if (n <= 0)
                    fail("the server closed the connection");
                m_begin = 0;
                m_end = size_t(n);
            }
            size_t take = std::min(count, m_end - m_begin);
            std::memcpy(bytes, m_buffer + m_begin, take);
            m_begin += take;
            bytes += take;
            count -= take;
        }
    }

    uint8_t u8()
    {
        uint8_t v;
        read(&v, 1);
        return v;
    }
    uint16_t u16()
    {
        uint8_t v[2];
        read(v, 2);
        return uint16_t(v[0] << 8 | v[1]);
    }
    uint32_t u32()
    {
        uint8_t v[4];
        read(v, 4);
        return uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
    }
    void skip(size_t count)
    {
        uint8_t scrap[4096];
        while (count > 0) {
            size_t take = std::min(count, sizeof scrap);
            read(scrap, take);
            count -= take;
        }
    }

    void write(const void* bytes, size_t count)
    {
        std::lock_guard<std::mutex> lock(m_writeLock);
        const auto* p = static_cast<const uint8_t*>(bytes);
        while (count > 0) {
            ssize_t n = ::send(m_fd, p, count, MSG_NOSIGNAL);
            if (n <= 0)
                fail("the server closed the connection");
            p += n;
            count -= size_t(n);
        }
    }

private:
    int m_fd;
    uint8_t m_buffer[65536];
    size_t m_begin = 0;
    size_t m_end = 0;
    std::mutex m_writeLock;
};

int connectTo(const char* host, const char* port)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0 || found == nullptr)
        fail("unknown address");
    int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, found->ai_addr, found->ai_addrlen) != 0)
        fail("cannot connect");
    freeaddrinfo(found);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

struct Frames {
    int bpp = 32;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> buffers[2];
    int front = 0; // the frame the window shows next
    bool fresh = false; // front holds a frame not uploaded yet
    std::mutex lock;
    std::condition_variable uploaded;
};

class Decoder {
public:
    Decoder(Connection& connection, Frames& frames)
        : m_in(connection)
        , m_frames(frames)
    {
        std::memset(&m_zrle, 0, sizeof m_zrle);
        if (inflateInit(&m_zrle) != Z_OK)
            fail("zlib");
        m_jpeg = tjInitDecompress();
    }

    // Reads one FramebufferUpdate's rectangles into pixels (RGBA rows of the screen's width).
    void update(uint8_t* pixels)
    {
        m_in.skip(1);
        int count = m_in.u16();
        for (int i = 0; i < count; ++i) {
            int x = m_in.u16(), y = m_in.u16(), w = m_in.u16(), h = m_in.u16();
            int32_t encoding = int32_t(m_in.u32());
            if (encoding == -224) // LastRect
                break;
            if (x + w > m_frames.width || y + h > m_frames.height)
                fail("rectangle outside the screen");
            uint8_t* at = pixelAt(pixels, x, y);
            if (encoding == 0)
                raw(at, w, h);
            else if (encoding == 16)
                zrle(at, w, h);
            else if (encoding == 7)
                tight(at, w, h);
            else
                fail("unexpected encoding");
        }
    }

private:
    size_t pixelSize() const { return size_t(m_frames.bpp / 8); }
    // ZRLE's CPIXEL and Tight's TPIXEL: three bytes for depth 24.
    size_t compactSize() const { return m_frames.bpp == 32 ? 3 : 2; }
    size_t stride() const { return size_t(m_frames.width) * pixelSize(); }
    uint8_t* pixelAt(uint8_t* at, int x, int y) const { return at + size_t(y) * stride() + size_t(x) * pixelSize(); }

    void raw(uint8_t* at, int w, int h)
    {
        if (w == m_frames.width) {
            m_in.read(at, size_t(w) * size_t(h) * pixelSize());
            return;
        }
        for (int row = 0; row < h; ++row)
            m_in.read(at + size_t(row) * stride(), size_t(w) * pixelSize());
    }

    const uint8_t* take(size_t count)
    {
        if (m_position + count > m_inflated.size())
            fail("ZRLE data ends early");
        const uint8_t* p = m_inflated.data() + m_position;
        m_position += count;
        return p;
    }

    void put(uint8_t* to, const uint8_t* cpixel) const
    {
        to[0] = cpixel[0];
        to[1] = cpixel[1];
        if (m_frames.bpp == 32) {
            to[2] = cpixel[2];
            to[3] = 255;
        }
    }

    void zrle(uint8_t* at, int w, int h)
    {
        uint32_t length = m_in.u32();
        m_compressed.resize(length);
        m_in.read(m_compressed.data(), length);
        // Every tile at its largest: 64 x 64 raw CPIXELs and a byte; more tiles grow the output as needed.
        size_t tiles = size_t((w + 63) / 64) * size_t((h + 63) / 64);
        m_inflated.resize(tiles * (64 * 64 * compactSize() + 1) + 1024);
        m_zrle.next_in = m_compressed.data();
        m_zrle.avail_in = length;
        m_zrle.next_out = m_inflated.data();
        m_zrle.avail_out = uInt(m_inflated.size());
        int result = inflate(&m_zrle, Z_SYNC_FLUSH);
        if ((result != Z_OK && result != Z_BUF_ERROR) || m_zrle.avail_in != 0)
            fail("ZRLE inflate");
        m_inflated.resize(m_inflated.size() - m_zrle.avail_out);
        m_position = 0;
        for (int ty = 0; ty < h; ty += 64) {
            int th = std::min(64, h - ty);
            for (int tx = 0; tx < w; tx += 64)
                tile(pixelAt(at, tx, ty), std::min(64, w - tx), th);
        }
    }

    void tile(uint8_t* at, int w, int h)
    {
        const size_t cpixel = compactSize();
        int kind = *take(1);
        if (kind == 0) {
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = take(size_t(w) * cpixel);
                if (m_frames.bpp == 16) {
                    std::memcpy(pixelAt(at, 0, y), src, size_t(w) * 2);
                    continue;
                }
                for (int x = 0; x < w; ++x)
                    put(pixelAt(at, x, y), src + size_t(x) * cpixel);
            }
            return;
        }
        if (kind == 1) {
            const uint8_t* colour = take(cpixel);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    put(pixelAt(at, x, y), colour);
            return;
        }
        const uint8_t* palette[128];
        int paletteSize = kind & 127;
        for (int i = 0; i < paletteSize; ++i)
            palette[i] = take(cpixel);
        if (kind >= 2 && kind <= 16) {
            int bits = paletteSize <= 2 ? 1 : paletteSize <= 4 ? 2 : 4;
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = take((size_t(w) * size_t(bits) + 7) / 8);
                for (int x = 0; x < w; ++x) {
                    int bit = x * bits;
                    int index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                    if (index >= paletteSize)
                        fail("ZRLE palette index");
                    put(pixelAt(at, x, y), palette[index]);
                }
            }
            return;
        }
        if (kind == 128 || kind >= 130) {
            int done = 0, total = w * h;
            while (done < total) {
                const uint8_t* colour;
                if (kind == 128) {
                    colour = take(cpixel);
                } else {
                    int index = *take(1);
                    bool run = (index & 128) != 0;
                    index &= 127;
                    if (index >= paletteSize)
                        fail("ZRLE palette index");
                    colour = palette[index];
                    if (!run) {
                        put(pixelAt(at, done % w, done / w), colour);
                        ++done;
                        continue;
                    }
                }
                int length = 1;
                for (;;) {
                    int b = *take(1);
                    length += b;
                    if (b != 255)
                        break;
                }
                if (done + length > total)
                    fail("ZRLE run too long");
                for (int i = 0; i < length; ++i, ++done)
                    put(pixelAt(at, done % w, done / w), colour);
            }
            return;
        }
        fail("ZRLE subencoding");
    }

    size_t compactLength()
    {
        size_t n = 0;
        for (int i = 0; i < 3; ++i) {
            uint8_t b = m_in.u8();
            n |= size_t(i == 2 ? b : b & 0x7F) << (7 * i);
            if (i == 2 || (b & 0x80) == 0)
                break;
        }
        return n;
    }

    void tight(uint8_t* at, int w, int h)
    {
        int control = m_in.u8() >> 4;
        if (control == 8) {
            uint8_t colour[3];
            m_in.read(colour, compactSize());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    put(pixelAt(at, x, y), colour);
            return;
        }
        if (control != 9)
            fail("Tight basic compression is not in this floor");
        size_t length = compactLength();
        m_compressed.resize(length);
        m_in.read(m_compressed.data(), length);
        if (m_frames.bpp == 32) {
            if (tjDecompress2(m_jpeg, m_compressed.data(), length, at, w, int(stride()), h, TJPF_RGBX, 0) != 0)
                fail("JPEG");
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    at[size_t(y) * stride() + size_t(x) * 4 + 3] = 255;
            return;
        }
        m_rgb.resize(size_t(w) * size_t(h) * 3);
        if (tjDecompress2(m_jpeg, m_compressed.data(), length, m_rgb.data(), w, w * 3, h, TJPF_RGB, 0) != 0)
            fail("JPEG");
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = m_rgb.data() + size_t(y) * size_t(w) * 3;
            for (int x = 0; x < w; ++x, src += 3) {
                uint16_t v = uint16_t((src[0] >> 3) << 11 | (src[1] >> 2) << 5 | src[2] >> 3);
                uint8_t* to = pixelAt(at, x, y);
                to[0] = uint8_t(v);
                to[1] = uint8_t(v >> 8);
            }
        }
    }

    Connection& m_in;
    Frames& m_frames;
    z_stream m_zrle;
    tjhandle m_jpeg;
    std::vector<uint8_t> m_compressed;
    std::vector<uint8_t> m_inflated;
    std::vector<uint8_t> m_rgb;
    size_t m_position = 0;
};

class Window final : public QOpenGLWindow, protected QOpenGLFunctions {
public:
    Window(Connection& connection, Frames& frames)
        : m_connection(connection)
        , m_frames(frames)
    {
        setTitle(QStringLiteral("rfb floor"));
        resize(frames.width, frames.height);
    }

    void frameReady() { update(); }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        m_texture = floor_quad::makeTexture(*this);
        glPixelStorei(GL_UNPACK_ALIGNMENT, m_frames.bpp == 32 ? 4 : 2);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(pixelFormat()), m_frames.width, m_frames.height, 0, pixelFormat(),
            pixelType(), nullptr);
        if (!floor_quad::buildProgram(m_program))
            fail("shader");
    }

    void paintGL() override
    {
        {
            std::lock_guard<std::mutex> lock(m_frames.lock);
            if (m_frames.fresh) {
                glBindTexture(GL_TEXTURE_2D, m_texture);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_frames.width, m_frames.height, pixelFormat(), pixelType(),
                    m_frames.buffers[m_frames.front].data());
                m_frames.fresh = false;
                m_frames.uploaded.notify_one();
            }
        }
        floor_quad::draw(
            *this, m_program, m_texture, int(width() * devicePixelRatio()), int(height() * devicePixelRatio()));
    }

    void keyPressEvent(QKeyEvent* event) override { key(event, true); }
    void keyReleaseEvent(QKeyEvent* event) override { key(event, false); }

private:
    GLenum pixelFormat() const { return m_frames.bpp == 32 ? GL_RGBA : GL_RGB; }
    GLenum pixelType() const { return m_frames.bpp == 32 ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT_5_6_5; }

    void key(QKeyEvent* event, bool down)
    {
        QString text = event->text();
        uint32_t keysym = 0;
        if (text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() <= 0xFF)
            keysym = text[0].unicode();
        else if (event->key() == Qt::Key_Return)
            keysym = 0xFF0D;
        if (keysym == 0)
            return;
        uint8_t message[8] = { 4, uint8_t(down ? 1 : 0), 0, 0, uint8_t(keysym >> 24), uint8_t(keysym >> 16),
            uint8_t(keysym >> 8), uint8_t(keysym) };
        m_connection.write(message, sizeof message);
    }

    Connection& m_connection;
    Frames& m_frames;
    QOpenGLShaderProgram m_program;
    GLuint m_texture = 0;
};

void handshake(Connection& c, Frames& frames)
{
    char version[12];
    c.read(version, 12);
    c.write("RFB 003.008\n", 12);
    int count = c.u8();
    if (count == 0)
        fail("the server refused");
    std::vector<uint8_t> types(static_cast<size_t>(count));
    c.read(types.data(), types.size());
    uint8_t none = 1;
    c.write(&none, 1);
    if (c.u32() != 0)
        fail("security failed");
    uint8_t shared = 1;
    c.write(&shared, 1);
    frames.width = c.u16();
    frames.height = c.u16();
    c.skip(16);
    c.skip(c.u32());
    // 32 bits, depth 24, little endian, true colour, red at bit 0: the bytes are R, G, B, X as GL takes them.
    // 16 bits: RGB565, little endian, as GL_UNSIGNED_SHORT_5_6_5 takes it.
    const uint8_t format32[20] = { 0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0 };
    const uint8_t format16[20] = { 0, 0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0 };
    c.write(frames.bpp == 32 ? format32 : format16, 20);
    const uint8_t encodings[] = { 2, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0, 7, 0, 0, 0, 0 };
    c.write(encodings, sizeof encodings);
}

void requestUpdate(Connection& c, const Frames& frames, bool incremental)
{
    const uint8_t request[10] = { 3, uint8_t(incremental ? 1 : 0), 0, 0, 0, 0, uint8_t(frames.width >> 8),
        uint8_t(frames.width), uint8_t(frames.height >> 8), uint8_t(frames.height) };
    c.write(request, sizeof request);
}

void readLoop(Connection& c, Frames& frames, QPointer<Window> window)
{
    Decoder decoder(c, frames);
    requestUpdate(c, frames, false);
    int back = 1;
    for (;;) {
        int kind = c.u8();
        if (kind == 0) {
            decoder.update(frames.buffers[back].data());
            requestUpdate(c, frames, true);
            {
                std::unique_lock<std::mutex> lock(frames.lock);
                frames.uploaded.wait(lock, [&] { return !frames.fresh; });
                frames.front = back;
                frames.fresh = true;
            }
            back = 1 - back;
            QMetaObject::invokeMethod(window.data(), [window] {
                if (window != nullptr)
                    window->frameReady();
            });
        } else if (kind == 1) {
            c.skip(3);
            c.skip(size_t(c.u16()) * 6);
        } else if (kind == 2) {
        } else if (kind == 3) {
            c.skip(3);
            c.skip(c.u32());
        } else {
            fail("unexpected server message");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: RfbFloorClient HOST PORT [32|16]\n");
        return 2;
    }
    Connection connection(connectTo(argv[1], argv[2]));
    Frames frames;
    frames.bpp = argc > 3 && std::strcmp(argv[3], "16") == 0 ? 16 : 32;
    handshake(connection, frames);
    for (auto& buffer : frames.buffers)
        buffer.assign(size_t(frames.width) * size_t(frames.height) * size_t(frames.bpp / 8), 0);
    Window window(connection, frames);
    window.show();
    std::thread reader(readLoop, std::ref(connection), std::ref(frames), QPointer<Window>(&window));
    reader.detach();
    return application.exec();
}
