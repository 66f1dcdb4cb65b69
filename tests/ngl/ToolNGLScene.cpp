// zvtool ngl scene, shader-source and model: scene graphs driven by a script over the recording back-end,
// shader sources prepared for OpenGL, and the standard meshes. Malformed input exits 2; numbers print %g.
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ToolNGL.h"
#include "ZvTool.h"
#include "ngl/NGLModelLoader.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLShadedObject.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/testing/NGLRecordingBackend.h"

namespace {

using Words = std::vector<std::string>;

// Prints each setParent as it happens.
template <class Base> class Printing final : public Base {
public:
    explicit Printing(uint64_t number)
        : m_number(number)
    {
    }
    void setParent(NGLSceneObject* parent) override
    {
        auto* named = dynamic_cast<Printing<NGLSceneObject>*>(parent);
        auto* namedTextured = dynamic_cast<Printing<NGLTexturedObject>*>(parent);
        std::string name = named != nullptr ? std::to_string(named->m_number)
            : namedTextured != nullptr      ? std::to_string(namedTextured->m_number)
                                            : "-";
        std::printf("setParent %llu %s\n", (unsigned long long)m_number, name.c_str());
        Base::setParent(parent);
    }
    uint64_t m_number;
};

class SceneScript {
public:
    SceneScript()
    {
        NGLRecordingStateManager::registerBackend();
        m_manager = NGLRenderManager::create(NGLContext::create(NGLContextParams()));
    }
    ~SceneScript() { m_manager->shutdown(); }

    bool run(const Words& words);

private:
    NGLSceneObject* object(const std::string& word)
    {
        uint64_t number = 0;
        if (!zvtool::parseUnsigned(word, UINT32_MAX, number))
            return nullptr;
        auto found = m_objects.find(number);
        return found != m_objects.end() ? found->second.get() : nullptr;
    }
    uint64_t numberOf(NObject* object)
    {
        for (const auto& [number, stored] : m_objects) {
            if (stored.get() == object)
                return number;
        }
        return 0;
    }
    std::string list(NArray* objects)
    {
        std::string text;
        for (uint64_t i = 0; objects != nullptr && i < objects->count(); ++i)
            text.append(i == 0 ? "" : ",").append(std::to_string(numberOf(objects->rawObjectAtIndex(i))));
        return text.empty() ? "-" : text;
    }
    bool parseList(const std::string& word, NSmartPtr<NMutableArray>& result)
    {
        result = NMutableArray::array();
        if (word == "-")
            return true;
        std::istringstream parts(word);
        for (std::string part; std::getline(parts, part, ',');) {
            NGLSceneObject* found = object(part);
            if (found == nullptr)
                return false;
            result->addObject(found);
        }
        return true;
    }
    static bool numbers(const Words& words, size_t first, size_t count, std::vector<double>& values)
    {
        if (words.size() != first + count)
            return false;
        values.clear();
        for (size_t i = first; i < words.size(); ++i) {
            double value = 0;
            if (!zvtool::parseDouble(words[i], -1e12, 1e12, value))
                return false;
            values.push_back(value);
        }
        return true;
    }
    static bool flag(const std::string& word, bool& value)
    {
        if (word != "0" && word != "1")
            return false;
        value = word == "1";
        return true;
    }
    void flush()
    {
        NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        double deadline = NMonotonicSeconds() + 5;
        while (loop != nullptr && m_manager->isFlushScheduled() && NMonotonicSeconds() < deadline)
            loop->runForInterval(0.001);
        m_manager->stepTransactions();
    }
    bool edit(const Words& words);
    bool query(const Words& words);

