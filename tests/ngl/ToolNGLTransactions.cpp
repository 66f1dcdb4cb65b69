// zvtool ngl transactions: a script on stdin drives a render manager on the main thread with a virtual
// clock that starts at 1000 s. Test objects store any key and print what the render side does to them.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "CvShared/core/NNull.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "ToolNGL.h"
#include "ZvTool.h"
#include "ngl/NGLRenderManager.h"

namespace {

using Words = std::vector<std::string>;

std::string printed(NObject* value)
{
    if (value == nullptr)
        return "-";
    if (queryInterfaceAs<NNull>(value) != nullptr)
        return "null";
    char text[160];
    if (auto* number = queryInterfaceAs<NNumber>(value)) {
        std::snprintf(text, sizeof text, "%g", number->doubleValue());
        return text;
    }
    if (auto* color = queryInterfaceAs<NColor>(value))
        return color->hexString()->UTF8String();
    if (auto* rect = queryInterfaceAs<NGLRectValue>(value)) {
        NRect r = rect->value();
        std::snprintf(text, sizeof text, "rect:%g,%g,%g,%g", r.x, r.y, r.width, r.height);
        return text;
    }
    if (auto* string = queryInterfaceAs<NString>(value))
        return std::string("str:") + string->UTF8String();
    return value->className();
}

// Stores whatever it is given and reports each setter call and each end of an animation.
class ScriptObject final : public NGLObject {
    N_CLASS_NAME(ScriptObject)
public:
    N_QUERY_INTERFACE(NGLObject)

    explicit ScriptObject(uint64_t number)
        : m_number(number)
    {
        m_animationObservers.add(this, &ScriptObject::ended);
    }

    bool setProperty(NObject* value, uint32_t key) override
    {
        m_values[key] = value;
        std::printf("set %llu %u %s\n", (unsigned long long)m_number, key, printed(value).c_str());
        return true;
    }

    NSmartPtr<NObject> getProperty(uint32_t key) override
    {
        auto found = m_values.find(key);
        return found != m_values.end() ? found->second : nullptr;
    }

private:
    void ended(NGLObject*, uint32_t key) { std::printf("end %llu %u\n", (unsigned long long)m_number, key); }

    uint64_t m_number;
    std::map<uint32_t, NSmartPtr<NObject>> m_values;
};

bool parseValue(const std::string& word, NSmartPtr<NObject>& value)
{
    if (word == "null") {
        value = nullptr;
        return true;
    }
    if (word.rfind("str:", 0) == 0) {
        value = NString::stringWithUTF8String(word.c_str() + 4);
        return true;
    }
    if (word.size() == 9 && word[0] == '#') {
        uint32_t bytes[4];
        for (int i = 0; i < 4; ++i) {
            std::string hex = word.substr(1 + 2 * i, 2);
            if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return false;
            bytes[i] = uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
        }
        value = NColor::colorWithRGBA(bytes[0], bytes[1], bytes[2], bytes[3]);
        return true;
    }
    if (word.rfind("rect:", 0) == 0) {
        std::vector<double> parts;
        std::istringstream fields(word.substr(5));
        for (std::string part; std::getline(fields, part, ',');) {
            double number = 0;
            if (!zvtool::parseDouble(part, -1e30, 1e30, number))
                return false;
            parts.push_back(number);
        }
        if (parts.size() != 4)
            return false;
        value = NGLRectValue::create({ parts[0], parts[1], parts[2], parts[3] });
        return true;
    }
    double number = 0;
    if (!zvtool::parseDouble(word, -1e30, 1e30, number))
        return false;
    value = NNumber::numberWithFloat(float(number));
    return true;
}

class Script {
public:
    Script()
        : m_manager(NGLRenderManager::create())
    {
        m_manager->setClock([this] { return m_now; });
    }
    ~Script() { m_manager->shutdown(); }

    // False for a malformed line.
    bool run(const Words& words);

private:
    bool object(const std::string& word, NGLObject*& found)
    {
        uint64_t number = 0;
        if (!zvtool::parseUnsigned(word, UINT32_MAX, number))
            return false;
        auto it = m_objects.find(number);
        if (it == m_objects.end())
            return false;
        found = it->second;
        return true;
    }
    static bool key(const std::string& word, uint32_t& key)
    {
        uint64_t number = 0;
        if (!zvtool::parseUnsigned(word, UINT32_MAX, number))
            return false;
        key = uint32_t(number);
        return true;
    }
    static bool seconds(const std::string& word, float& value)
    {
        double number = 0;
        if (!zvtool::parseDouble(word, 0, 1e9, number))
            return false;
        value = float(number);
        return true;
    }
    bool objectAndKey(const Words& words, NGLObject*& target, uint32_t& k)
    {
        return words.size() >= 3 && object(words[1], target) && key(words[2], k);
    }
    bool animation(const Words& words);
    void flush();

