// zvtool viewer layers: the remote screen headless on the OpenGL back-end. A root tree holds a layer holder;
// a script on stdin makes framebuffers, layers, a cursor and video layers, and draws frames as the viewer's
// renderer does (premultiplied blending, no depth test, the layers' uploads first).
#include "ToolViewer.h"

#include <cstdio>
#include <iostream>
#include <map>

#include "../ngl/ToolNGLGLScene.h"
#include "CvShared/core/NData.h"
#include "ZvTool.h"
#include "media/NMediaType.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "viewer/ZVGLCursor.h"
#include "viewer/ZVGLLayerHolder.h"
#include "viewer/ZVGLVideoLayer.h"

namespace {

using Words = zvtool::ngl::GLScene::Words;
using zvtool::ngl::readImage;

// Serves both as the limit of the zoom command and as the factor for the surface made in start.
// The two must stay equal, or a zoomed frame would not fit the surface.
constexpr double kMaxZoom = 2;

// Reads count words from index first and fails on a missing word, a non-integer or a value out of
// range. On failure out holds the values read so far, so callers use it after a true result. One
// range applies to the whole group.
bool integers(const Words& words, size_t first, size_t count, int64_t min, int64_t max, std::vector<int64_t>& out)
{
    out.clear();
    for (size_t i = first; i < first + count; ++i) {
        int64_t value = 0;
        if (i >= words.size() || !zvtool::parseInteger(words[i], min, max, value))
            return false;
        out.push_back(value);
    }
    return true;
}

// Leaves on untouched when the word is neither 0 nor 1.
bool flag(const std::string& word, bool& on)
{
    if (word != "0" && word != "1")
        return false;
    on = word == "1";
    return true;
}

// Keeps the scene between script lines. A non-null m_manager is the mark that "desktop" has run;
// the other commands rely on it, on the root and on the holder. Framebuffers and layers are found
// by their script names in two separate maps, so one name may stand in both.
class LayerScript {
public:
    LayerScript(double scale, bool traceTiles)
        : m_scale(scale)
        , m_traceTiles(traceTiles)
    {
    }
    ~LayerScript()
    {
        // What was built on the manager is released before the manager shuts down, from the leaves
        // to the root. The manager is null when no "desktop" line got that far.
        m_layers.clear();
        m_cursor = nullptr;
        m_holder = nullptr;
        m_root = nullptr;
        if (m_manager != nullptr)
            m_manager->shutdown();
    }

    // 0, 1 for a failure of the back-end or a file, 2 for a malformed line.
    int run(const Words& words);

private:
    int start(const Words& words);
    bool putImage(RFBFramebuffer* fb, int64_t x, int64_t y, const std::string& path);
    int addLayer(const std::string& name, ZVGLLayer* layer);
    int sample(const Words& words);
    void placeCursor();
    // Draws only what asks for it, as the viewer's renderer does: the layers' own marks, or a change of the view
    // or of the tree made by the script since the last frame.
    void drawFrame(bool layersNeedRender);
    int snapshot(const std::string& path);
    // The size drawn, in pixels: desktop points times zoom times content scale, cut to an integer.
    // A desktop 100 wide at zoom 1.5 and scale 2 gives 300; one 101 wide at zoom 0.25 and scale 1
    // gives 25. The viewport and the snapshot both use it, so they cover the same area.
    int32_t pixelWidth() const { return int32_t(double(m_desktop.width) * m_zoom * m_scale); }
    int32_t pixelHeight() const { return int32_t(double(m_desktop.height) * m_zoom * m_scale); }

