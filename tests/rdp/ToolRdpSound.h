// The sound devices of the RDP tools: --sound-out none|pulse|fake:RATE/CHANNELS/BITS,...[@BUFFERED_MS] and
// --mic none|pulse|fake:RATE/CHANNELS/BITS, the fake ones printing what they are told.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ZvTool.h"
#include "media/linux/NPulseAudioIn.h"
#include "media/linux/NPulseAudioOut.h"
#include "rdp/channels/RDPAudinPlugin.h"
#include "rdp/channels/RDPSoundChannel.h"
#include "tests/rdp/RdpSoundFakes.h"

namespace rdpsound {

// RATE/CHANNELS/BITS; none when the text is not of that form.
inline NSmartPtr<NMediaType> pcmOf(const std::string& text)
{
    int64_t v[3] = {};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? text.find('/', at) : text.size();
        if (end == std::string::npos || !zvtool::parseInteger(text.substr(at, end - at), 1, 1000000, v[i]))
            return nullptr;
        at = end + 1;
    }
    return NMediaType::createPCMType(int32_t(v[1]), int32_t(v[0]), int32_t(v[2]));
}

struct Output {
    bool valid = false;
    bool given = false; // false: the channel's own choice
    NSmartPtr<NAudioOut> output;
};

inline Output outputOf(const std::string& spec, std::function<void(const std::string&)> print)
{
    Output result;
    if (spec.empty()) {
        result.valid = true;
        return result;
    }
    result.given = true;
    if (spec == "none") {
        result.valid = true;
    } else if (spec == "pulse") {
        result.output = nMake<NPulseAudioOut>();
        result.valid = true;
    } else if (spec.rfind("fake:", 0) == 0) {
        std::string list = spec.substr(5);
        int64_t bufferedMs = 0;
        if (const size_t at = list.find('@'); at != std::string::npos) {
            if (!zvtool::parseInteger(list.substr(at + 1), 0, 60000, bufferedMs))
                return result;
            list.resize(at);
        }
        std::vector<NSmartPtr<NMediaType>> types;
        size_t at = 0;
        while (at <= list.size()) {
            const size_t end = std::min(list.find(',', at), list.size());
            NSmartPtr<NMediaType> type = pcmOf(list.substr(at, end - at));
            if (!type)
                return result;
            types.push_back(type);
            at = end + 1;
        }
        auto fake = nMake<FakeSoundOutput>(types);
        fake->buffered = double(bufferedMs) / 1000.0;
        fake->observer = std::move(print);
        result.output = fake;
        result.valid = true;
    }
    return result;
}

struct Mic {
    bool valid = false;
    RDPAudinPlugin::DeviceMaker maker;
    // The fake devices made so far, the newest last.
    std::shared_ptr<std::vector<NSmartPtr<FakeAudioIn>>> fakes = std::make_shared<std::vector<NSmartPtr<FakeAudioIn>>>();
};

inline Mic micOf(const std::string& spec)
{
    Mic mic;
    if (spec.empty() || spec == "pulse") {
        mic.maker = [] { return NSmartPtr<NAudioIn>(nMake<NPulseAudioIn>().get()); };
        mic.valid = true;
    } else if (spec == "none") {
        mic.maker = [] { return NSmartPtr<NAudioIn>(); };
        mic.valid = true;
    } else if (spec.rfind("fake:", 0) == 0) {
        NSmartPtr<NMediaType> type = pcmOf(spec.substr(5));
        if (!type)
            return mic;
        auto fakes = mic.fakes;
        mic.maker = [type, fakes] {
            fakes->push_back(nMake<FakeAudioIn>(std::vector<NSmartPtr<NMediaType>> { type }));
            return NSmartPtr<NAudioIn>(fakes->back().get());
        };
        mic.valid = true;
    }
    return mic;
}

} // namespace rdpsound
