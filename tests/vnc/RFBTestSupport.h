// Scripted servers for the engine tests: the bytes a server sends, built field by field, and an
// owner that records what the engine reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDataOutputStream.h"
#include "vnc/RFBClientEngine.h"

namespace rfbtest {

struct Bytes {
    std::string data;

    Bytes& text(const std::string& value)
    {
        data += value;
        return *this;
    }
    Bytes& u8(uint32_t value)
    {
        data += char(value);
        return *this;
    }
    Bytes& u16(uint32_t value) { return u8(value >> 8).u8(value); }
    Bytes& u32(uint32_t value) { return u16(value >> 16).u16(value); }
    Bytes& s32(int32_t value) { return u32(uint32_t(value)); }
    Bytes& append(const Bytes& other)
    {
        data += other.data;
        return *this;
    }
    Bytes& zeros(size_t count)
    {
        data.append(count, '\0');
        return *this;
    }
    // ServerInit of a size with the 32-bit format and a name.
    Bytes& serverInit(uint32_t width, uint32_t height, const std::string& name = "test")
    {
        u16(width).u16(height);
        uint8_t format[16];
        RFBPixelFormat::forBitsPerPixel(32).encode(format);
        data.append(reinterpret_cast<const char*>(format), 16);
        return u32(uint32_t(name.size())).text(name);
    }
    // A 3.8 server offering None, accepting, and sending ServerInit.
    Bytes& connected(uint32_t width, uint32_t height)
    {
        return text("RFB 003.008\n").u8(1).u8(1).u32(0).serverInit(width, height);
    }
    Bytes& rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int32_t encoding)
    {
        return u16(x).u16(y).u16(w).u16(h).s32(encoding);
    }
    Bytes& update(uint32_t rects) { return u8(0).u8(0).u16(rects); }
};

struct Recorder : MRFBClientEngineOwner {
    std::string passwordText;
    int32_t choice = -2; // -2: the default choice
    std::vector<uint8_t> offered;
    std::vector<std::pair<int32_t, NIntRect>> rects;
    int32_t updates = 0;
    int32_t bells = 0;
    std::vector<std::string> cutTexts;
    std::vector<int32_t> resizeResults;
    std::vector<std::pair<int32_t, int32_t>> sizes;

    int32_t chooseSecurityType(const std::vector<uint8_t>& types) override
    {
        offered = types;
        return choice == -2 ? MRFBClientEngineOwner::chooseSecurityType(types) : choice;
    }
    std::string password() override { return passwordText; }
    void rectangleDecoded(int32_t encoding, const NIntRect& rect) override { rects.emplace_back(encoding, rect); }
    void updateEnded() override { ++updates; }
    void bell() override { ++bells; }
    void serverCutText(const std::string& text) override { cutTexts.push_back(text); }
    void desktopSizeResult(int32_t status) override { resizeResults.push_back(status); }
    void desktopSizeChanged(int32_t width, int32_t height) override { sizes.emplace_back(width, height); }
};

// An engine reading the script; what it writes lands in sent.
struct Session {
    NSmartPtr<NMutableData> sent = NMutableData::dataWithLength(0);
    NSmartPtr<RFBClientEngine> engine;
    Recorder owner;

    explicit Session(const std::string& script, const RFBClientOptions& options = RFBClientOptions())
        : m_script(NData::dataWithBytes(script.data(), script.size()))
    {
        engine = nMake<RFBClientEngine>(NDataInputStream::inputStreamWithData(m_script.get()).get(),
            NDataOutputStream::outputStreamWithData(sent.get()).get(), &owner, options);
    }
    // Handles messages until the first failure, which it answers (-2006 at the script's end).
    int32_t runToEnd()
    {
        for (;;) {
            if (int32_t result = engine->processMessage(); result < 0)
                return result;
        }
    }
    std::string sentBytes() const { return std::string(reinterpret_cast<const char*>(sent->bytes()), sent->length()); }

private:
    NSmartPtr<NData> m_script;
};

} // namespace rfbtest
