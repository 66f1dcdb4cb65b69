// What the multi-viewer's zvtool commands share: sizes and colour lists of the command line, and tiles showing
// a screen of one colour each.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ZvTool.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/multiviewer/ZVGLMultiViewerRenderer.h"

namespace zvtool::mv {

inline bool parseSize(const std::string& text, double& width, double& height)
{
    size_t x = text.find('x');
    return x != std::string::npos && zvtool::parseDouble(text.substr(0, x), 1, 4096, width)
        && zvtool::parseDouble(text.substr(x + 1), 1, 4096, height);
}

// RRGGBB,... as RGBA words with red in the low byte; false (with the usage error said) for a bad word.
inline bool parseColours(const std::string& list, std::vector<uint32_t>& colours)
{
    for (size_t start = 0; !list.empty() && start <= list.size();) {
        size_t comma = list.find(',', start);
        std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint32_t rgb = 0;
        if (word.size() != 6 || !zvtool::parseHexWord(word, 0xFFFFFF, rgb)) {
            zvtool::usageError("--colors wants RRGGBB,...: " + word);
            return false;
        }
        colours.push_back(0xFF000000u | (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

// The screens of the tiles: one framebuffer of the size per colour, shown by the tile of the same index
// (tiles are added when there are fewer). False when a framebuffer cannot be made.
struct ColouredScreens {
    std::vector<NSmartPtr<RFBFramebuffer>> buffers;
    std::vector<NSmartPtr<ZVGLFrameBufferLayer>> layers;

    bool attach(ZVGLMultiViewerRenderer* r, const std::vector<uint32_t>& colours, int64_t w, int64_t h)
    {
        if (colours.size() > size_t(r->itemsCount()))
            r->setItemsCount(int32_t(colours.size()));
        for (size_t i = 0; i < colours.size(); ++i) {
            auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
            fb->setInternalFormat(kNBitmapFormatBGRA32);
            if (fb->setPhysicalSize(w, h) != 0)
                return false;
            uint32_t c = colours[i];
            uint32_t bgra = (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);
            uint8_t* pixels = fb->lockPixels();
            for (int64_t y = 0; y < h; ++y)
                std::fill_n(reinterpret_cast<uint32_t*>(pixels + fb->bytesPerRow() * y), w, bgra);
            fb->unlockPixels();
            fb->addDirtyRect({ 0, 0, w, h });
            fb->setValid(true);
            auto layer = ZVGLFrameBufferLayer::create(fb);
            layer->setSourceRect({ 0, 0, w, h });
            layer->setFrame({ 0, 0, w, h });
            NSmartPtr<MZVPRenderer> tile = r->rendererForItem(int32_t(i));
            tile->setDesktopRect(0, 0, w, h);
            tile->addLayer(layer);
            buffers.push_back(fb);
            layers.push_back(layer);
        }
        return true;
    }
    void detach()
    {
        for (auto& layer : layers)
            layer->setHolder(nullptr);
        layers.clear();
        buffers.clear();
    }
};

} // namespace zvtool::mv
