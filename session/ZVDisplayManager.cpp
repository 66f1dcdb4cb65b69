#include "session/ZVDisplayManager.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"

NSmartPtr<ZVDisplayManager> ZVDisplayManager::instance()
{
    return NClassFactory::create<ZVDisplayManager>();
}

ZVDisplayManager::ZVDisplayManager()
    : m_config(ZVDisplayConfig::create(nullptr, 0))
    , m_savedModes(NMutableDictionary::dictionary())
{
}

ZVDisplayManager::~ZVDisplayManager() = default;

NSmartPtr<ZVDisplayConfig> ZVDisplayManager::currentConfig()
{
    NRecursiveLock lock(m_mutex);
    return m_config;
}

void ZVDisplayManager::setCurrentConfig(ZVDisplayConfig* config)
{
    NRecursiveLock lock(m_mutex);
    m_config = config;
}

int32_t ZVDisplayManager::restoreModes()
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NArray> displays = m_savedModes->allKeys();
    for (uint64_t i = 0; i < displays->count(); ++i) {
        NSmartPtr<NNumber> displayId = displays->objectAtIndex(i).as<NNumber>();
        NSmartPtr<NNumber> modeId = m_savedModes->objectForKey(displayId).as<NNumber>();
        if (!displayId || !modeId)
            continue;
        NSmartPtr<ZVDisplayMode> mode
            = m_config->modeOfDisplay(displayId->unsignedIntValue(), modeId->unsignedIntValue());
        if (mode)
            applyMode(displayId->unsignedIntValue(), mode);
    }
    return 0;
}

void ZVDisplayManager::saveModeBeforeChange(uint32_t displayId)
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NNumber> key = NNumber::numberWithUnsignedInt(displayId);
    if (m_savedModes->objectForKey(key))
        return;
    if (NSmartPtr<ZVDisplayInfo> display = m_config->displayWithId(displayId))
        m_savedModes->setObject(NNumber::numberWithUnsignedInt(display->currentModeId()), key);
}

void ZVDisplayManager::removeChangeListener(const void* target)
{
    NRecursiveLock lock(m_mutex);
    m_listeners.removeTarget(target);
}

bool ZVDisplayManager::isMonitoring() const
{
    NRecursiveLock lock(m_mutex);
    return m_monitoring;
}

void ZVDisplayManager::noteReconfiguration()
{
    NRecursiveLock lock(m_mutex);
    ++m_pendingReconfigurations;
    NSelector::performAfterDelay(NSelectorBind(this, &ZVDisplayManager::reloadConfig), kReloadDelay);
}

void ZVDisplayManager::reloadConfig()
{
    NRecursiveLock lock(m_mutex);
    if (--m_pendingReconfigurations > 0)
        return;
    m_pendingReconfigurations = 0;
    m_config = loadConfig();
    m_listeners.invokeAll(m_config);
}
