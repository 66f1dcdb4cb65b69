// The keyboard capture and its routing over recording sessions, driven by event lines in the capture's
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

// One call that reached a session: its index, and for a modifier or Caps Lock the value that went, grouped per call
// by the script; other calls are their answer line already.
struct Reached {
    int session;
    std::string prefix;
    std::string value;
};

class RecordingSession final : public NObject, public MZVKeyboardSession {
    N_CLASS_NAME(RecordingSession)
public:
    N_QUERY_INTERFACE(NObject, MZVKeyboardSession)

    RecordingSession(const ScriptOptions& options, int index, std::vector<Reached>& calls)
        : m_options(options)
        , m_index(index)
        , m_calls(calls)
    {
    }
    bool hasViewer() const override { return !m_options.noViewer; }
    void sendKeysym(uint32_t keysym, uint32_t, uint32_t, bool pressed) override
    {
        char line[64];
        std::snprintf(line, sizeof line, "keysym 0x%04x %d", unsigned(keysym), int(pressed));
        m_calls.push_back({ m_index, "", line });
    }
    bool sendMappedShortcut(uint32_t keysym) override
    {
        if (m_options.mapped.count(keysym) == 0)
            return false;
        char line[64];
        std::snprintf(line, sizeof line, "mapped 0x%04x", unsigned(keysym));
        m_calls.push_back({ m_index, "", line });
        return true;
    }
    void changeModifier(const NString* name, bool pressed) override
    {
        m_calls.push_back({ m_index, "modifier ", name->stdString() + (pressed ? " 1" : " 0") });
    }
    void changeCapsLock(uint32_t, bool on, uint32_t) override
    {
        m_calls.push_back({ m_index, "capslock ", on ? "1" : "0" });
    }
    int32_t keyboardMode() const override { return m_options.raw ? 1 : 0; }
    bool isModifierSuppressed(const NString* name) const override
    {
        return m_options.suppressed.count(name->stdString()) != 0;
    }
    NSmartPtr<NString> keyboardProfile() const override { return NSTR("other"); }

private:
    const ScriptOptions& m_options;
    const int m_index;
    std::vector<Reached>& m_calls;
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
        , m_routing(nMake<ZVKeyboardRouting>())
        , m_capture(m_routing.get())
    {
        for (int i = 0; i < m_options.sessions; ++i) {
            m_sessions.push_back(nMake<RecordingSession>(m_options, i, m_calls));
            m_routing->addSession(m_sessions.back());
        }
        setFocus(m_sessions.empty() ? -1 : 0);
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
        m_calls.clear();
        std::vector<std::string> outcome;
        const bool byCode = verb == "down" || verb == "up";
        const bool bySym = verb == "sym-down" || verb == "sym-up";
        if ((byCode || bySym) && parseNumber(first, a) && parseNumber(second, b) && rest.empty()
            && a <= (byCode ? 0xFFFFu : 0xFFFFFFFFu)) {
            m_capture.validateModifiersState(b);
            const bool down = verb == "down" || verb == "sym-down";
            const ZVKeyCapture::Outcome result
                = byCode ? m_capture.keyEvent(uint16_t(a), down) : m_capture.keysymEvent(uint32_t(a), down);
            if (result == ZVKeyCapture::Outcome::Local)
                outcome.push_back("local");
            else if (result == ZVKeyCapture::Outcome::Swallowed)
                outcome.push_back("swallowed");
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
            setFocus(int(index));
        } else {
            return false;
        }
        collect(out);
        out.insert(out.end(), outcome.begin(), outcome.end());
        return true;
    }

private:
    void setFocus(int index)
    {
        m_focusIndex = index >= 0 && index < int(m_sessions.size()) ? index : -1;
        m_routing->setFocused(m_focusIndex >= 0 ? m_sessions[size_t(m_focusIndex)].get() : nullptr);
    }

    // One line per call: which sessions a modifier or Caps Lock call reached, the focused one alone or all of them.
    // The routing tells the sessions in their order, so a call ends where the index stops rising.
    void collect(std::vector<std::string>& out) const
    {
        for (size_t i = 0; i < m_calls.size();) {
            const Reached& call = m_calls[i];
            if (call.prefix.empty()) {
                out.push_back(call.value);
                ++i;
                continue;
            }
            std::vector<int> reached { call.session };
            size_t next = i + 1;
            while (next < m_calls.size() && m_calls[next].prefix == call.prefix && m_calls[next].value == call.value
                && m_calls[next].session > reached.back())
                reached.push_back(m_calls[next++].session);
            i = next;
            std::string whom;
            if (reached.size() == m_sessions.size() && (m_sessions.size() > 1 || m_focusIndex < 0))
                whom = "all";
            else if (reached.size() == 1 && reached[0] == m_focusIndex)
                whom = "focused";
            else
                for (int index : reached)
                    whom += (whom.empty() ? "session " : ",") + std::to_string(index);
            out.push_back(call.prefix + call.value + " " + whom);
        }
    }

    ScriptOptions m_options;
    std::vector<Reached> m_calls;
    std::vector<NSmartPtr<RecordingSession>> m_sessions;
    NSmartPtr<ZVKeyboardRouting> m_routing;
    ZVKeyCapture m_capture;
    int m_focusIndex = -1;
};

} // namespace keycapture