    double m_scale;
    bool m_traceTiles;
    double m_zoom = 1;
    // In desktop pixels; start puts its origin at 0,0.
    NIntRect m_desktop {};
    NSmartPtr<NGLOpenGLContextEGL> m_context;
    NSmartPtr<NGLRenderManager> m_manager;
    NSmartPtr<NGLRenderTree> m_root;
    NSmartPtr<ZVGLLayerHolder> m_holder;
    NSmartPtr<ZVGLCursor> m_cursor;
    NPoint m_cursorPosition {};
    std::map<std::string, NSmartPtr<RFBFramebuffer>> m_frameBuffers;
    std::map<std::string, NSmartPtr<ZVGLLayer>> m_layers;
    // Holds a reference to the samples pushed so far until the script object is destroyed.
    std::vector<NSmartPtr<NMediaSample>> m_samples;
    // Starts true so that the first frame sets the view's size and draws even when no layer asks
    // for it.
    bool m_viewChanged = true;
};

int LayerScript::start(const Words& words)
{
    std::vector<int64_t> n;
    // Sides run from 1 to 2048, which also bounds the surface: at the largest scale of 4 and the
    // largest zoom of 2 a side is 16384 pixels.
    if (words.size() != 3 || !integers(words, 1, 2, 1, 2048, n))
        return 2;
    m_desktop = { 0, 0, n[0], n[1] };
    NGLContextParams params;
    params.contentScale = float(m_scale);
    std::string error;
    // Room for the largest zoom; each frame draws into the part the view covers.
    auto width = int32_t(double(n[0]) * m_scale * kMaxZoom), height = int32_t(double(n[1]) * m_scale * kMaxZoom);
    // With "desktop 800 600" at scale 1 the surface is 1600 by 1200, and a frame at zoom 1 fills
    // 800 by 600 of it from the lower left corner.
    m_context = NGLOpenGLContextEGL::create(params, width, height, &error);
    if (m_context == nullptr) {
        std::fprintf(stderr, "viewer: no OpenGL context: %s\n", error.c_str());
        return 1;
    }
    m_manager = NGLRenderManager::create(m_context);
    // The 1 returned here ends the script; the manager is already stored, so the destructor still
    // shuts it down.
    if (m_manager->stateManager() == nullptr)
        return 1;
    m_manager->setContentScale(float(m_scale));
    // In points, not pixels: the content scale is given to the manager separately and must not be
    // multiplied in here.
    NRect view { 0, 0, double(n[0]), double(n[1]) };
    NGLNotifierRenderer::setViewFrame(m_manager->notifierRenderer(), view);
    m_root = nMake<NGLRenderTree>();
    m_root->initWithRenderManager(m_manager);
    m_root->setFrame(&view);
    m_root->setClearColor(NColor::colorWithRGBA(0, 0, 0, 255));
    m_manager->addRenderTree(m_root);
    m_holder = ZVGLLayerHolder::create(m_manager);
    m_holder->setDesktopRect(m_desktop);
    m_root->addChild(m_holder);
    return 0;
}

// Writes an image file at x, y, taking the extent from the image. The framebuffer is touched after
// the image has been read, so a missing file leaves it as it was.
bool LayerScript::putImage(RFBFramebuffer* fb, int64_t x, int64_t y, const std::string& path)
{
    NSmartPtr<NBitmap> image = readImage(path);
    if (image == nullptr) {
        std::fprintf(stderr, "viewer: cannot read %s\n", path.c_str());
        return false;
    }
    NIntSize size = image->size();
    NIntRect rect { x, y, size.width, size.height };
    // The stride is counted in pixels of four bytes, not in bytes: a row of 256 bytes gives 64.
    fb->putPixelsRGBAStride(image->data(), rect, int32_t(image->bytesPerRow() / 4));
    // The dirty rect tells the layers which part has changed; pixels written without it would not
    // be marked for upload.
    fb->addDirtyRect(rect);
    // A put therefore also undoes an earlier "valid FB 0".
    fb->setValid(true);
    return true;
}

int LayerScript::addLayer(const std::string& name, ZVGLLayer* layer)
{
    // A name already in use is a malformed line. The new layer has not reached the holder at this
    // point and is simply dropped, so the existing one stays in place.
    if (m_layers.count(name) != 0)
        return 2;
    m_layers[name] = layer;
    m_holder->addLayer(layer);
    return 0;
}

// Reads a raw picture from a file and pushes it to a video layer. The caller must have checked
// that words[1] exists, because the lookup comes before the full word count is tested.
int LayerScript::sample(const Words& words)
{
    std::vector<int64_t> n;
    auto found = m_layers.find(words[1]);
    // Null both for an unknown name and for a layer of another kind; either makes the line
    // malformed.
    auto* video = found != m_layers.end() ? queryInterfaceAs<ZVGLVideoLayer>(found->second.get()) : nullptr;
    if (words.size() != 6 || video == nullptr || !integers(words, 2, 1, 301, 304, n))
        return 2;
    // Saved now because the next call to integers clears n and fills it with the width and height.
    auto subtype = uint32_t(n[0]);
    if (!integers(words, 4, 2, 2, 4096, n))
        return 2;
    auto bytes = NData::dataWithContentsOfFile(NString::stringWithUTF8String(words[3].c_str()));
    if (bytes == nullptr) {
        std::fprintf(stderr, "viewer: cannot read %s\n", words[3].c_str());
        return 1;
    }
    int64_t width = n[0], height = n[1];
    // Planes packed: luma rows then interleaved chroma rows, or 2VUY rows of two bytes a pixel.
    auto type = NMutableMediaType::createVideoType(subtype);
    // The entries for both layouts are set whatever the subtype. For 640 by 480 the packed pitch
    // is 1280 bytes, the luma pitch 640, and the chroma starts at byte 307200, right behind the
    // luma rows.
    type->setInt(kNMediaTypeWidth, int32_t(width));
    type->setInt(kNMediaTypeHeight, int32_t(height));
    type->setInt(kNMediaTypePitch, int32_t(width * 2));
    type->setInt(kNMediaTypeYOffset, 0);
    type->setInt(kNMediaTypeYPitch, int32_t(width));
    type->setInt(kNMediaTypeUVOffset, int32_t(width * height));
    type->setInt(kNMediaTypeUVPitch, int32_t(width / 2));
    auto sample = NMediaSample::createWithBytes(type, bytes->bytes(), bytes->length(), 0, nullptr, 0);
    m_samples.push_back(sample);
    video->pushSample(sample, { 0, 0, width, height });
    return 0;
}

// Turns the cursor's y around: on a desktop 600 high a cursor at 10,100 is drawn at 10,500. The
// zoom is left out because the cursor is a child of the holder, whose matrix applies it.
void LayerScript::placeCursor()
{
    if (m_cursor == nullptr)
        return;
    // Desktop pixels, y down, to holder points, y up.
    m_cursor->setDrawPoint({ m_cursorPosition.x - double(m_desktop.x),
        double(m_desktop.height) - (m_cursorPosition.y - double(m_desktop.y)) });
}

void LayerScript::drawFrame(bool layersNeedRender)
{
    NGLStateManager* sm = m_manager->stateManager();
    // The view is resized when a line other than put, valid, frame or snapshot has run. It is in
    // points: a desktop 800 wide at zoom 0.5 gives a view 400 wide.
    if (m_viewChanged) {
        NRect view { 0, 0, double(m_desktop.width) * m_zoom, double(m_desktop.height) * m_zoom };
        m_root->setFrame(&view);
        NGLNotifierRenderer::setViewFrame(m_manager->notifierRenderer(), view);
        // The holder is scaled by the same factor as the view, so layer frames and the cursor stay
        // in desktop units at every zoom.
        NGLMatrix4 zoom = NGLMatrix4::scaling(float(m_zoom), float(m_zoom), 1);
        m_holder->setLocalMatrix(&zoom);
    }
    // Applies what the script's lines have queued before the layers are updated, so this frame
    // already shows it.
    m_manager->flushMainThreadTransactions();
    m_manager->stepTransactions();
    // The observers are set anew on each frame because a sprite may not have existed at the last
    // one. It has to happen before updateLayers, or the uploads made there would go untraced.
    for (auto& [name, layer] : m_layers) {
        if (auto* fbLayer = queryInterfaceAs<ZVGLFrameBufferLayer>(layer.get()); fbLayer != nullptr && m_traceTiles) {
            if (NSmartPtr<ZVGLTiledSprite> sprite = fbLayer->tiledSprite()) {
                // A copy, because the sprite keeps the observer beyond this loop and may call it
                // after the layer's entry has left the map.
                std::string traced = name;
                sprite->setTileUploadObserver([traced](uint32_t row, uint32_t column, const NIntRect& source) {
                    std::printf("upload %s %u %u %lld %lld\n", traced.c_str(), row, column,
                        static_cast<long long>(source.width), static_cast<long long>(source.height));
                });
            }
        }
    }
    if (m_viewChanged)
        placeCursor();
    m_holder->updateLayers(kZVGLLayoutLayers);
    // The viewport is in pixels where the frames above are in points: 400 points at scale 2 are
    // 800 pixels.
    sm->setViewport(0, 0, pixelWidth(), pixelHeight());
    sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
    sm->setDepthTest(false);
    // What the updates requested (a new sprite's effect) is drawn in this frame.
    m_manager->flushMainThreadTransactions();
    // With neither reason present no redraw is requested here, and the "frame" line can show that
    // the manager skipped the drawing.
    if (layersNeedRender || m_viewChanged)
        m_manager->setNeedsRender();
    // Cleared last, since the size, the cursor and the redraw request above all depend on it.
    m_viewChanged = false;
}

// Saves what the surface holds and draws nothing itself, so a script needs a "frame" line first to
// see its latest changes.
int LayerScript::snapshot(const std::string& path)
{
    int32_t width = pixelWidth(), height = pixelHeight();
    std::vector<uint32_t> bottomUp(size_t(width) * size_t(height));
    m_manager->stateManager()->readPixels(0, 0, width, height, bottomUp.data(), 0);
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    if (bitmap->setSize(width, height) != 0)
        return zvtool::resultError(-1);
    // OpenGL returns the bottom row first and the bitmap wants the top row first: with a height of
    // 3, row 0 takes source row 2. Rows are copied one at a time through rowAddress, so a padded
    // bitmap row does no harm.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(
            bitmap->rowAddress(row), bottomUp.data() + size_t(height - 1 - row) * size_t(width), size_t(width) * 4);
    return zvtool::ngl::writeBitmapPNG(bitmap, path);
}

