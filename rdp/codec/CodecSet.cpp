#include "rdp/codec/CodecSet.h"

#include "rdp/codec/Clear.h"
#include "rdp/codec/H264.h"
#include "rdp/codec/NSCodec.h"
#include "rdp/codec/Planar.h"
#include "rdp/codec/Progressive.h"
#include "rdp/codec/RemoteFX.h"

RDPCodecSet::RDPCodecSet(void* owner_, RDPVideoManagerFactory videoManagerFactory)
    : owner(owner_)
    , m_videoManagerFactory(videoManagerFactory)
{
}

RDPCodecSet::~RDPCodecSet()
{
    rfx_context_destroy(remoteFX);
    remoteFX = nullptr;
    nscodec_context_destroy(nsCodec);
    nsCodec = nullptr;
    h264_context_destroy(h264);
    h264 = nullptr;
    clearcodec_context_destroy(clearCodec);
    clearCodec = nullptr;
    progressive_context_free(progressive);
    progressive = nullptr;
    planar_context_destroy(planar);
    planar = nullptr;
    videoManager.reset();
}

bool RDPCodecSet::prepare(uint32_t flags, uint32_t width, uint32_t height)
{
    if ((flags & kRdpCodecPlanar) && !planar) {
        PlanarContext* made = planar_context_create(0, 64, 64);
        if (!made)
            return false;
        if (!planar_context_reset(made)) {
            planar_context_destroy(made);
            return false;
        }
        planar = made;
    }
    if ((flags & kRdpCodecNSCodec) && !nsCodec) {
        NSCodecContext* made = nscodec_context_create();
        if (!made)
            return false;
        if (width > 0xFFFF || height > 0xFFFF
            || nscodec_context_set_size(made, uint16_t(width), uint16_t(height)) != 1) {
            nscodec_context_destroy(made);
            return false;
        }
        nsCodec = made;
    }
    if ((flags & kRdpCodecRemoteFX) && !remoteFX) {
        RfxContext* made = rfx_context_create(false);
        if (!made)
            return false;
        if (width > 0xFFFF || height > 0xFFFF || !rfx_context_reset(made, uint16_t(width), uint16_t(height))) {
            rfx_context_destroy(made);
            return false;
        }
        remoteFX = made;
    }
    if ((flags & kRdpCodecClear) && !clearCodec) {
        ClearContext* made = clearcodec_context_create(false);
        if (!made)
            return false;
        if (clearcodec_context_reset(made) != 1) {
            clearcodec_context_destroy(made);
            return false;
        }
        clearCodec = made;
    }
    if ((flags & kRdpCodecProgressive) && !progressive) {
        ProgressiveContext* made = progressive_context_new(false);
        if (!made)
            return false;
        if (!progressive_context_reset(made)) {
            progressive_context_free(made);
            return false;
        }
        progressive = made;
    }
    if ((flags & kRdpCodecH264) && !h264) {
        H264Context* made = h264_context_create(false);
        if (!made)
            return false;
        if (h264_context_set_size(made, width, height) != 1) {
            h264_context_destroy(made);
            return false;
        }
        h264 = made;
    }
    if ((flags & kRdpCodecVideoManager) && !videoManager) {
        videoManager = m_videoManagerFactory ? m_videoManagerFactory(owner) : nullptr;
        if (!videoManager)
            return false;
    }
    return true;
}

bool RDPCodecSet::reset(uint32_t flags, uint32_t width, uint32_t height)
{
    bool result = true;
    if ((flags & kRdpCodecPlanar) && planar)
        result &= planar_context_reset(planar);
    if ((flags & kRdpCodecNSCodec) && nsCodec)
        result &= width <= 0xFFFF && height <= 0xFFFF
            && nscodec_context_set_size(nsCodec, uint16_t(width), uint16_t(height)) == 1;
    if ((flags & kRdpCodecRemoteFX) && remoteFX)
        result &= width <= 0xFFFF && height <= 0xFFFF && rfx_context_reset(remoteFX, uint16_t(width), uint16_t(height));
    if ((flags & kRdpCodecClear) && clearCodec)
        result &= clearcodec_context_reset(clearCodec) == 1;
    if ((flags & kRdpCodecProgressive) && progressive)
        result &= progressive_context_reset(progressive);
    if ((flags & kRdpCodecH264) && h264)
        result &= h264_context_set_size(h264, width, height) == 1;
    if ((flags & (kRdpCodecH264 | kRdpCodecVideoManager)) && videoManager)
        result &= videoManager->reset(width, height) == 0;
    return result;
}
