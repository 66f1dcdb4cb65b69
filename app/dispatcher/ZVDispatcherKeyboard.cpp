// The application controller's side of the keyboard capture: the records' sessions as the routing sees them.
#include <vector>

#include "app/dispatcher/ZVDispatcher.h"
#include "app/keycapture/ZVKeyboardRouting.h"

namespace {

class SessionKeyboard final : public MZVKeyboardSession {
public:
    explicit SessionKeyboard(ZVServerConnection* session)
        : m_session(session)
    {
    }
    void sendKeysym(uint32_t keysym, uint32_t, uint32_t, bool pressed) override
    {
        // A bare keysym: the protocol's Unicode mode must not skip it as a dead key, which the flag becomes there.
        m_session->sendXKeysym(keysym, nullptr, false, pressed);
    }
    bool sendMappedShortcut(uint32_t keysym) override { return m_session->sendMappedShortcut(keysym); }
    void changeModifier(const NString* name, bool pressed) override
    {
        m_session->changeKeyModifierState(name, pressed);
    }
    void changeCapsLock(uint32_t, bool on, uint32_t) override { m_session->changeCapsLockState(on, on, false); }
    int32_t keyboardMode() const override { return m_session->keyboardMode(); }
    bool isModifierSuppressed(const NString* name) const override { return m_session->isModifierDisabled(name); }
    NSmartPtr<NString> keyboardProfile() const override { return m_session->keyboardProfile(); }

private:
    ZVServerConnection* m_session;
};

// The records' sessions, held for the length of one call: every one for a release, the focused one alone for the
// rest (each key asks several times).
struct Routing {
    Routing(const ZVDispatcher& dispatcher, bool all)
    {
        if (!all) {
            ZVConnection* active = dispatcher.activeConnection();
            if (active == nullptr || active->session() == nullptr)
                return;
            held.push_back(active->session());
            keyboards.emplace_back(active->session());
            routing.sessions.push_back(&keyboards.front());
            routing.focused = &keyboards.front();
            return;
        }
        NArray* records = dispatcher.connections();
        for (uint64_t i = 0; records != nullptr && i < records->count(); ++i) {
            NSmartPtr<ZVConnection> record = records->objectAtIndex(i).as<ZVConnection>();
            if (record == nullptr || record->session() == nullptr)
                continue;
            held.push_back(record->session());
            keyboards.emplace_back(record->session());
            if (record.get() == dispatcher.activeConnection())
                focusedIndex = keyboards.size() - 1;
        }
        for (SessionKeyboard& keyboard : keyboards)
            routing.sessions.push_back(&keyboard);
        if (focusedIndex < keyboards.size())
            routing.focused = &keyboards[focusedIndex];
    }

    std::vector<NSmartPtr<ZVServerConnection>> held;
    std::vector<SessionKeyboard> keyboards;
    size_t focusedIndex = size_t(-1);
    ZVKeyboardRouting routing;
};

} // namespace

bool ZVDispatcher::hasFocusedViewer()
{
    return m_active != nullptr && m_active->viewer() != nullptr;
}

bool ZVDispatcher::focusedModifierIsSuppressed(const NString* name)
{
    return Routing(*this, false).routing.focusedModifierIsSuppressed(name);
}

bool ZVDispatcher::focusedSessionKeyboardIsRaw()
{
    return Routing(*this, false).routing.focusedSessionKeyboardIsRaw();
}

bool ZVDispatcher::sendMappedShortcut(uint32_t keysym)
{
    return Routing(*this, false).routing.sendMappedShortcut(keysym);
}

void ZVDispatcher::sendKeysym(uint32_t keysym, uint32_t value1, uint32_t value2, bool pressed)
{
    Routing(*this, false).routing.sendKeysym(keysym, value1, value2, pressed);
}

void ZVDispatcher::modifierChanged(const NString* name, bool pressed)
{
    Routing(*this, !pressed).routing.modifierChanged(name, pressed);
}

void ZVDispatcher::capsLockChanged(uint32_t key, bool on, uint32_t extra)
{
    Routing(*this, !on).routing.capsLockChanged(key, on, extra);
}

NSmartPtr<NString> ZVDispatcher::focusedKeyboardProfile()
{
    return Routing(*this, false).routing.focusedKeyboardProfile();
}
