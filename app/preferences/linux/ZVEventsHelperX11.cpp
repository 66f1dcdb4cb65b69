// The modifier state from the X server's keyboard extension: Alt is Mod1, Caps Lock counts when it is locked.
#include <xcb/xcb.h>
// The header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "app/preferences/ZVEventsHelper.h"

namespace {

class ZVEventsHelperX11 final : public ZVEventsHelper {
    N_CLASS_NAME(ZVEventsHelperX11)
public:
    N_QUERY_INTERFACE(ZVEventsHelper)

    bool isOptionKeyDown() override { return (effectiveModifiers() & XCB_MOD_MASK_1) != 0; }
    bool isControlKeyDown() override { return (effectiveModifiers() & XCB_MOD_MASK_CONTROL) != 0; }
    bool isCapsLockOn() override
    {
        xcb_xkb_get_state_reply_t state;
        return readState(&state) && (state.lockedMods & XCB_MOD_MASK_LOCK) != 0;
    }

private:
    ~ZVEventsHelperX11() override
    {
        if (m_connection != nullptr)
            xcb_disconnect(m_connection);
    }

    uint8_t effectiveModifiers()
    {
        xcb_xkb_get_state_reply_t state;
        return readState(&state) ? state.mods : 0;
    }

    // One connection for the helper's life; without a display every key reads as up.
    bool connect()
    {
        if (m_connection != nullptr)
            return m_usable;
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection) != 0) {
            NLog("EventsHelper", this, 1, "no X display for the keyboard state.");
            return false;
        }
        auto cookie = xcb_xkb_use_extension(m_connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
        auto reply = xcb_xkb_use_extension_reply(m_connection, cookie, nullptr);
        m_usable = reply != nullptr && reply->supported != 0;
        std::free(reply);
        if (!m_usable)
            NLog("EventsHelper", this, 1, "the X server has no keyboard extension.");
        return m_usable;
    }

    bool readState(xcb_xkb_get_state_reply_t* state)
    {
        if (!connect())
            return false;
        auto cookie = xcb_xkb_get_state(m_connection, XCB_XKB_ID_USE_CORE_KBD);
        auto reply = xcb_xkb_get_state_reply(m_connection, cookie, nullptr);
        if (reply == nullptr)
            return false;
        *state = *reply;
        std::free(reply);
        return true;
    }

    xcb_connection_t* m_connection = nullptr;
    bool m_usable = false;
};

const NClassRegistrar gEventsHelper(ZVEventsHelperX11::kClassName, ZVEventsHelper::kClassName,
    []() -> NObject* { return new ZVEventsHelperX11; }, 1);

} // namespace

void ZVEventsHelperUseX11()
{
    // The registrar sits in this file: a program that calls this links it.
    (void)gEventsHelper;
}
