// What the tests of the dynamic channels share: hex fixtures, a protocol handler whose PDUs are recorded instead
// of sent, and a reader of client data PDUs written from the drdynvc rules (not from the writer).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rdp/channels/RDPDynVC.h"

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

class RecordingDynVC : public RDPDynVC {
    N_CLASS_NAME(RecordingDynVC)
public:
    N_QUERY_INTERFACE(RDPDynVC)
    explicit RecordingDynVC(rdpContext* context)
        : RDPDynVC(nullptr, context)
    {
    }
    std::mutex mutex;
    std::vector<Bytes> sent;
    int32_t failAfter = -1; // PDUs accepted before sends fail

protected:
    int32_t send(NSmartPtr<wStream> stream) override
    {
        std::lock_guard lock(mutex);
        if (failAfter == 0)
            return 7;
        if (failAfter > 0)
            --failAfter;
        sent.emplace_back(stream->buffer(), stream->buffer() + stream->position());
        return 0;
    }
    ~RecordingDynVC() override = default;
};

struct Message {
    uint32_t channel;
    Bytes data;
};

// An independent reader of client data PDUs: whole messages per channel, and false when the PDUs break the rules
// (an oversized PDU, a DATA_FIRST inside a message, a message longer than declared).
inline bool decodeWrites(const std::vector<Bytes>& pdus, std::vector<Message>& messages)
{
    std::map<uint32_t, std::pair<uint32_t, Bytes>> open;
    for (const Bytes& pdu : pdus) {
        if (pdu.empty() || pdu.size() > 1600)
            return false;
        const int cmd = pdu[0] >> 4, len = (pdu[0] >> 2) & 3, cb = pdu[0] & 3;
        size_t at = 1;
        auto value = [&](int code, uint32_t& v) {
            const size_t width = code == 0 ? 1 : code == 1 ? 2 : 4;
            if (at + width > pdu.size())
                return false;
            v = 0;
            for (size_t i = 0; i < width; ++i)
                v |= uint32_t(pdu[at + i]) << (8 * i);
            at += width;
            return true;
        };
        uint32_t id = 0, total = 0;
        if (!value(cb, id))
            return false;
        if (cmd == 2) {
            if (!value(len, total) || open.count(id))
                return false;
            open[id] = { total, Bytes(pdu.begin() + long(at), pdu.end()) };
        } else if (cmd == 3) {
            if (!open.count(id)) {
                messages.push_back({ id, Bytes(pdu.begin() + long(at), pdu.end()) });
                continue;
            }
            Bytes& data = open[id].second;
            data.insert(data.end(), pdu.begin() + long(at), pdu.end());
        } else {
            return false;
        }
        if (auto it = open.find(id); it != open.end()) {
            if (it->second.second.size() > it->second.first)
                return false;
            if (it->second.second.size() == it->second.first) {
                messages.push_back({ id, it->second.second });
                open.erase(it);
            }
        }
    }
    return open.empty();
}

inline NSmartPtr<wStream> streamOf(const Bytes& bytes)
{
    auto s = nMake<wStream>(bytes.size());
    s->writeBytes(bytes.data(), bytes.size());
    s->sealLength();
    s->setPosition(0);
    return s;
}

inline std::string hexText(const Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
