#include "ToolNGLGLScene.h"

#include <cstdio>
#include <sstream>

#include "CvShared/NData.h"
#include "CvShared/NMainThreadLoop.h"
#include "CvShared/NSync.h"
#include "ZvTool.h"
#include "ngl/NGLEvent.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NImageCoding.h"

namespace zvtool::ngl {

namespace {

constexpr uint32_t kTexturingEffect = 2;
constexpr uint32_t kPremultipliedEffect = 3;
constexpr uint32_t kFillingEffect = 4;

// A sprite that draws its picking identifier's colour in the picking pass (with the filling effect)
// and reports button-1 presses.
class SceneSprite final : public NGLSprite {
public:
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
        if (picking == nullptr || picking->program() == nullptr || pickingIds().empty())
            return;
        NSmartPtr<NGLEffect> drawing(effect());
        auto color = NGLRenderManager::colorForPickingId(pickingIds()[0]);
        picking->program()->use(0);
        picking->setColor(color.data());
        applyEffect(picking);
        NGLSprite::render(info);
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

} // namespace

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
    m_objects["-"] = m_root;
}

NGLSceneObject* GLScene::find(const std::string& name) const
{
    auto found = m_objects.find(name);
    return found != m_objects.end() ? found->second.get() : nullptr;
}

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
        if (words.size() > 10
            && (!zvtool::parseUnsigned(words[10], 3, effect)
                || (effect != kTexturingEffect && effect != kPremultipliedEffect)))
            return false;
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
        m_manager->allocatePickingIds(sprite, 1, sprite->pickingIds());
        m_pickingNames[sprite->pickingIds()[0]] = words[1];
        parent->addChild(sprite);
        m_objects[words[1]] = sprite;
        return true;
    }
    if (op == "tree" && (words.size() == 7 || (words.size() == 8 && words[7] == "offscreen"))) {
        NGLSceneObject* parent = find(words[2]);
        if (parent == nullptr || m_objects.count(words[1]) != 0 || !parseNumbers(words, 3, 4, v))
            return false;
        auto tree = nMake<NGLRenderTree>();
        tree->initWithRenderManager(m_manager);
        NRect frame { v[0], v[1], v[2], v[3] };
        tree->setFrame(&frame);
        tree->setClearColor(NColor::colorWithRGBA(0, 0, 0, 0));
        if (words.size() == 8)
            tree->setOffscreen(true);
        parent->addChild(tree);
        m_objects[words[1]] = tree;
        return true;
    }
    return false;
}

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
    return std::fclose(out) == 0 && written ? 0 : zvtool::resultError(-1);
}

} // namespace zvtool::ngl