    NSmartPtr<NGLRenderManager> m_manager;
    std::map<uint64_t, NSmartPtr<NGLSceneObject>> m_objects;
};

bool SceneScript::edit(const Words& words)
{
    const std::string& op = words[0];
    NGLSceneObject* target = words.size() >= 2 ? object(words[1]) : nullptr;
    if (target == nullptr)
        return false;
    std::vector<double> v;
    bool on = false;
    if ((op == "add" || op == "remove") && words.size() == 3) {
        NGLSceneObject* child = object(words[2]);
        if (child == nullptr)
            return false;
        op == "add" ? target->addChild(child) : target->removeChild(child);
    } else if ((op == "set" || op == "replace") && words.size() == 3) {
        NSmartPtr<NMutableArray> children;
        if (!parseList(words[2], children))
            return false;
        if (op == "set")
            m_manager->requestPropertyChange(target, children, NGLSceneObject::kChildrenKey);
        else
            target->setChildrenList(children);
    } else if (op == "box" && numbers(words, 2, 6, v)) {
        m_manager->requestPropertyChange(target,
            NGLBBoxValue::create(NGLBBox::make(v[0], v[1], v[2], v[3], v[4], v[5])), NGLSceneObject::kBoundsKey);
    } else if ((op == "show" || op == "fit") && words.size() == 3 && flag(words[2], on)) {
        op == "show" ? target->setVisible(on) : target->setLayoutVisible(on);
    } else if (op == "scale" && numbers(words, 2, 3, v)) {
        target->setContentScale(float(v[0]));
        target->setImageScale(float(v[1]));
        target->setTextScale(float(v[2]));
    } else if (op == "max" && numbers(words, 2, 3, v)) {
        target->m_maxWidth = v[0];
        target->m_maxHeight = v[1];
        target->m_maxDepth = v[2];
    } else if (op == "bitmap" && (words.size() == 3 || words.size() == 4)) {
        auto* textured = queryInterfaceAs<NGLTexturedObject>(target);
        if (textured == nullptr)
            return false;
        if (words.size() == 3) {
            if (words[2] != "-")
                return false;
            textured->setBitmap(nullptr);
            return true;
        }
        if (!numbers(words, 2, 2, v) || v[0] < 1 || v[1] < 1 || v[0] > 4096 || v[1] > 4096)
            return false;
        auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
        bitmap->setSize(int64_t(v[0]), int64_t(v[1]));
        textured->setBitmap(bitmap);
    } else {
        return false;
    }
    return true;
}

bool SceneScript::query(const Words& words)
{
    const std::string& op = words[0];
    if (op == "textures" && words.size() == 1) {
        std::printf("textures %llu\n", (unsigned long long)m_manager->stateManager()->textureCount());
        return true;
    }
    NGLSceneObject* target = words.size() == 2 ? object(words[1]) : nullptr;
    if (target == nullptr)
        return false;
    const char* n = words[1].c_str();
    if (op == "children") {
        std::printf("children %s %s\n", n, list(target->children()).c_str());
    } else if (op == "current") {
        std::printf("current %s %s\n", n, list(target->currentChildren()).c_str());
    } else if (op == "parent") {
        NSmartPtr<NGLSceneObject> parent = target->currentParent();
        std::printf("parent %s %s\n", n, parent != nullptr ? std::to_string(numberOf(parent)).c_str() : "-");
    } else if (op == "bounds") {
        NGLBBox b = target->bounds();
        std::printf("bounds %s %g %g %g %g %g %g\n", n, b.x, b.y, b.z, b.width, b.height, b.depth);
    } else if (op == "visible") {
        std::printf("visible %s %d\n", n, int(target->isVisible()));
    } else if (op == "measure") {
        NGLLayoutMetrics metrics = target->measure();
        std::printf("measure %s %g %g %g\n", n, metrics.width, metrics.height, metrics.depth);
    } else if (op == "points") {
        auto* textured = queryInterfaceAs<NGLTexturedObject>(target);
        if (textured == nullptr)
            return false;
        NIntSize points = textured->currentBitmapSizeInPoints();
        std::printf("points %s %lld %lld\n", n, (long long)points.width, (long long)points.height);
    } else if (op == "bubble") {
        auto event = NGLMouseEvent::createMove(0, 0);
        target->mouseEvent(event);
        std::printf("bubble %s %d\n", n, int(event->passOn));
    } else {
        return false;
    }
    return true;
}

bool SceneScript::run(const Words& words)
{
    const std::string& op = words[0];
    if ((op == "obj" || op == "tex") && words.size() == 2) {
        uint64_t number = 0;
        if (!zvtool::parseUnsigned(words[1], UINT32_MAX, number) || number == 0 || m_objects.count(number) != 0)
            return false;
        NSmartPtr<NGLSceneObject> made;
        if (op == "obj")
            made = nMake<Printing<NGLSceneObject>>(number);
        else
            made = nMake<Printing<NGLTexturedObject>>(number);
        made->initWithRenderManager(m_manager);
        m_objects[number] = made;
        return true;
    }
    if (op == "flush" && words.size() == 1) {
        flush();
        return true;
    }
    static const char* const kQueries[]
        = { "children", "current", "parent", "bounds", "visible", "measure", "points", "bubble", "textures" };
    for (const char* name : kQueries) {
        if (op == name)
            return query(words);
    }
    return edit(words);
}

Words split(const std::string& line)
{
    Words words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

void printFloats(const float* values, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        std::printf(i == 0 ? "%g" : " %g", double(values[i]));
    std::printf("\n");
}

} // namespace

namespace zvtool::ngl {

int scene()
{
    std::istringstream lines(zvtool::readStdin());
    SceneScript script;
    for (std::string line; std::getline(lines, line);) {
        Words words = split(line);
        if (words.empty())
            continue;
        if (!script.run(words)) {
            std::fflush(stdout);
            return zvtool::usageError("ngl scene: malformed line: " + line);
        }
        std::fflush(stdout);
    }
    return 0;
}

int shaderSource(const Arguments& arguments)
{
    auto definitions = NMutableDictionary::dictionary();
    bool any = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] != "--define" || i + 1 >= arguments.size())
            return zvtool::usageError("usage: ngl shader-source [--define NAME=VALUE]... < source");
        const std::string& definition = arguments[++i];
        size_t equals = definition.find('=');
        if (equals == std::string::npos || equals == 0)
            return zvtool::usageError("ngl shader-source: a definition is NAME=VALUE");
        definitions->setObject(NString::stringWithUTF8String(definition.substr(equals + 1).c_str()),
            NString::stringWithUTF8String(definition.substr(0, equals).c_str()));
        any = true;
    }
    auto code = nMake<NGLEffectTypedSourceCode>();
    if (any)
        code->definitions = definitions;
    NSmartPtr<NString> prepared = code->preparedSource(NString::stringWithUTF8String(zvtool::readStdin().c_str()));
    zvtool::writeStdout(prepared->UTF8String());
    return 0;
}

