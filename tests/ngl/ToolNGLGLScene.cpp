/*
 * Builds a scene of sprites and render trees from script lines split into words, simulates taps on
 * it, and reads and writes its images. The constructor makes a root tree named "-"; apply() then
 * carries out one line at a time and hands the special sprite kinds to applySpriteVariant().
 * Objects are kept by name, so a parent has to be created before its children, and a name can be
 * used once. Tiled sprites share their bitmap with the scene, so later lines can change its pixels
 * and then mark them for upload. A tap's result is ready only after the manager has been flushed
 * and updated, which pick() does in that order.
 */
#include "ToolNGLGLScene.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNull.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "ZvTool.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLSpriteVariants.h"
#include "ngl/NGLTiledSprite.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NImageCoding.h"

namespace zvtool::ngl {

namespace {

// Effect types handed to the sprites. A script may ask for 2 or 3; 4 is set on plain sprites for
// the picking pass.
constexpr uint32_t kTexturingEffect = 2;
constexpr uint32_t kPremultipliedEffect = 3;
constexpr uint32_t kFillingEffect = 4;

// A sprite that draws its picking identifier's colour in the picking pass (with the filling effect)
// and reports button-1 presses.
class SceneSprite final : public NGLSprite {
public:
    // The handler is kept by pointer, so one set or changed after the sprite was made still takes
    // effect. What it points to must outlive the sprite.
    SceneSprite(std::string name, GLScene::ClickHandler* clicked)
        : m_name(std::move(name))
        , m_clicked(clicked)
    {
    }

    void render(const NGLRenderInfo* info) override
    {
        if (!info->picking) {
            NGLSprite::render(info);
            return;
        }
        NGLEffect* picking = pickingEffect();
        // Without a usable effect or an identifier the sprite is left out of the picking pass;
        // drawing it normally would put its image colours where identifiers are expected.
        if (picking == nullptr || picking->program() == nullptr || pickingIds().empty())
            return;
        // Holds a reference to the normal effect while the picking effect takes its place, so it
        // still exists when it is put back below.
        NSmartPtr<NGLEffect> drawing(effect());
        auto color = NGLRenderManager::colorForPickingId(pickingIds()[0]);
        // OpenGL sets uniforms on the current program, so the program is made current before the
        // colour is set.
        picking->program()->use(0);
        picking->setColor(color.data());
        applyEffect(picking);
        NGLSprite::render(info);
        // Without this the next normal pass would draw the sprite with the picking effect.
        applyEffect(drawing);
    }

