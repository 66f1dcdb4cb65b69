/*
 * Holds the drawing target; a layer without the framebuffer interface leaves the framebuffer null,
 * which ZVPNVSDecoder refuses.
 */
#include "zvp/nvs/ZVPDecoder.h"

ZVPDecoder::~ZVPDecoder()
{
    m_layer = nullptr;
    m_framebuffer = nullptr;
}

void ZVPDecoder::setFrameBufferLayer(ZVPLayer* layer)
{
    m_layer = layer;
    MZVPFrameBufferLayer* framebufferLayer = queryInterfaceAs<MZVPFrameBufferLayer>(layer);
    m_framebuffer = framebufferLayer != nullptr ? framebufferLayer->frameBuffer() : nullptr;
}