int model(const Arguments& arguments)
{
    uint64_t first = 0, second = 0;
    NSmartPtr<NGLModel> made;
    if (arguments.size() == 4 && arguments[1] == "sphere") {
        if (!zvtool::parseUnsigned(arguments[2], 1024, first) || !zvtool::parseUnsigned(arguments[3], 1024, second))
            return zvtool::usageError("usage: ngl model sphere SLICES STACKS (1 to 1024, stacks at least 3)");
        made = NGLSphereModel::create(uint32_t(first), uint32_t(second));
        if (made == nullptr)
            return zvtool::usageError("ngl model sphere: at least 1 slice and 3 stacks");
    } else if (arguments.size() == 3 && arguments[1] == "standard") {
        if (!zvtool::parseUnsigned(arguments[2], UINT32_MAX, first))
            return zvtool::usageError("usage: ngl model standard FORMAT");
        made = NGLVertexRepo::makeStandardModel(uint32_t(first));
        if (made == nullptr) {
            std::fprintf(stderr, "zvtool: no standard model of format %llu\n", (unsigned long long)first);
            return 1;
        }
    } else if ((arguments.size() == 3 && arguments[1] == "load") || (arguments.size() == 4 && arguments[1] == "n3d")) {
        auto bytes = NData::dataWithContentsOfFile(NString::stringWithUTF8String(arguments[2].c_str()));
        if (bytes == nullptr) {
            std::fprintf(stderr, "zvtool: cannot read %s\n", arguments[2].c_str());
            return 1;
        }
        made = NGLModelLoader::loadModel(bytes);
        if (made == nullptr) {
            std::printf("error\n");
            return 1;
        }
        if (arguments[1] == "n3d") {
            NSmartPtr<NMutableData> written = made->n3dData();
            FILE* out = std::fopen(arguments[3].c_str(), "wb");
            bool ok = out != nullptr
                && std::fwrite(written->bytes(), 1, size_t(written->length()), out) == size_t(written->length());
            if (out != nullptr)
                ok = std::fclose(out) == 0 && ok;
            return ok ? 0 : zvtool::resultError(-1);
        }
    } else {
        return zvtool::usageError("usage: ngl model sphere SLICES STACKS | ngl model standard FORMAT | ngl model load "
                                  "FILE | ngl model n3d IN OUT");
    }
    uint32_t stride = made->format().stride;
    uint32_t vertices = stride != 0 ? made->vertexFloatCount() / stride : 0;
    // One header for every model: a loaded file's format is its own, so the format's type and the counts of each
    // attribute (in the format's order) end the line.
    std::printf(
        "stride %u vertices %u indices %u format %u", stride, vertices, made->indexCount(), made->format().type);
    for (uint32_t count : made->format().counts)
        std::printf(" %u", count);
    std::printf("\n");
    for (uint32_t v = 0; v < vertices; ++v)
        printFloats(made->vertices() + size_t(v) * stride, stride);
    for (uint32_t i = 0; i + 2 < made->indexCount(); i += 3)
        std::printf("%u %u %u\n", made->indices()[i], made->indices()[i + 1], made->indices()[i + 2]);
    return 0;
}

} // namespace zvtool::ngl
