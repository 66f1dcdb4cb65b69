// The keyboard capture and the controller's routing over recording sessions, driven by event lines in the capture's
// numbers (Mac key codes and modifier flags) and answering with the calls that reached the sessions, one a line:
//   down CODE FLAGS | up CODE FLAGS   a key (FLAGS validated first): keysym 0xHEX 1|0, mapped 0xHEX, or local /
//                                     swallowed when nothing was delivered
//   sym-down KEYSYM FLAGS | sym-up    a key without a Mac key code, by its keysym: the same answers
//   flags CODE FLAGS                  a modifier key changed: modifier NAME 1|0 focused|all
//   mouse FLAGS                       a mouse event's flags: the repairs they cause
//   caps 0|1                          the Caps Lock state now: capslock 1|0 focused|all
//   focus I                           session I holds the focus (-1: none)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/keycapture/ZVKeyCapture.h"
#include "app/keycapture/ZVKeyboardRouting.h"

namespace keycapture {

struct ScriptOptions {
    bool raw = false;
    bool noViewer = false;
    bool lock = false;
    int sessions = 2;
    std::set<std::string> suppressed;
    std::set<uint32_t> mapped;
};

class RecordingSession final : public MZVKeyboardSession {
public:
    RecordingSession(const ScriptOptions& options, std::vector<std::string>& calls)
        : m_options(options)
        , m_calls(calls)
    {
    }
    void sendKeysym(uint32_t keysym, uint32_t, uint32_t, bool pressed) override
    {
        char line[64];
        std::snprintf(line, sizeof line, "keysym 0x%04x %d", unsigned(keysym), int(pressed));
        m_calls.push_back(line);
    }
    bool sendMappedShortcut(uint32_t keysym) override
    {
        if (m_options.mapped.count(keysym) == 0)
            return false;
        char line[64];
        std::snprintf(line, sizeof line, "mapped 0x%04x", unsigned(keysym));
        m_calls.push_back(line);
        return true;
    }
    void changeModifier(const NString* name, bool pressed) override
    {
        modifiers.push_back(name->stdString() + (pressed ? " 1" : " 0"));
    }
    void changeCapsLock(uint32_t, bool on, uint32_t) override { capsLock.push_back(on ? "1" : "0"); }
    int32_t keyboardMode() const override { return m_options.raw ? 1 : 0; }
    bool isModifierSuppressed(const NString* name) const override
    {
        return m_options.suppressed.count(name->stdString()) != 0;
    }
    NSmartPtr<NString> keyboardProfile() const override { return NSTR("other"); }

    std::vector<std::string> modifiers;
    std::vector<std::string> capsLock;

private:
    const ScriptOptions& m_options;
    std::vector<std::string>& m_calls;
};

class ScriptRouter final : public NObject, public MZVKeyRouter {
    N_CLASS_NAME(ScriptRouter)
public:
    N_QUERY_INTERFACE(NObject, MZVKeyRouter)

    explicit ScriptRouter(const ScriptOptions& options)
        : m_options(options)
    {
        for (int i = 0; i < options.sessions; ++i)
            m_sessions.emplace_back(options, calls);
        for (RecordingSession& session : m_sessions)
            m_routing.sessions.push_back(&session);
        setFocus(m_sessions.empty() ? -1 : 0);
    }

    void setFocus(int index)
    {
        m_focusIndex = index >= 0 && index < int(m_sessions.size()) ? index : -1;
        m_routing.focused = m_focusIndex >= 0 ? &m_sessions[size_t(m_focusIndex)] : nullptr;
    }

    bool hasFocusedViewer() override { return m_routing.focused != nullptr && !m_options.noViewer; }
    bool focusedModifierIsSuppressed(const NString* name) override
    {
        return m_routing.focusedModifierIsSuppressed(name);
    }
    bool focusedSessionKeyboardIsRaw() override { return m_routing.focusedSessionKeyboardIsRaw(); }
    bool sendMappedShortcut(uint32_t keysym) override { return m_routing.sendMappedShortcut(keysym); }
    void sendKeysym(uint32_t keysym, uint32_t a, uint32_t b, bool pressed) override
    {
        m_routing.sendKeysym(keysym, a, b, pressed);
    }
    void modifierChanged(const NString* name, bool pressed) override
    {
        m_routing.modifierChanged(name, pressed);
        collect([](RecordingSession& s) -> std::vector<std::string>& { return s.modifiers; }, "modifier ");
    }
    void capsLockChanged(uint32_t key, bool on, uint32_t extra) override
    {
        m_routing.capsLockChanged(key, on, extra);
        collect([](RecordingSession& s) -> std::vector<std::string>& { return s.capsLock; }, "capslock ");
    }
    NSmartPtr<NString> focusedKeyboardProfile() override { return m_routing.focusedKeyboardProfile(); }