// Expects at least one word, which the reading loop ensures by skipping blank lines. A line whose
// count, names or numbers do not fit its branch falls through to the final 2.
int LayerScript::run(const Words& words)
{
    const std::string& op = words[0];
    // Until "desktop" has run, other verbs are malformed; afterwards a second "desktop" matches no
    // branch and is malformed in turn.
    if (m_manager == nullptr)
        return op == "desktop" ? start(words) : 2;
    // A framebuffer's own changes mark its layer; every other line changes the view or the tree.
    if (op != "put" && op != "valid" && op != "frame" && op != "snapshot")
        m_viewChanged = true;
    // Filled by integers and flag inside the conditions below, so a branch body can rely on the
    // values being parsed and in range.
    std::vector<int64_t> n;
    bool on = false;
    if (op == "fb" && (words.size() == 4 || words.size() == 5) && integers(words, 2, 2, 1, 8192, n)) {
        auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
        fb->setInternalFormat(kNBitmapFormatBGRA32);
        if (fb->setPhysicalSize(n[0], n[1]) != 0)
            return 1;
        // Zero bytes are transparent black in this format, so a framebuffer made without a file
        // begins with known content.
        std::memset(fb->pixels(), 0, size_t(fb->byteSize()));
        fb->setValid(true);
        if (words.size() == 5 && !putImage(fb, 0, 0, words[4]))
            return 1;
        // The first filling is not left behind as a pending change; later put lines are what make
        // the framebuffer dirty.
        fb->clearDirtyRect();
        // Unlike a layer name, a framebuffer name may be used again: the entry is replaced, and
        // later lines with that name reach the new one.
        m_frameBuffers[words[1]] = fb;
        return 0;
    }
    if (op == "layer" && (words.size() == 7 || words.size() == 8) && m_frameBuffers.count(words[2]) != 0
        && integers(words, 3, 4, -100000, 100000, n)) {
        int64_t rotation = 0;
        if (words.size() == 8 && !zvtool::parseInteger(words[7], 0, 3, rotation))
            return 2;
        // The condition has checked that the name exists. Without that, operator[] would add a
        // null entry to the map.
        RFBFramebuffer* fb = m_frameBuffers[words[2]];
        auto layer = ZVGLFrameBufferLayer::create(fb);
        NIntSize size = fb->size();
        // The whole framebuffer is the source; to show a part of one, a script uses "shared".
        layer->setSourceRect({ 0, 0, size.width, size.height });
        layer->setRotation(uint32_t(rotation));
        layer->setFrame({ n[0], n[1], n[2], n[3] });
        return addLayer(words[1], layer);
    }
    if (op == "shared" && words.size() == 11 && m_layers.count(words[2]) != 0
        && integers(words, 3, 8, -100000, 100000, n)) {
        auto layer = ZVGLSharedFrameBufferLayer::create(m_layers[words[2]]);
        // The named layer may be of a kind that cannot be shared. A null here shows that, and the
        // line is refused before anything is added.
        if (layer->sharedLayer() == nullptr)
            return 2;
        // The first four numbers are the part of the source, the last four the place on the
        // desktop.
        layer->setSourceRect({ n[0], n[1], n[2], n[3] });
        layer->setFrame({ n[4], n[5], n[6], n[7] });
        return addLayer(words[1], layer);
    }
    if (op == "put" && words.size() == 5 && m_frameBuffers.count(words[1]) != 0 && integers(words, 2, 2, 0, 8192, n))
        return putImage(m_frameBuffers[words[1]], n[0], n[1], words[4]) ? 0 : 1;
    if (op == "valid" && words.size() == 3 && m_frameBuffers.count(words[1]) != 0 && flag(words[2], on)) {
        m_frameBuffers[words[1]]->setValid(on);
        return 0;
    }
    if (op == "remove" && words.size() == 2 && m_layers.count(words[1]) != 0) {
        // Taken out of the holder first, while the map entry still keeps the layer alive.
        m_holder->removeLayer(m_layers[words[1]]);
        m_layers.erase(words[1]);
        return 0;
    }
    if (op == "zoom" && words.size() == 2) {
        // Parsed into a local so that a rejected value leaves the current zoom alone. The new zoom
        // takes effect at the next frame.
        double zoom = 0;
        if (!zvtool::parseDouble(words[1], 0.25, kMaxZoom, zoom))
            return 2;
        m_zoom = zoom;
        return 0;
    }
    if (op == "filter" && words.size() == 2 && flag(words[1], on)) {
        // Changes queued by earlier lines are applied first, so the filter is set on a holder that
        // is up to date.
        m_manager->flushMainThreadTransactions();
        m_manager->stepTransactions();
        m_holder->setFilter(on ? NGLTexture::kFilterLinear : NGLTexture::kFilterPoint);
        return 0;
    }
    if (op == "alpha" && words.size() == 2 && flag(words[1], on)) {
        m_holder->setUseAlpha(on);
        return 0;
    }
    // The hotspot comes first and the position second; the scale is optional and 1 by default.
    if (op == "cursor" && (words.size() == 6 || words.size() == 7) && integers(words, 2, 4, -100000, 100000, n)) {
        double scale = 1;
        if (words.size() == 7 && !zvtool::parseDouble(words[6], 0.1, 16, scale))
            return 2;
        NSmartPtr<NBitmap> image = readImage(words[1]);
        if (image == nullptr)
            return 1;
        // One cursor serves the whole script: the first "cursor" line creates it below the holder,
        // later ones change its image, hotspot, scale and position.
        if (m_cursor == nullptr) {
            m_cursor = ZVGLCursor::create(m_manager);
            m_holder->addChild(m_cursor);
        }
        m_cursor->setBitmap(image);
        m_cursor->setHotspot({ n[0], n[1] });
        m_cursor->setScale(float(scale));
        // Kept in desktop coordinates; the flipped draw point follows from it in placeCursor at
        // the next frame.
        m_cursorPosition = { double(n[2]), double(n[3]) };
        m_cursor->setPosition(m_cursorPosition);
        return 0;
    }
    if (op == "video" && words.size() == 6 && integers(words, 2, 4, -100000, 100000, n)) {
        auto layer = ZVGLVideoLayer::create();
        layer->setFrame({ n[0], n[1], n[2], n[3] });
        return addLayer(words[1], layer);
    }
    // Two words are enough for the layer lookup in sample, which checks the exact count itself.
    if (op == "sample" && words.size() >= 2)
        return sample(words);
    if (op == "frame" && words.size() == 1) {
        // Read before drawFrame, because updating the layers there can settle the marks that this
        // value reports.
        bool needs = m_holder->needsRender();
        drawFrame(needs);
        bool drew = m_manager->frame();
        // The first number tells whether a layer asked for the frame, the second whether the
        // manager drew it. A zoom change with idle layers can thus give "frame 0 1".
        std::printf("frame %d %d\n", needs ? 1 : 0, drew ? 1 : 0);
        // Also sends out the "upload" lines printed during this frame, which are not flushed on
        // their own.
        std::fflush(stdout);
        return 0;
    }
    // Folded to 1, so that a failure to write cannot be taken for a malformed line.
    if (op == "snapshot" && words.size() == 2)
        return snapshot(words[1]) == 0 ? 0 : 1;
    return 2;
}

