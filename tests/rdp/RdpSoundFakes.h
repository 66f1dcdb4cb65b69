// Stand-ins for the media layer that the sound channels' tests and tools drive: an output that records what it is
// told, a capture device that delivers samples on request, and codecs that accept one type each; and a channel
// manager that keeps the one listener a plug-in creates.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/NAudioIn.h"
#include "media/NMediaTransform.h"
#include "rdp/channels/ZVWTS.h"

class FakeSoundOutput final : public NAudioOut {
    N_CLASS_NAME(FakeSoundOutput)
public:
    N_QUERY_INTERFACE(NAudioOut)

    // Types as RATE/CHANNELS/BITS.
    explicit FakeSoundOutput(std::vector<NSmartPtr<NMediaType>> types)
        : m_types(std::move(types))
    {
    }
    NSmartPtr<NArray> supportedTypes() override
    {
        auto array = NMutableArray::array();
        for (auto& t : m_types)
            array->addObject(t.get());
        return array;
    }
    double queuedDuration() override { return buffered; }
    int32_t state() override { return m_state; }
    int32_t setState(int32_t state) override
    {
        m_state = state;
        states.push_back(state);
        if (observer)
            observer(state == 0 ? "output stop" : state == 1 ? "output play" : "output pause");
        return 0;
    }
    float volume() override { return m_volume; }
    int32_t setVolume(float volume) override
    {
        m_volume = volume;
        if (observer) {
            char text[32];
            std::snprintf(text, sizeof text, "volume %.3f", double(volume));
            observer(text);
        }
        return 0;
    }
    int32_t setInputType(NMediaType* type) override
    {
        inputType = type;
        return 0;
    }
    int32_t pushSample(NMediaSample* sample) override
    {
        const NMediaSampleBuffer* b = sample->buffer();
        std::vector<uint8_t> bytes(b->bytes(), b->bytes() + b->length());
        if (observer) {
            static const char* digits = "0123456789abcdef";
            std::string text = "play ";
            for (uint8_t v : bytes) {
                text += digits[v >> 4];
                text += digits[v & 15];
            }
            observer(text);
        }
        pushed.push_back(std::move(bytes));
        times.push_back(sample->time());
        return 0;
    }

    double buffered = 0.0;
    std::vector<int32_t> states;
    std::vector<std::vector<uint8_t>> pushed;
    std::vector<double> times;
    NSmartPtr<NMediaType> inputType;
    std::function<void(const std::string&)> observer;

private:
    std::vector<NSmartPtr<NMediaType>> m_types;
    int32_t m_state = 0;
    float m_volume = 1.0f;
};

// Accepts one input subtype; each push comes out as one sample of the output type, its bytes prefixed with the
// prefix.
class FakeSoundCodec {
public:
    std::vector<uint8_t> transform(const NMediaSample* s, const std::string& prefix)
    {
        std::vector<uint8_t> out(prefix.begin(), prefix.end());
        out.insert(out.end(), s->buffer()->bytes(), s->buffer()->bytes() + s->buffer()->length());
        return out;
    }
};

class FakeAudioDecoder final : public NAudioDecoder {
    N_CLASS_NAME(FakeAudioDecoder)
public:
    N_QUERY_INTERFACE(NAudioDecoder)
    FakeAudioDecoder(uint32_t accepts, NSmartPtr<NMediaType> output)
        : m_accepts(accepts)
        , m_output(std::move(output))
    {
    }
    int32_t setInputType(NMediaType* type) override { return type && type->subtype() == m_accepts ? 0 : -1; }
    int32_t pushSample(NMediaSample* sample) override
    {
        const std::vector<uint8_t> out = FakeSoundCodec().transform(sample, "DEC");
        m_pending.push_back(
            NMediaSample::createWithBytes(m_output.get(), out.data(), out.size(), 0, nullptr, sample->time()));
        return 0;
    }
    NSmartPtr<NMediaSample> pullSample() override
    {
        if (m_pending.empty())
            return nullptr;
        auto s = m_pending.front();
        m_pending.erase(m_pending.begin());
        return s;
    }
    NSmartPtr<NArray> outputTypes() override { return NArray::arrayWithObject(m_output.get()); }
    NSmartPtr<NMediaType> outputType() override { return m_output; }
    int32_t setOutputType(NMediaType*) override { return -1; }

private:
    uint32_t m_accepts;
    NSmartPtr<NMediaType> m_output;
    std::vector<NSmartPtr<NMediaSample>> m_pending;
};