    double m_now = 1000;
    NSmartPtr<NGLRenderManager> m_manager;
    std::map<uint64_t, NSmartPtr<ScriptObject>> m_objects;
};

bool Script::animation(const Words& words)
{
    NGLObject* target = nullptr;
    uint32_t k = 0;
    NSmartPtr<NObject> from, to;
    float duration = 0, delay = 0;
    if (words.size() < 7 || !objectAndKey(words, target, k) || !parseValue(words[3], from) || !parseValue(words[4], to)
        || !seconds(words[5], duration) || !seconds(words[6], delay))
        return false;
    NGLAnimationCurve curve;
    bool fromCurrent = false, replace = false;
    for (size_t i = 7; i < words.size(); ++i) {
        if (words[i] == "current") {
            fromCurrent = true;
        } else if (words[i] == "replace") {
            replace = true;
        } else if (words[i] == "curve" && i + 3 < words.size()) {
            uint64_t type = 0;
            double p = 0, q = 0;
            if (!zvtool::parseUnsigned(words[i + 1], UINT32_MAX, type)
                || !zvtool::parseDouble(words[i + 2], -1e9, 1e9, p) || !zvtool::parseDouble(words[i + 3], -1e9, 1e9, q))
                return false;
            curve.type = uint32_t(type);
            if (type == NGLAnimationCurve::DipAndReturn) {
                if (p < 0 || p > 65535 || q < 0 || q > 65535)
                    return false;
                curve = NGLAnimationCurve::dipAndReturn(uint16_t(p), uint16_t(q));
            } else {
                curve.parameter = float(p);
            }
            i += 3;
        } else {
            return false;
        }
    }
    m_manager->requestAnimatedPropertyChange(target, from, to, k, fromCurrent, replace, curve, duration, delay);
    return true;
}

void Script::flush()
{
    // The flush was posted to the main run loop by the first request: let the loop run it.
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    double deadline = NMonotonicSeconds() + 5;
    while (loop != nullptr && m_manager->isFlushScheduled() && NMonotonicSeconds() < deadline)
        loop->runForInterval(0.001);
}

bool Script::run(const Words& words)
{
    const std::string& op = words[0];
    NGLObject* target = nullptr;
    uint32_t k = 0;
    NSmartPtr<NObject> value;
    if (op == "obj" && words.size() == 2) {
        uint64_t number = 0;
        if (!zvtool::parseUnsigned(words[1], UINT32_MAX, number) || m_objects.count(number) != 0)
            return false;
        auto made = nMake<ScriptObject>(number);
        made->initWithRenderManager(m_manager);
        m_objects[number] = made;
    } else if (op == "at" && words.size() == 2) {
        if (!zvtool::parseDouble(words[1], 0, 1e12, m_now))
            return false;
    } else if (op == "set" && words.size() == 4) {
        if (!objectAndKey(words, target, k) || !parseValue(words[3], value))
            return false;
        m_manager->requestPropertyChange(target, value, k);
    } else if (op == "anim") {
        return animation(words);
    } else if (op == "flush" && words.size() == 1) {
        flush();
    } else if (op == "step" && words.size() == 1) {
        m_manager->stepTransactions();
    } else if (op == "read" && words.size() == 3) {
        if (!objectAndKey(words, target, k))
            return false;
        NSmartPtr<NObject> current = m_manager->currentValue(target, k);
        std::printf("read %s %s %s\n", words[1].c_str(), words[2].c_str(), printed(current).c_str());
    } else if (op == "pending" && words.size() == 3) {
        if (!objectAndKey(words, target, k))
            return false;
        std::printf("pending %s %s %d\n", words[1].c_str(), words[2].c_str(), int(target->hasPendingAnimation(k)));
    } else if ((op == "mark" || op == "finish") && words.size() == 4) {
        uint64_t state = 0;
        if (!objectAndKey(words, target, k) || !zvtool::parseUnsigned(words[3], UINT32_MAX, state))
            return false;
        if (op == "mark")
            m_manager->markAnimations(target, k, uint32_t(state));
        else
            m_manager->finishAnimationsNow(target, k, uint32_t(state));
    } else if (op == "cancel" && words.size() == 3) {
        if (!objectAndKey(words, target, k))
            return false;
        m_manager->cancelTransactions(target, k);
    } else if (op == "running" && words.size() == 2 && (words[1] == "0" || words[1] == "1")) {
        m_manager->setRunning(words[1] == "1");
    } else if (op == "shutdown" && words.size() == 1) {
        m_manager->shutdown();
    } else {
        return false;
    }
    return true;
}

} // namespace

namespace zvtool::ngl {

int transactions()
{
    std::istringstream lines(zvtool::readStdin());
    Script script;
    for (std::string line; std::getline(lines, line);) {
        Words words;
        std::istringstream split(line);
        for (std::string word; split >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        if (!script.run(words)) {
            std::fflush(stdout);
            return zvtool::usageError("ngl transactions: malformed line: " + line);
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace zvtool::ngl
