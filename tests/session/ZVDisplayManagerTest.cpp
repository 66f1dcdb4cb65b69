// The platform-free half of the display manager over a fake platform: saved and restored modes, the reload after a
// burst of reconfiguration events, and the change listeners.
#include "session/ZVDisplayManager.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"

namespace {

// One display (id 1) whose "system" knows three modes; applying one makes it current there.
class FakeManager final : public ZVDisplayManager {
public:
    FakeManager()
    {
        m_system = { nMake<ZVDisplayMode>(10, 1920, 1080, 1920, 1080, 60.0, 0, 1.0, false),
            nMake<ZVDisplayMode>(11, 1280, 720, 1280, 720, 60.0, 0, 1.0, false),
            nMake<ZVDisplayMode>(12, 800, 600, 800, 600, 60.0, 0, 1.0, false) };
        setCurrentConfig(loadConfig());
        m_loads = 0;
    }

    void startMonitoring() override { }
    void stopMonitoring() override { }
    int32_t applyMode(uint32_t displayId, ZVDisplayMode* mode) override
    {
        if (mode == nullptr || displayId != 1)
            return -1;
        for (const auto& known : m_system) {
            if (!known->matches(mode))
                continue;
            saveModeBeforeChange(displayId);
            m_current = known->modeId();
            m_applied.push_back(m_current);
            return 0;
        }
        return -1;
    }

    void event() { noteReconfiguration(); }
    void reloadNow() { reloadConfig(); }

    std::vector<NSmartPtr<ZVDisplayMode>> m_system;
    uint32_t m_current = 10;
    std::vector<uint32_t> m_applied;
    int m_loads = 0;

protected:
    NSmartPtr<ZVDisplayConfig> loadConfig() override
    {
        ++m_loads;
        NSmartPtr<NMutableArray> modes = NMutableArray::array();
        for (const auto& mode : m_system)
            modes->addObject(mode);
        NSmartPtr<ZVDisplayMode> current;
        for (const auto& mode : m_system) {
            if (mode->modeId() == m_current)
                current = mode;
        }
        NIntRect rect { 0, 0, current->pixelWidth(), current->pixelHeight() };
        auto display = nMake<ZVDisplayInfo>(1, rect, rect, modes, m_current);
        return ZVDisplayConfig::create(NArray::arrayWithObject(display), 1);
    }
};

class Listener final : public NObject {
public:
    void changed(ZVDisplayConfig* config)
    {
        m_configs.push_back(config);
        m_times.push_back(NMonotonicSeconds());
    }
    std::vector<NSmartPtr<ZVDisplayConfig>> m_configs;
    std::vector<double> m_times;
};

void runMainLoopFor(double seconds)
{
    auto mainLoop = NMainThreadLoop::mainRunLoop();
    ASSERT_TRUE(mainLoop);
    double end = NMonotonicSeconds() + seconds;
    while (NMonotonicSeconds() < end)
        mainLoop->runForInterval(0.01);
}

} // namespace

TEST(ZVDisplayManagerTest, RestoreBringsBackTheModeBeforeTheFirstChange)
{
    auto manager = nMake<FakeManager>();
    auto hd = manager->currentConfig()->modeOfDisplay(1, 11);
    auto svga = manager->currentConfig()->modeOfDisplay(1, 12);
    ASSERT_TRUE(hd && svga);

    // A mode no system mode matches changes nothing and saves nothing.
    auto unknown = nMake<ZVDisplayMode>(99, 640, 480, 640, 480, 60.0, 0, 1.0, false);
    EXPECT_EQ(manager->applyMode(1, unknown), -1);
    EXPECT_EQ(manager->applyMode(1, nullptr), -1);
    EXPECT_EQ(manager->restoreModes(), 0);
    EXPECT_TRUE(manager->m_applied.empty());

    EXPECT_EQ(manager->applyMode(1, hd), 0);
    manager->reloadNow();
    EXPECT_EQ(manager->currentConfig()->displayWithId(1)->currentModeId(), 11u);
    EXPECT_EQ(manager->applyMode(1, svga), 0);
    manager->reloadNow();
    EXPECT_EQ(manager->restoreModes(), 0);
    EXPECT_EQ(manager->m_applied, (std::vector<uint32_t> { 11, 12, 10 }));
    // The saved entry stays: a second restore applies the same mode again.
    manager->reloadNow();
    EXPECT_EQ(manager->restoreModes(), 0);
    EXPECT_EQ(manager->m_applied.back(), 10u);
}

TEST(ZVDisplayManagerTest, BurstOfEventsGivesOneReloadASecondAfterTheLast)
{
    auto manager = nMake<FakeManager>();
    auto listener = nMake<Listener>();
    manager->addChangeListener(listener.get(), &Listener::changed);
    manager->m_current = 11;

    double last = 0;
    for (int i = 0; i < 3; ++i) {
        manager->event();
        last = NMonotonicSeconds();
        runMainLoopFor(0.3);
    }
    EXPECT_EQ(manager->m_loads, 0);
    runMainLoopFor(1.5);
    EXPECT_EQ(manager->m_loads, 1);
    ASSERT_EQ(listener->m_configs.size(), 1u);
    EXPECT_GE(listener->m_times[0] - last, ZVDisplayManager::kReloadDelay - 0.01);
    EXPECT_EQ(listener->m_configs[0].get(), manager->currentConfig().get());
    EXPECT_EQ(listener->m_configs[0]->displayWithId(1)->currentModeId(), 11u);

    // A removed listener hears nothing more, though reloads go on.
    manager->removeChangeListener(listener.get());
    manager->event();
    runMainLoopFor(1.3);
    EXPECT_EQ(manager->m_loads, 2);
    EXPECT_EQ(listener->m_configs.size(), 1u);
}