// The first word picks the subcommand. The other ones get the full arguments, their own name
// included, and do their own checks; "layers" is handled here.
int layers(const zvtool::Arguments& arguments)
{
    if (!arguments.empty() && arguments[0] == "overlay")
        return zvtool::viewer::overlay(arguments);
    if (!arguments.empty() && arguments[0] == "render")
        return zvtool::viewer::render(arguments);
    if (!arguments.empty() && arguments[0] == "holder")
        return zvtool::viewer::holder(arguments);
    if (!arguments.empty() && arguments[0] == "window")
        return zvtool::viewer::window(arguments);
    if (!arguments.empty() && arguments[0] == "drop-names")
        return zvtool::viewer::dropNames(arguments);
    zvtool::Syntax syntax({ "--scale" }, { "--trace-tiles" }, 1, 1);
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    double scale = 1;
    if (words[0] != "layers" || !zvtool::doubleOption(arguments, "--scale", 1, 0.5, 4, scale))
        return zvtool::usageError("usage: viewer layers [--scale S] [--trace-tiles]");
    LayerScript script(scale, zvtool::hasFlag(arguments, "--trace-tiles"));
    // The end of the input ends the script with 0, and blank lines are skipped.
    for (std::string line; std::getline(std::cin, line);) {
        Words lineWords = zvtool::ngl::GLScene::split(line);
        if (lineWords.empty())
            continue;
        // The first line that fails stops the script. A 2 is reported together with the line
        // itself, another status is returned as it is, and in both cases the script's destructor
        // still releases the scene.
        int status = script.run(lineWords);
        if (status == 2)
            return zvtool::usageError("viewer layers: malformed line: " + line);
        if (status != 0)
            return status;
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("viewer",
    "layers [--scale S] [--trace-tiles] (script on stdin: desktop W H | fb NAME W H [FILE] | layer NAME FB X Y W H "
    "[ROT] | shared NAME LAYER SX SY SW SH X Y W H | put FB X Y FILE | valid FB 0|1 | remove NAME | zoom Z | "
    "filter 0|1 | alpha 0|1 | cursor FILE HX HY X Y [SCALE] | video NAME X Y W H | sample NAME SUBTYPE FILE W H | "
    "frame | snapshot FILE) | overlay [--scale S] (script on stdin: clock T | step | snapshot FILE | dock NAME BW BH "
    "| dock NAME | pull NAME X Y | dimmer NAME R G B A [reduced] | color NAME | alert TIMEOUT BUTTON|- TEXT... | "
    "answer yes|close | frame button|alert | hover 0|1|2 | notice IN HOLD OUT TEXT... | reconnect TEXT... | toolbar "
    "AREAW AREAH | "
    "toolbar-hide | toolbar-show | toolbar-pin | handle-drag X | handle) | render [--scale S] (script on stdin: "
    "view W H | desktop X Y W H | layer FILE X Y | mode M | zoomfit | zoomone | zoom Z | cursor FILE HX HY | "
    "cursorpos X Y | frame | state | v2r X Y | r2v X Y | move X Y | press B X Y | release B X Y | "
    "twofinger PHASE X Y AX AY | snapshot FILE | capture W H FILE) | holder (script on stdin: desktop 0|1 | "
    "rect X Y W H | add NAME X Y W H | remove NAME | removeall | context | status | list) | window --framebuffer FILE "
    "[--size W H] [--record FILE] [--observe] [--player] [--autofocus 0|1] [--quit-after MS] (stdin: put X Y FILE | "
    "cursor FILE HX HY X Y | zoom fit|one | focused 0|1 | setting KEY 0|1 | setting-text KEY TEXT | player 0|1 | "
    "notice NAME [TEXT] | preedit TEXT | commit TEXT | gesture begin|zoom|rotate|end X Y [V] | tablet-proximity "
    "enter|leave | tablet X Y PRESSURE TILTX TILTY | drag-in X Y files|text ARG... | drag-drop X Y | drag-leave | "
    "remote-drag URL... | drag-uris ROOT | frames | size | quit) [--apple-features [--remote-root DIR]] | "
    "drop-names FOLDER URL...",
    layers);