    std::vector<std::string> calls;

private:
    // One line per call: which sessions it reached, the focused one alone or all of them.
    template <class Field> void collect(Field field, const char* prefix)
    {
        std::string value;
        std::vector<int> reached;
        for (size_t i = 0; i < m_sessions.size(); ++i) {
            std::vector<std::string>& got = field(m_sessions[i]);
            if (got.empty())
                continue;
            value = got.back();
            got.clear();
            reached.push_back(int(i));
        }
        if (reached.empty())
            return;
        std::string whom;
        if (reached.size() == m_sessions.size() && (m_sessions.size() > 1 || m_focusIndex < 0))
            whom = "all";
        else if (reached.size() == 1 && reached[0] == m_focusIndex)
            whom = "focused";
        else
            for (int index : reached)
                whom += (whom.empty() ? "session " : ",") + std::to_string(index);
        calls.push_back(prefix + value + " " + whom);
    }

    const ScriptOptions& m_options;
    std::vector<RecordingSession> m_sessions;
    ZVKeyboardRouting m_routing;
    int m_focusIndex = -1;
};

inline bool parseNumber(const std::string& text, uint64_t& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return end != nullptr && *end == '\0' && text[0] != '-';
}

class Script {
public:
    explicit Script(const ScriptOptions& options)
        : m_options(options)
        , m_router(nMake<ScriptRouter>(m_options))
        , m_capture(m_router.get())
    {
        m_capture.setKeyboardLockActive(options.lock);
    }

    // The answer lines of one event line; false for a line that is not one.
    bool run(const std::string& line, std::vector<std::string>& out)
    {
        std::istringstream words(line);
        std::string verb, first, second, rest;
        words >> verb >> first >> second >> rest;
        if (verb.empty())
            return true;
        uint64_t a = 0, b = 0;
        m_router->calls.clear();
        const bool byCode = verb == "down" || verb == "up";
        const bool bySym = verb == "sym-down" || verb == "sym-up";
        if ((byCode || bySym) && parseNumber(first, a) && parseNumber(second, b) && rest.empty()
            && a <= (byCode ? 0xFFFFu : 0xFFFFFFFFu)) {
            m_capture.validateModifiersState(b);
            const bool down = verb == "down" || verb == "sym-down";
            const ZVKeyCapture::Outcome outcome
                = byCode ? m_capture.keyEvent(uint16_t(a), down) : m_capture.keysymEvent(uint32_t(a), down);
            if (outcome == ZVKeyCapture::Outcome::Local)
                m_router->calls.push_back("local");
            else if (outcome == ZVKeyCapture::Outcome::Swallowed)
                m_router->calls.push_back("swallowed");
        } else if (verb == "flags" && parseNumber(first, a) && parseNumber(second, b) && rest.empty() && a <= 0xFFFF) {
            m_capture.flagsChanged(uint16_t(a), b);
        } else if (verb == "mouse" && parseNumber(first, b) && second.empty()) {
            m_capture.validateModifiersState(b);
        } else if (verb == "caps" && (first == "0" || first == "1") && second.empty()) {
            m_capture.checkCapsLockState(first == "1" ? kZVFlagCapsLock : 0);
        } else if (verb == "focus" && !first.empty() && second.empty()) {
            char* end = nullptr;
            const long index = std::strtol(first.c_str(), &end, 10);
            if (*end != '\0')
                return false;
            m_router->setFocus(int(index));
        } else {
            return false;
        }
        out.insert(out.end(), m_router->calls.begin(), m_router->calls.end());
        return true;
    }

private:
    ScriptOptions m_options;
    NSmartPtr<ScriptRouter> m_router;
    ZVKeyCapture m_capture;
};

} // namespace keycapture
