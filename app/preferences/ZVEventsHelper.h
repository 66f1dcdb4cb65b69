// The global keyboard lock, during which the system's own shortcuts reach the application so that a viewer can send
// them on, and the state of Option (Alt), Control and Caps Lock. One shared instance from the registry.
#pragma once

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"

// The application object's switch of the keyboard lock; the application object registers as "ZVApplication".
class MZVKeyboardLockSwitch : public virtual MObject {
    N_CLASS_NAME(MZVKeyboardLockSwitch)
public:
    virtual void setKeyboardLockActive(bool active) = 0;
};

// The switch itself: a flag, false at start, and the grab of the keyboard (held by the keyboard capture), which is
// called once per change of state, never for a request that repeats the state.
class ZVKeyboardLockSwitch final : public NObject, public MZVKeyboardLockSwitch {
    N_CLASS_NAME(ZVKeyboardLockSwitch)
public:
    N_QUERY_INTERFACE(NObject, MZVKeyboardLockSwitch)

    explicit ZVKeyboardLockSwitch(NCallback<bool>* grab);

    void setKeyboardLockActive(bool active) override;
    bool isKeyboardLockActive() const { return m_active; }

private:
    NSmartPtr<NCallback<bool>> m_grab;
    bool m_active = false;
};

class ZVEventsHelper : public NObject {
    N_CLASS_NAME(ZVEventsHelper)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<ZVEventsHelper> instance();

    // Both go to the application object's switch (or the one set here).
    virtual void lockKeyboard();
    virtual void unlockKeyboard();
    virtual bool isOptionKeyDown() = 0;
    virtual bool isControlKeyDown() = 0;
    virtual bool isCapsLockOn() = 0;

    // In place of the application object's switch; null returns to it.
    void setKeyboardLockSwitch(NObject* lockSwitch) { m_lockSwitch = lockSwitch; }

private:
    void switchLock(bool active);

    NSmartPtr<NObject> m_lockSwitch;
};

// Registers the X keyboard extension's helper; a program that links the preferences as a plain archive calls it.
void ZVEventsHelperUseX11();
