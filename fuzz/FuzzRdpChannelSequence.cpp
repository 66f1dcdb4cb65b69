// The static and dynamic channels of a session as a sequence of well-formed server PDUs built from the fuzzer's
// bytes, through the channel manager as the session loads it: drdynvc (a test listener and the touch input plug-in
// behind it) with creates, fragmented data, closes and creates again of the same ids while a message is half
// received; rdpdr with a shared folder, its handshake in any order and device I/O of every kind (paths with "..",
// absolute ones and a link leading out) running on the device thread; cliprdr with format lists, data and file
// contents requests that the application never answers. Any PDU may come in static-channel chunks. Then the
// channels close with the device thread's requests and the clipboard's waiting: nothing may crash or hang, every
// write fits its channel, and the folder beside the share is untouched.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/channels/RDPChanMan.h"
#include "rdp/channels/RDPChannelPlugins.h"
#include "rdp/channels/RDPEIPlugin.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "tests/rdp/RdpDvcTestListener.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kDrdynvc = 1004, kRdpdr = 1005, kCliprdr = 1006;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Pdus {
public:
    explicit Pdus(ZvFuzzInput& input)
        : m_input(input)
    {
    }

    bool more() const { return m_input.length > 0; }
    uint8_t take() { return m_input.takeByte(); }

    // The next PDU and the channel it goes to.
    std::string next(uint16_t& channel)
    {
        m_out.clear();
        const uint8_t pick = take() % 3;
        if (pick == 0) {
            channel = kDrdynvc;
            drdynvc();
        } else if (pick == 1) {
            channel = kRdpdr;
            rdpdr();
        } else {
            channel = kCliprdr;
            cliprdr();
        }
        return m_out;
    }