// Produces one output subtype from PCM of one rate; its pushes come out prefixed with its tag.
class FakeAudioEncoder final : public NAudioEncoder {
    N_CLASS_NAME(FakeAudioEncoder)
public:
    N_QUERY_INTERFACE(NAudioEncoder)
    FakeAudioEncoder(std::string tag, uint32_t produces, int32_t inputRate)
        : m_tag(std::move(tag))
        , m_produces(produces)
        , m_inputRate(inputRate)
    {
    }
    NSmartPtr<NString> name() override { return NString::stringWithUTF8String(m_tag.c_str()); }
    int32_t setOutputType(NMediaType* type) override
    {
        if (!type || type->subtype() != m_produces)
            return -1;
        m_output = type;
        return 0;
    }
    int32_t setInputType(NMediaType* type) override
    {
        return type && type->subtype() == kNMediaTypePCM && type->intForKey(kNMediaTypeSampleRate) == m_inputRate
            ? 0
            : -1;
    }
    int32_t pushSample(NMediaSample* sample) override
    {
        const std::vector<uint8_t> out = FakeSoundCodec().transform(sample, m_tag);
        m_pending = NMediaSample::createWithBytes(m_output.get(), out.data(), out.size(), 0, nullptr, sample->time());
        return 0;
    }
    NSmartPtr<NMediaSample> pullSample() override
    {
        auto s = m_pending;
        m_pending = nullptr;
        return s;
    }
    NSmartPtr<NArray> outputTypes() override { return NArray::emptyArray(); }
    NSmartPtr<NMediaType> outputType() override { return m_output; }

private:
    std::string m_tag;
    uint32_t m_produces;
    int32_t m_inputRate;
    NSmartPtr<NMediaType> m_output;
    NSmartPtr<NMediaSample> m_pending;
};

// Delivers samples only when asked; accepts exactly the types it lists.
class FakeAudioIn final : public NAudioIn {
    N_CLASS_NAME(FakeAudioIn)
public:
    N_QUERY_INTERFACE(NAudioIn)
    explicit FakeAudioIn(std::vector<NSmartPtr<NMediaType>> types)
        : m_types(std::move(types))
    {
    }
    int32_t setDevice(NAudioDevice*) override { return 0; }
    NSmartPtr<NArray> supportedTypes() override
    {
        auto array = NMutableArray::array();
        for (auto& t : m_types)
            array->addObject(t.get());
        return array;
    }
    int32_t setOutputType(NMediaType* type) override
    {
        if (refuses && refuses(type))
            return -1;
        for (auto& t : m_types)
            if (t->subtype() == type->subtype() && t->intForKey(kNMediaTypeSampleRate) == type->intForKey(kNMediaTypeSampleRate)
                && t->intForKey(kNMediaTypeChannels) == type->intForKey(kNMediaTypeChannels)
                && t->intForKey(kNMediaTypeDepthBits) == type->intForKey(kNMediaTypeDepthBits)) {
                current = t;
                return 0;
            }
        return -1;
    }
    int32_t setState(int32_t state) override
    {
        this->state = state;
        return 0;
    }
    // N samples of 4096 bytes, byte j of sample k = (k + j) mod 256.
    void deliver(int count)
    {
        for (int k = 0; k < count; ++k) {
            std::vector<uint8_t> bytes(4096);
            for (size_t j = 0; j < bytes.size(); ++j)
                bytes[j] = uint8_t((size_t(k) + j) & 0xFF);
            auto sample = NMediaSample::createWithBytes(current.get(), bytes.data(), bytes.size(), 0, nullptr, 0);
            sampleCallbacks.invokeAll(this, sample.get());
        }
    }

    int32_t state = 0;
    NSmartPtr<NMediaType> current;
    // Types listed but refused when set.
    std::function<bool(NMediaType*)> refuses;

private:
    std::vector<NSmartPtr<NMediaType>> m_types;
};

class FakeListenerManager final : public NObject, public ZVWTSVirtualChannelManager {
    N_CLASS_NAME(FakeListenerManager)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelManager)
    uint32_t CreateListener(const char* name, uint32_t, ZVWTSListenerCallback* callback, ZVWTSListener**) override
    {
        this->name = name;
        listener = callback;
        return 0;
    }
    uint32_t PushEvent(RDP_EVENT* event) override
    {
        rdp_channel_event_free(event);
        return 0;
    }
    NSmartPtr<ZVWTSVirtualChannel> FindChannelById(uint32_t) override { return nullptr; }
    std::string name;
    ZVWTSListenerCallback* listener = nullptr;
};