    void mouseEvent(NGLMouseEvent* event) override
    {
        if (event->kind == NGLMouseEvent::Button && event->button == 1 && event->pressed && *m_clicked)
            (*m_clicked)(m_name);
    }

private:
    std::string m_name;
    GLScene::ClickHandler* m_clicked;
};

// Reads count numbers from word first on. Returns false if the words run out or one isn't a number
// within a million either way; values may then be partly filled.
bool parseNumbers(const GLScene::Words& words, size_t first, size_t count, std::vector<double>& values)
{
    values.clear();
    for (size_t i = first; i < first + count; ++i) {
        double value = 0;
        if (i >= words.size() || !zvtool::parseDouble(words[i], -1e6, 1e6, value))
            return false;
        values.push_back(value);
    }
    return true;
}

} // namespace

// Returns null if the file can't be read or decoded. The bitmap is made as RGBA32 before decoding,
// and the "put" line counts on its four bytes a pixel.
NSmartPtr<NBitmap> readImage(const std::string& path)
{
    auto bytes = NData::dataWithContentsOfFile(NString::stringWithUTF8String(path.c_str()));
    if (bytes == nullptr)
        return nullptr;
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    if (NImageDecoder::decodeImage(bytes, bitmap) != 0)
        return nullptr;
    return bitmap;
}

// Splits at white space with no quoting, so a path in a script can't contain spaces.
GLScene::Words GLScene::split(const std::string& line)
{
    Words words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

GLScene::GLScene(NGLRenderManager* manager, double width, double height)
    : m_manager(manager)
{
    m_root = nMake<NGLRenderTree>();
    m_root->initWithRenderManager(manager);
    NRect frame { 0, 0, width, height };
    m_root->setFrame(&frame);
    m_root->setClearColor(NColor::colorWithRGBA(0, 0, 0, 255));
    m_root->setPickingEnabled(true);
    manager->addRenderTree(m_root);
    // The root is entered like any other object, so a script line puts something at the top level
    // by naming "-" as its parent.
    m_objects["-"] = m_root;
}

NGLSceneObject* GLScene::find(const std::string& name) const
{
    auto found = m_objects.find(name);
    return found != m_objects.end() ? found->second.get() : nullptr;
}

// An empty line succeeds and does nothing. The word count is part of each test, so a known
// operation with the wrong number of words falls through to the final false.
bool GLScene::apply(const Words& words)
{
    if (words.empty())
        return true;
    const std::string& op = words[0];
    std::vector<double> v;
    if (op == "clear" && words.size() == 5) {
        uint64_t rgba[4];
        for (int i = 0; i < 4; ++i) {
            if (!zvtool::parseUnsigned(words[size_t(1 + i)], 255, rgba[i]))
                return false;
        }
        m_root->setClearColor(
            NColor::colorWithRGBA(uint32_t(rgba[0]), uint32_t(rgba[1]), uint32_t(rgba[2]), uint32_t(rgba[3])));
        return true;
    }
    // The words are name, parent, x, y, width, height and image, then optionally filter, alpha and
    // effect; each optional one needs those before it.
    if (op == "sprite" && words.size() >= 8 && words.size() <= 11) {
        NGLSceneObject* parent = find(words[2]);
        if (parent == nullptr || m_objects.count(words[1]) != 0 || !parseNumbers(words, 3, 4, v))
            return false;
        uint64_t filter = 0, effect = kPremultipliedEffect;
        double alpha = 1;
        if (words.size() > 8 && !zvtool::parseUnsigned(words[8], 1, filter))
            return false;
        if (words.size() > 9 && !zvtool::parseDouble(words[9], 0, 1, alpha))
            return false;
        // The limit of 3 still lets 0 and 1 through, so the two allowed values are tested by name.
        if (words.size() > 10
            && (!zvtool::parseUnsigned(words[10], 3, effect)
                || (effect != kTexturingEffect && effect != kPremultipliedEffect)))
            return false;
        // The image is read after the other words have been checked and before the sprite exists,
        // so a refused line leaves the scene unchanged.
        NSmartPtr<NBitmap> bitmap = readImage(words[7]);
        if (bitmap == nullptr)
            return false;
        auto sprite = nMake<SceneSprite>(words[1], &m_clicked);
        sprite->initWithRenderManager(m_manager);
        NRect frame { v[0], v[1], v[2], v[3] };
        sprite->setFrame(&frame);
        sprite->setFilter(int32_t(filter));
        sprite->setAlpha(float(alpha));
        sprite->setEffectType(uint32_t(effect));
        sprite->setPickingEffectType(kFillingEffect);
        sprite->setBitmap(bitmap);
        // Fills the sprite's list of identifiers, so it must come before the next line reads the
        // first of them.
        m_manager->allocatePickingIds(sprite, 1, sprite->pickingIds());
        m_pickingNames[sprite->pickingIds()[0]] = words[1];
        parent->addChild(sprite);
        m_objects[words[1]] = sprite;
        return true;
    }
    // False means either that the operation isn't a variant or that its line was bad. A bad one
    // matches nothing below and ends as false too.
    if (applySpriteVariant(words))
        return true;
    if (op == "tree" && (words.size() == 7 || (words.size() == 8 && words[7] == "offscreen"))) {
        NGLSceneObject* parent = find(words[2]);
        if (parent == nullptr || m_objects.count(words[1]) != 0 || !parseNumbers(words, 3, 4, v))
            return false;
        auto tree = nMake<NGLRenderTree>();
        tree->initWithRenderManager(m_manager);
        NRect frame { v[0], v[1], v[2], v[3] };
        tree->setFrame(&frame);
        // A nested tree clears to transparent, while the root clears to opaque black.
        tree->setClearColor(NColor::colorWithRGBA(0, 0, 0, 0));
        if (words.size() == 8)
            tree->setOffscreen(true);
        parent->addChild(tree);
        m_objects[words[1]] = tree;
        return true;
    }
    return false;
}

// Shared by the variants: words 1 to 6 are name, parent and frame, and the caller must have
// checked that they exist. It tests everything before it changes anything. No picking identifier
// is entered in m_pickingNames, so pick() can't return the name of such a sprite.
bool GLScene::addChild(const Words& words, NGLSprite* sprite)
{
    NGLSceneObject* parent = find(words[2]);
    std::vector<double> v;
    if (parent == nullptr || m_objects.count(words[1]) != 0 || !parseNumbers(words, 3, 4, v))
        return false;
    sprite->initWithRenderManager(m_manager);
    NRect frame { v[0], v[1], v[2], v[3] };
    sprite->setFrame(&frame);
    parent->addChild(sprite);
    m_objects[words[1]] = sprite;
    return true;
}

bool GLScene::applySpriteVariant(const Words& words)
{
    const std::string& op = words[0];
    std::vector<double> v;
    // Tile width and height come together or not at all, hence 8 or 10 words; without them tiles
    // are 256 x 256. A size of 0 is refused.
    if (op == "tiled" && (words.size() == 8 || words.size() == 10)) {
        uint64_t tile[2] = { 256, 256 };
        for (size_t i = 8; i < words.size(); ++i) {
            if (!zvtool::parseUnsigned(words[i], 16384, tile[i - 8]) || tile[i - 8] == 0)
                return false;
        }
        NSmartPtr<NBitmap> bitmap = readImage(words[7]);
        if (bitmap == nullptr)
            return false;
        auto sprite = nMake<NGLUpdatableTiledSprite2>();
        if (!addChild(words, sprite))
            return false;
        if (m_traceTiles) {
            // The observer can run after this call has returned, so it captures its own copy of
            // the name.
            std::string name = words[1];
            sprite->setTileUploadObserver([name](uint32_t row, uint32_t column, const NIntRect& source) {
                std::printf("upload %s %u %u %lld %lld\n", name.c_str(), row, column, (long long)source.width,
                    (long long)source.height);
                // Flushing after each line makes it appear at once even when stdout is a pipe.
                std::fflush(stdout);
            });
        }
        sprite->setBitmap(bitmap);
        sprite->setTileSize({ int64_t(tile[0]), int64_t(tile[1]) });
        sprite->setRegion({ 0, 0, bitmap->size().width, bitmap->size().height });
        sprite->requestTileUpdate();
        // The sprite and this map refer to the same bitmap, which is how a later "put" reaches the
        // sprite's pixels.
        m_tiledBitmaps[words[1]] = bitmap;
        return true;
    }
    if (op == "put" && words.size() == 5) {
        auto found = m_tiledBitmaps.find(words[1]);
        int64_t x = 0, y = 0;
        NSmartPtr<NBitmap> image = found != m_tiledBitmaps.end() ? readImage(words[4]) : nullptr;
        if (image == nullptr || !zvtool::parseInteger(words[2], 0, kNBitmapMaxDimension, x)
            || !zvtool::parseInteger(words[3], 0, kNBitmapMaxDimension, y))
            return false;
        NBitmap* target = found->second;
        NIntSize from = image->size(), to = target->size();
        // The image must fit completely: at a width of 30 in a target 100 wide, x may be at most
        // 70. This check is what keeps the copy below inside the target's rows.
        if (x + from.width > to.width || y + from.height > to.height)
            return false;
        // Copies row by row because the two bitmaps differ in width. Nothing is marked as changed
        // here; the "dirty" line does that, so a script can choose which area is uploaded.
        for (int64_t row = 0; row < from.height; ++row)
            std::memcpy(target->rowAddress(y + row) + x * 4, image->rowAddress(row), size_t(from.width) * 4);
        return true;
    }
    if (op == "dirty" && words.size() == 6) {
        auto* sprite = queryInterfaceAs<NGLUpdatableTiledSprite2>(find(words[1]));
        int64_t r[4];
        for (size_t i = 0; i < 4; ++i) {
            if (!zvtool::parseInteger(words[2 + i], -kNBitmapMaxDimension, kNBitmapMaxDimension, r[i]))
                return false;
        }
        if (sprite == nullptr)
            return false;
        sprite->invalidateRect({ r[0], r[1], r[2], r[3] });
        sprite->requestTileUpdate();
        return true;
    }
    if (op == "mosaic" && words.size() == 8) {
        NSmartPtr<NBitmap> bitmap = readImage(words[7]);
        auto sprite = nMake<NGLMosaicSprite>();
        // The image is tested first, so a bad path doesn't leave an empty sprite in the scene.
        if (bitmap == nullptr || !addChild(words, sprite))
            return false;
        sprite->setBitmap(bitmap);
        return true;
    }
    if (op == "ninepatch" && words.size() == 16) {
        auto patches = NMutableArray::array();
        for (size_t i = 7; i < 16; ++i) {
            NSmartPtr<NBitmap> bitmap = words[i] == "-" ? nullptr : readImage(words[i]);
            if (words[i] != "-" && bitmap == nullptr)
                return false;
            // "-" leaves a patch out. The array takes objects, so NNull fills the gap and the
            // other patches keep their positions among the nine.
            patches->addObject(bitmap != nullptr ? static_cast<NObject*>(bitmap.get()) : NNull::null().get());
        }
        auto sprite = nMake<NGLNinePatchSprite>();
        if (!addChild(words, sprite))
            return false;
        sprite->setPatchBitmaps(patches);
        return true;
    }
    // Eleven words are the least: rate, centre x and centre y follow the frame, and at least one
    // image must come after them.
    if (op == "animated" && words.size() >= 11) {
        int64_t rate = 0;
        double centre[2];
        if (!zvtool::parseInteger(words[7], -1000, 1000, rate) || !zvtool::parseDouble(words[8], -1e6, 1e6, centre[0])
            || !zvtool::parseDouble(words[9], -1e6, 1e6, centre[1]))
            return false;
        auto frames = NMutableArray::array();
        for (size_t i = 10; i < words.size(); ++i) {
            NSmartPtr<NBitmap> bitmap = readImage(words[i]);
            if (bitmap == nullptr)
                return false;
            frames->addObject(bitmap);
        }
        auto sprite = nMake<NGLAnimatedSprite>();
        if (!addChild(words, sprite))
            return false;
        sprite->setFrames(frames);
        sprite->setFramesPerSecond(int32_t(rate));
        sprite->setCentre({ centre[0], centre[1] });
        return true;
    }
    if (op == "play" && words.size() == 3 && (words[2] == "0" || words[2] == "1")) {
        auto* sprite = queryInterfaceAs<NGLAnimatedSprite>(find(words[1]));
        if (sprite == nullptr)
            return false;
        sprite->setPlaying(words[2] == "1");
        return true;
    }
    if (op == "clock" && words.size() == 2) {
        if (!zvtool::parseDouble(words[1], 0, 1e9, m_clock))
            return false;
        // The clock function is installed once and reads m_clock at each call, so later lines just
        // change the number. It captures this, so the scene must exist as long as the manager may
        // ask for the time.
        if (!m_clockSet)
            m_manager->setClock([this] { return m_clock; });
        m_clockSet = true;
        return true;
    }
    return false;
}

// Runs the main loop in steps of a millisecond until the scheduled flush has happened, for at most
// five seconds so that a stuck flush can't hang the tool. Transactions are stepped in either case,
// even without a main loop.
void GLScene::flush()
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    double deadline = NMonotonicSeconds() + 5;
    while (loop != nullptr && m_manager->isFlushScheduled() && NMonotonicSeconds() < deadline)
        loop->runForInterval(0.001);
    m_manager->stepTransactions();
}

std::string GLScene::nameForPickingId(uint32_t identifier) const
{
    auto found = m_pickingNames.find(identifier);
    return found != m_pickingNames.end() ? found->second : "-";
}

std::string GLScene::pick(double x, double y)
{
    auto tap = NGLTapEvent::create(1, 1, x, y);
    // The tap is deferred, so its pickedId is read only after the flush and the update.
    tap->deferred = true;
    m_manager->dispatchEvent(tap);
    flush();
    m_manager->update();
    return nameForPickingId(tap->pickedId);
}

int writeBitmapPNG(NBitmap* bitmap, const std::string& path)
{
    auto png = NMutableData::data();
    if (int32_t result = NImageEncoder::encodeImage(bitmap, png, kNImageTypePNG); result != 0)
        return zvtool::resultError(result);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return zvtool::resultError(-1);
    bool written = std::fwrite(png->bytes(), 1, size_t(png->length()), out) == size_t(png->length());
    // fclose() comes first in the test, so the file is closed even after a short write. Its result
    // counts because buffered bytes may fail to reach the disk only then.
    return std::fclose(out) == 0 && written ? 0 : zvtool::resultError(-1);
}

} // namespace zvtool::ngl
