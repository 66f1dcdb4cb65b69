// The bitmap decoders of one drawing target, made on demand: a caller names the codecs it is about to use with a
// flag word, the set creates and sizes the missing ones, and can resize the selected ones for a new surface size.
#pragma once

#include <cstdint>
#include <memory>

struct PlanarContext;
struct NSCodecContext;
struct RfxContext;
struct ClearContext;
struct ProgressiveContext;
struct H264Context;

enum RDPCodecFlags : uint32_t {
    kRdpCodecPlanar = 2,
    kRdpCodecNSCodec = 4,
    kRdpCodecRemoteFX = 8,
    kRdpCodecClear = 16,
    kRdpCodecProgressive = 64,
    kRdpCodecH264 = 128,
    kRdpCodecVideoManager = 256,
};

// What the set needs of the graphics pipeline's video manager: its annex-B H.264 decoder, resized with the set.
class RDPVideoDecoderInterface {
public:
    virtual ~RDPVideoDecoderInterface() = default;
    // 0 when the decoder accepted the size.
    virtual int reset(uint32_t width, uint32_t height) = 0;
};

// Makes the video manager's decoder interface, or null when it cannot be made; the pipeline installs its own.
using RDPVideoManagerFactory = std::shared_ptr<RDPVideoDecoderInterface> (*)(void* owner);

class RDPCodecSet {
public:
    explicit RDPCodecSet(void* owner, RDPVideoManagerFactory videoManagerFactory = nullptr);
    ~RDPCodecSet();
    RDPCodecSet(const RDPCodecSet&) = delete;
    RDPCodecSet& operator=(const RDPCodecSet&) = delete;

    // True when every selected codec exists afterwards. Creation runs in the order planar, NSCodec, RemoteFX,
    // ClearCodec, progressive, H.264, video manager and stops at the first failure.
    bool prepare(uint32_t flags, uint32_t width, uint32_t height);
    // True when every selected codec that exists accepted the size; creates nothing.
    bool reset(uint32_t flags, uint32_t width, uint32_t height);

    void* owner;
    RfxContext* remoteFX = nullptr;
    NSCodecContext* nsCodec = nullptr;
    H264Context* h264 = nullptr;
    ClearContext* clearCodec = nullptr;
    ProgressiveContext* progressive = nullptr;
    PlanarContext* planar = nullptr;
    std::shared_ptr<RDPVideoDecoderInterface> videoManager;

private:
    RDPVideoManagerFactory m_videoManagerFactory;
};
