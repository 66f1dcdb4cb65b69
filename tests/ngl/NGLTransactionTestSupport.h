// A recording engine object and a render manager on a virtual clock, for the transaction tests.
#pragma once

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "CvShared/core/NNull.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "ngl/NGLRenderManager.h"

namespace ngltest {

using Log = std::vector<std::string>;

inline std::string printed(NObject* value)
{
    if (value == nullptr)
        return "-";
    if (queryInterfaceAs<NNull>(value) != nullptr)
        return "null";
    char text[64];
    if (auto* number = queryInterfaceAs<NNumber>(value)) {
        std::snprintf(text, sizeof text, "%g", number->doubleValue());
        return text;
    }
    if (auto* color = queryInterfaceAs<NColor>(value))
        return color->hexString()->UTF8String();
    if (auto* string = queryInterfaceAs<NString>(value))
        return std::string("str:") + string->UTF8String();
    return value->className();
}

// Stores any key; logs "set K V" for each setter call and "end K" for each end of an animation,
// into its own log and, when given, a shared one.
class Recorder final : public NGLObject {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NGLObject)

    explicit Recorder(Log* shared = nullptr, std::string name = "")
        : m_shared(shared)
        , m_name(std::move(name))
    {
        m_animationObservers.add(this, &Recorder::ended);
    }
    ~Recorder() override
    {
        if (onDestroy)
            onDestroy();
    }

    bool setProperty(NObject* value, uint32_t key) override
    {
        m_values[key] = value;
        note("set " + std::to_string(key) + " " + printed(value));
        return true;
    }
    NSmartPtr<NObject> getProperty(uint32_t key) override
    {
        auto found = m_values.find(key);
        return found != m_values.end() ? found->second : nullptr;
    }
    // The value last stored on the render side.
    std::string shown(uint32_t key) { return printed(getProperty(key)); }

    Log log;
    std::function<void()> onDestroy;

private:
    void ended(NGLObject*, uint32_t key) { note("end " + std::to_string(key)); }
    void note(const std::string& line)
    {
        log.push_back(line);
        if (m_shared != nullptr)
            m_shared->push_back(line);
    }

    Log* m_shared;
    std::string m_name;
    std::map<uint32_t, NSmartPtr<NObject>> m_values;
};

class TransactionTest : public testing::Test {
protected:
    void SetUp() override
    {
        manager = NGLRenderManager::create();
        manager->setClock([this] { return now; });
    }
    void TearDown() override
    {
        manager->shutdown();
        // Let a flush still posted to the main loop run, so that it does not outlive the test.
        runMainLoopWhile([] { return false; });
    }

    NSmartPtr<Recorder> make()
    {
        auto object = nMake<Recorder>(&log);
        object->initWithRenderManager(manager);
        return object;
    }
    // Runs the main loop until the flush the requests posted has run.
    void flush()
    {
        runMainLoopWhile([this] { return manager->isFlushScheduled(); });
        EXPECT_FALSE(manager->isFlushScheduled());
    }
    void frame(double at)
    {
        now = at;
        manager->stepTransactions();
    }
    std::string read(NGLObject* object, uint32_t key) { return printed(manager->currentValue(object, key)); }

    template <class Condition> static void runMainLoopWhile(Condition condition)
    {
        static NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        double deadline = NMonotonicSeconds() + 60;
        do
            loop->runForInterval(0.001);
        while (condition() && NMonotonicSeconds() < deadline);
    }

    double now = 1000;
    NSmartPtr<NGLRenderManager> manager;
    Log log;
};

} // namespace ngltest
