#include "app/preferences/ZVEventsHelper.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

ZVKeyboardLockSwitch::ZVKeyboardLockSwitch(NCallback<bool>* grab)
    : m_grab(grab)
{
}

void ZVKeyboardLockSwitch::setKeyboardLockActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    NLog("App", this, 3, active ? "kbdLock activated." : "kbdLock deactivated.");
    if (m_grab)
        m_grab->perform(active);
}

NSmartPtr<ZVEventsHelper> ZVEventsHelper::instance()
{
    return NClassFactory::singletonOf<ZVEventsHelper>();
}

void ZVEventsHelper::lockKeyboard()
{
    switchLock(true);
}

void ZVEventsHelper::unlockKeyboard()
{
    switchLock(false);
}

void ZVEventsHelper::switchLock(bool active)
{
    NSmartPtr<NObject> target = m_lockSwitch;
    if (!target)
        target = NClassFactory::shared()->singleton(kNClassFactoryByName, "ZVApplication");
    auto lockSwitch = queryInterfaceAs<MZVKeyboardLockSwitch>(target.get());
    if (lockSwitch == nullptr) {
        NLog("EventsHelper", this, 1, "no application object to switch the keyboard lock.");
        return;
    }
    lockSwitch->setKeyboardLockActive(active);
}