private:
    void u8(uint32_t value) { m_out.push_back(char(value)); }
    void u16(uint32_t value)
    {
        u8(value);
        u8(value >> 8);
    }
    void u32(uint32_t value)
    {
        u16(value);
        u16(value >> 16);
    }
    void u64(uint64_t value)
    {
        u32(uint32_t(value));
        u32(uint32_t(value >> 32));
    }
    void bytes(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            u8(more() ? take() : uint8_t(i));
    }
    void utf16(const std::string& text, bool terminated = true)
    {
        for (char c : text)
            u16(uint8_t(c));
        if (terminated)
            u16(0);
    }

    // ---- drdynvc: a channel id in 1, 2 or 4 bytes, as the header's cbId says.
    void channelId(uint32_t id, uint8_t cbId)
    {
        if (cbId == 0)
            u8(id);
        else if (cbId == 1)
            u16(id);
        else
            u32(id);
    }

    void drdynvc()
    {
        static const char* const kNames[] = { "A", "Microsoft::Windows::RDS::Input", "Unknown", "" };
        const uint8_t op = take() % 6;
        const uint8_t cbId = take() % 3;
        const uint32_t id = take() < 240 ? 1 + take() % 4 : uint32_t(take()) << 24 | take();
        switch (op) {
        case 0: {
            const uint16_t version = 1 + take() % 3;
            u8(0x50);
            u8(0);
            u16(version);
            if (version > 1)
                bytes(8);
            break;
        }
        case 1:
            u8(0x10 | cbId);
            channelId(id, cbId);
            for (const char* c = kNames[take() % 4]; *c; ++c)
                u8(uint8_t(*c));
            u8(0);
            break;
        case 2: {
            const uint8_t sp = take() % 3;
            const uint32_t total = take() < 230 ? take() * 4u : uint32_t(take()) << (take() % 27);
            u8(0x20 | sp << 2 | cbId);
            channelId(id, cbId);
            if (sp == 0)
                u8(total);
            else if (sp == 1)
                u16(total);
            else
                u32(total);
            bytes(take() % 64);
            break;
        }
        case 3:
            u8(0x30 | cbId);
            channelId(id, cbId);
            bytes(take() % 64);
            break;
        case 4:
            u8(0x40 | cbId);
            channelId(id, cbId);
            break;
        default:
            // Compressed data, soft sync or an unknown command with whatever follows.
            u8(uint32_t(6 + take() % 10) << 4 | cbId);
            channelId(id, cbId);
            bytes(take() % 16);
            break;
        }
    }

    // ---- rdpdr
    void header(uint16_t packet)
    {
        u16(0x4472);
        u16(packet);
    }

    std::string path()
    {
        static const char* const kPaths[] = { "\\a.txt", "\\dir", "\\dir\\new.txt", "\\..\\outside\\keep.txt",
            "\\out\\keep.txt", "\\out\\made.txt", "..\\outside\\made.txt", "\\dir\\..\\..\\outside", "/etc/passwd",
            "C:\\outside\\keep.txt", "\\\\server\\share\\x", "", "\\a.txt:stream", "\\dir\\*" };
        return kPaths[take() % (sizeof kPaths / sizeof kPaths[0])];
    }

    void rdpdr()
    {
        const uint8_t op = take() % 8;
        if (op == 0) {
            header(0x496E);
            u16(1);
            u16(take() % 2 ? 12 : 5);
            u32(take());
            return;
        }
        if (op == 1) {
            header(0x5350);
            u16(2);
            u16(0);
            u16(1);
            u16(44);
            u32(2);
            u32(2);
            u32(0);
            u16(1);
            u16(12);
            u32(0xFFFF);
            u32(0);
            u32(7);
            u32(0);
            u32(0);
            u32(0);
            u16(4);
            u16(8);
            u32(2);
            return;
        }
        if (op == 2) {
            header(0x4343);
            u16(1);
            u16(12);
            u32(take());
            return;
        }
        if (op == 3) {
            header(take() % 2 ? 0x554C : 0x6472);
            bytes(take() % 8);
            return;
        }
        // A device I/O request: on the disk (device 1), a device never announced, or any id.
        header(0x4952);
        const uint8_t device = take();
        u32(device < 200 ? 1 : device < 240 ? 2 + device % 4 : uint32_t(take()) << 8);
        u32(take() % 6);
        u32(take());
        static constexpr uint32_t kMajors[] = { 0, 2, 3, 4, 5, 6, 10, 12, 14, 16, 17, 18 };
        const uint32_t major = kMajors[take() % 12];
        const uint32_t minor = major == 12 ? 1 + take() % 2 : 0;
        u32(major);
        u32(minor);
        switch (major) {
        case 0: {
            static constexpr uint32_t kAccess[] = { 0x80000000, 0x40000000, 0x10000000, 0x10000, 0x120089 };
            const std::string name = path();
            u32(kAccess[take() % 5]);
            u64(0);
            u32(take() % 2 ? 0x80 : 0x10);
            u32(7);
            u32(take() % 6);
            u32(take() % 2 ? 0x1000 : take() % 2 ? 1 : 0x40);
            u32(uint32_t(name.empty() ? 0 : 2 * name.size() + 2));
            if (!name.empty())
                utf16(name);
            break;
        }
        case 3:
            u32(take() < 230 ? take() : 0xFFFFFFFF);
            u64(take());
            bytes(20);
            break;
        case 4: {
            const uint32_t length = take() % 32;
            u32(take() < 230 ? length : length + 1000);
            u64(take() < 230 ? take() : 0xFFFFFFFFFFFF0000ull);
            bytes(20);
            bytes(length);
            break;
        }
        case 5:
        case 10:
            u32(take() % 40);
            u32(take());
            bytes(24);
            break;
        case 6: {
            const uint32_t kind = take() % 3 == 0 ? 10 : take() % 20;
            if (kind == 10) {
                const std::string name = path();
                u32(10);
                u32(uint32_t(6 + 2 * name.size() + 2));
                bytes(24);
                u8(take() % 2);
                u8(0);
                u32(uint32_t(2 * name.size() + 2));
                utf16(name);
            } else {
                const uint32_t length = take() % 40;
                u32(kind);
                u32(length);
                bytes(24);
                bytes(length);
            }
            break;
        }
        case 12: {
            const std::string name = path();
            u32(take() % 40);
            u8(take() % 2);
            u32(uint32_t(name.empty() ? 0 : 2 * name.size() + 2));
            bytes(23);
            if (!name.empty())
                utf16(name);
            break;
        }
        case 14: {
            const uint32_t input = take() % 16;
            u32(take());
            u32(input);
            u32(uint32_t(take()) << 16 | take());
            bytes(20);
            bytes(input);
            break;
        }
        default:
            bytes(32 + take() % 8);
            break;
        }
    }

    // ---- cliprdr
    void clipHeader(uint16_t type, uint16_t flags, size_t length)
    {
        u16(type);
        u16(flags);
        u32(uint32_t(length));
    }

    void cliprdr()
    {
        const uint8_t op = take() % 9;
        switch (op) {
        case 0:
            clipHeader(7, 0, 16);
            u16(1);
            u16(0);
            u16(1);
            u16(12);
            u32(2);
            u32(take() & 0x1E);
            break;
        case 1:
            clipHeader(1, 0, 0);
            break;
        case 2: {
            // Long format names: text, a file list, a private one.
            static const std::pair<uint32_t, const char*> kFormats[]
                = { { 13, "" }, { 1, "" }, { 0xC0B1, "FileGroupDescriptorW" }, { 0xC0B2, "FileContents" },
                      { 0xC0B3, "HTML Format" }, { 0xC0B4, "" } };
            std::string formats;
            std::swap(formats, m_out);
            const uint32_t count = take() % 4;
            for (uint32_t i = 0; i < count; ++i) {
                const auto& [id, name] = kFormats[take() % 6];
                u32(id);
                utf16(name);
            }
            std::swap(formats, m_out);
            clipHeader(2, 0, formats.size());
            m_out += formats;
            break;
        }
        case 3:
            clipHeader(3, take() % 2 ? 1 : 2, 0);
            break;
        case 4:
            clipHeader(4, 0, 4);
            u32(take() % 2 ? 13 : 0xC0B1);
            break;
        case 5: {
            // A file list with names that lead out of any folder, or text.
            if (take() % 2) {
                static const char* const kNames[]
                    = { "ok.txt", "..\\..\\escape.txt", "/abs/path.txt", "dir\\..\\..\\x", "", "a:b", "con" };
                const uint32_t count = take() % 4;
                clipHeader(5, 1, 4 + size_t(count) * 592);
                u32(count);
                for (uint32_t i = 0; i < count; ++i) {
                    const size_t start = m_out.size();
                    u32(take() % 2 ? 0x20 : 0x60);
                    bytes(32);
                    u32(take() % 2 ? 0x10 : 0x80);
                    bytes(16);
                    u32(0);
                    u32(take());
                    utf16(kNames[take() % 7]);
                    m_out.resize(start + 592, '\0');
                }
            } else {
                const size_t length = take() % 40;
                clipHeader(5, take() % 2 ? 1 : 2, length);
                bytes(length);
            }
            break;
        }
        case 6:
            clipHeader(8, 0, 28);
            u32(take());
            u32(take() % 4);
            u32(take() % 2 ? 1 : 2);
            u32(take());
            u32(0);
            u32(take() < 230 ? take() : 0xFFFFFFFF);
            u32(take());
            break;
        case 7:
            clipHeader(take() % 2 ? 10 : 11, 0, 4);
            u32(take());
            break;
        default: {
            const size_t length = take() % 24;
            clipHeader(9, take() % 2 ? 1 : 2, length + 4);
            u32(take());
            bytes(length);
            break;
        }
        }
    }

    ZvFuzzInput& m_input;
    std::string m_out;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path scratch = [] {
        std::string pattern = (fs::temp_directory_path() / "zv-fuzz-channels-XXXXXX").string();
        fs::path made(::mkdtemp(pattern.data()));
        static fs::path removed = made;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(removed, ignored);
        });
        return made;
    }();
    const fs::path share = scratch / "share", outside = scratch / "outside";
    std::error_code ignored;
    fs::remove_all(share, ignored);
    fs::remove_all(outside, ignored);
    fs::create_directories(share / "dir");
    fs::create_directories(outside);
    std::ofstream(share / "a.txt") << "0123456789";
    std::ofstream(outside / "keep.txt") << "keep";
    fs::create_directory_symlink(outside, share / "out", ignored);

    ZvFuzzInput input { data, size };
    {
        auto instance = nMake<freerdp>();
        if (!instance->newContext())
            return 0;
        rdpSettings* settings = instance->context->settings;
        auto manager = nMake<RDPChanMan>();
        auto dynamic = nMake<RDPDRDynVCPlugin>();
        dynamic->setContext(instance->context);
        auto listener = nMake<RdpDvcTestListener>("A", false);
        listener->onData
            = [](uint32_t, const uint8_t*, uint32_t length) { ZV_FUZZ_CHECK(length <= kDrdynvcMaxMessage); };
        auto touch = nMake<RDPEIPlugin>();
        touch->setClock([] { return uint64_t(0); });
        dynamic->addDynamicPlugin(listener.get());
        dynamic->addDynamicPlugin(touch.get());
        auto devices = nMake<rdpdrPlugin>(
            NSTR("fuzz"), NSTR("Files"), NString::stringWithUTF8String(share.c_str()).get(), false);
        auto clipboard = nMake<cliprdrPlugin>();
        manager->loadPlugin(settings, dynamic.get());
        manager->loadPlugin(settings, devices.get());
        manager->loadPlugin(settings, clipboard.get());
        manager->pre_connect(instance.get());
        for (uint32_t i = 0; i < settings->channelCount; ++i)
            settings->channelDefArray[i].channelId = uint16_t(kDrdynvc + i);
        instance->channelSend = [](freerdp*, uint16_t id, const uint8_t*, size_t length) {
            ZV_FUZZ_CHECK(id >= kDrdynvc && id <= kCliprdr);
            if (id == kDrdynvc)
                ZV_FUZZ_CHECK(length <= kDrdynvcChunkSize);
            return true;
        };
        manager->post_connect(instance.get());
        Pdus pdus(input);
        for (int count = 0; pdus.more() && count < 64; ++count) {
            uint16_t channel = 0;
            const std::string pdu = pdus.next(channel);
            const auto* bytes = reinterpret_cast<const uint8_t*>(pdu.data());
            // Whole, or in chunks of the static channel (first, middle, last) of a size the input picks.
            const uint8_t chunking = pdus.take();
            const size_t chunk = chunking < 200 || pdu.empty() ? pdu.size() : 1 + chunking % pdu.size();
            for (size_t at = 0; at < pdu.size() || (at == 0 && pdu.empty()); at += std::max<size_t>(chunk, 1)) {
                const size_t length = std::min(chunk, pdu.size() - at);
                uint32_t flags = (at == 0 ? 1u : 0u) | (at + length >= pdu.size() ? 2u : 0u);
                if (length != 0 || pdu.empty())
                    manager->channel_data(instance.get(), channel, bytes + at, length, flags, uint32_t(pdu.size()));
                if (pdu.empty())
                    break;
            }
            if (chunking & 1)
                for (const auto& [id, open] : listener->channels) {
                    (void)open;
                    listener->write(id, std::vector<uint8_t>(chunking >> 1, 0x5A));
                    break;
                }
            manager->check_fds(instance.get());
            while (RDP_EVENT* event = manager->pop_event())
                rdp_channel_event_free(event);
        }
        // The session ends with requests still on the device thread and clipboard requests unanswered.
        manager->close(instance.get());
        while (RDP_EVENT* event = manager->pop_event())
            rdp_channel_event_free(event);
    }
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(outside)) {
        (void)entry;
        ++entries;
    }
    ZV_FUZZ_CHECK(entries == 1 && readAll(outside / "keep.txt") == "keep");
    return 0;
}
