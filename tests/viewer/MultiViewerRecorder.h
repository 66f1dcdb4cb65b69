// A recording window and application for the multi-viewer's controller: every bridge and host call
// becomes one line ("title 0 Name", "request 0 1 use=1 types=2 name=Name", "host connect observe=1
// curtain=0 Name", ...), and so does every change of an item's state ("action 0 1"). The unit tests
// read the lines; zvtool mv run prints them.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NNumber.h"
#include "viewer/multiviewer/ZVMVBridge.h"
#include "viewer/multiviewer/ZVMVController.h"
#include "viewer/multiviewer/ZVMultiViewerHost.h"

namespace mvtest {

using Sink = std::function<void(const std::string&)>;

inline std::string text(const NString* value)
{
    return value && value->length() > 0 ? value->UTF8String() : "-";
}

inline std::string flag(bool value)
{
    return value ? "1" : "0";
}

// The renderer a tile would be: it keeps the desktop rectangle and the layers, and nothing else.
class TileRenderer final : public NObject, public MZVPRenderer {
    N_CLASS_NAME(TileRenderer)
public:
    N_QUERY_INTERFACE(NObject, MZVPRenderer)
    NIntRect desktopRect() const override
    {
        std::lock_guard lock(m_mutex);
        return m_desktop;
    }
    void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) override
    {
        std::lock_guard lock(m_mutex);
        m_desktop = { x, y, width, height };
    }
    void setDisplayArrangement(bool) override { }
    void refresh() override { }
    void addLayer(NObject* layer) override
    {
        std::lock_guard lock(m_mutex);
        m_layers->addObject(layer);
    }
    void removeLayer(NObject* layer) override
    {
        std::lock_guard lock(m_mutex);
        m_layers->removeObject(layer);
    }
    NSmartPtr<NArray> layers() override
    {
        std::lock_guard lock(m_mutex);
        return m_layers->copy().as<NArray>();
    }

private:
    mutable std::mutex m_mutex;
    NIntRect m_desktop;
    NSmartPtr<NMutableArray> m_layers = NMutableArray::array();
};

class RecordingBridge final : public ZVMVBridge {
    N_CLASS_NAME(RecordingBridge)
public:
    N_QUERY_INTERFACE(ZVMVBridge)

    // The sink of every bridge created while it is set.
    static Sink& sink()
    {
        static Sink current;
        return current;
    }
    static inline bool activates = true;
    static inline RecordingBridge* last = nullptr;

    RecordingBridge() { last = this; }

    ZVMVController* controller = nullptr;
    // The real window every call goes on to after its line, or none.
    NSmartPtr<ZVMVBridge> inner;
    std::vector<NSmartPtr<TileRenderer>> tiles;
    NSmartPtr<NMutableDictionary> shownRequest;

    void setController(ZVMVController* owner) override
    {
        controller = owner;
        if (inner)
            inner->setController(owner);
    }
    bool activate(NDictionary* properties) override
    {
        NSmartPtr<NNumber> count = properties->numberObjectForKey(NSTR("initialItemsCount"));
        say("activate " + std::to_string(count ? count->intValue() : -1));
        return inner ? inner->activate(properties) : activates;
    }
    void close() override
    {
        say("close");
        if (inner)
            return inner->close();
        // The window closes and tells the controller, as the real one does.
        if (controller)
            controller->wantToClose();
    }
    void setItemTitle(int32_t index, NString* title) override
    {
        say("title " + n(index) + " " + text(title));
        if (inner)
            inner->setItemTitle(index, title);
    }
    void setItemSubtitle(int32_t index, NString* subtitle) override
    {
        say("subtitle " + n(index) + " " + text(subtitle));
        if (inner)
            inner->setItemSubtitle(index, subtitle);
    }
    void setItemSpinnerVisible(int32_t index, bool visible) override
    {
        say("spinner " + n(index) + " " + flag(visible));
        if (inner)
            inner->setItemSpinnerVisible(index, visible);
    }
    void setItemIconVisible(int32_t index, bool visible) override
    {
        say("icon " + n(index) + " " + flag(visible));
        if (inner)
            inner->setItemIconVisible(index, visible);
    }
    void setItemUserIcon(int32_t index, NObject* picture) override
    {
        say("usericon " + n(index) + " " + flag(picture != nullptr));
        if (inner)
            inner->setItemUserIcon(index, picture);
    }
    void startItemFramebufferReload(int32_t index) override
    {
        say("reload " + n(index));
        if (inner)
            inner->startItemFramebufferReload(index);
    }
    void setErrorString(NString* value) override
    {
        say("error " + text(value));
        if (inner)
            inner->setErrorString(value);
    }
    void showNotice(NString* title, NString* message) override
    {
        say("notice " + text(title) + " " + text(message));
        if (inner)
            inner->showNotice(title, message);
    }
    void setItemCount(int32_t count, bool alsoGrid) override
    {
        say("count " + n(count) + " " + flag(alsoGrid));
        if (alsoGrid)
            itemsInGrid = count;
        if (inner)
            inner->setItemCount(count, alsoGrid);
    }
    void setShowSkipButton(bool show) override
    {
        say("skip " + flag(show));
        if (inner)
            inner->setShowSkipButton(show);
    }
    void requestSecurityType(NMutableDictionary* request) override
    {
        show(request);
        if (inner)
            inner->requestSecurityType(request);
    }
    void requestSessionSelect(NMutableDictionary* request) override
    {
        show(request);
        if (inner)
            inner->requestSessionSelect(request);
    }
    void requestSSHKeyPassphrase(NMutableDictionary* request) override
    {
        show(request);
        if (inner)
            inner->requestSSHKeyPassphrase(request);
    }
    void requestSSHPassword(NMutableDictionary* request) override
    {
        show(request);
        if (inner)
            inner->requestSSHPassword(request);
    }
    void requestZVPAuthType(NMutableDictionary* request) override
    {
        show(request);
        if (inner)
            inner->requestZVPAuthType(request);
    }
    void requestZVPSessionSelect(NMutableDictionary* request) override
    {
        show(request);
        if (inner)
            inner->requestZVPSessionSelect(request);
    }
    void dismissRequest() override
    {
        shownRequest = nullptr;
        say("dismiss");
        if (inner)
            inner->dismissRequest();
    }
    void setItemActions(bool observe, bool control, bool curtain, int32_t index) override
    {
        say("actions " + flag(observe) + " " + flag(control) + " " + flag(curtain) + " " + n(index));
        if (inner)
            inner->setItemActions(observe, control, curtain, index);
    }
    void setRemoveEnabled(bool enabled) override
    {
        say("remove-enabled " + flag(enabled));
        if (inner)
            inner->setRemoveEnabled(enabled);
    }
    void zoomSelectedItem() override
    {
        say("zoom");
        if (inner)
            inner->zoomSelectedItem();
    }
    MZVPRenderer* rendererForItem(int32_t index) override
    {
        if (inner)
            return inner->rendererForItem(index);
        while (index >= 0 && tiles.size() <= size_t(index))
            tiles.push_back(nMake<TileRenderer>());
        return index >= 0 ? tiles[size_t(index)].get() : nullptr;
    }

    int32_t itemsInGrid = -1;

private:
    ~RecordingBridge() override
    {
        if (last == this)
            last = nullptr;
    }

    static std::string n(int64_t value) { return std::to_string(value); }

    void show(NMutableDictionary* request)
    {
        shownRequest = request;
        auto number = [request](const char* key) {
            NSmartPtr<NNumber> value = request->numberObjectForKey(NString::stringWithUTF8String(key));
            return value ? value->intValue() : -1;
        };
        std::string line = "request " + n(number("type")) + " " + n(number("index"))
            + " use=" + flag(number("useTheseCredentials") == 1) + " types=";
        NSmartPtr<NArray> types = request->objectForKeyAs<NArray>(NSTR("availableTypes"));
        std::string list;
        for (uint64_t i = 0; types && i < types->count(); ++i)
            list += (i ? "," : "") + n(types->objectAtIndex(i).as<NNumber>()->intValue());
        line += list.empty() ? "-" : list;
        if (number("type") == kZVMVRequestSessionSelect)
            line += " console=" + text(request->stringObjectForKey(NSTR("userOnConsole")).get())
                + " ask=" + flag(number("wouldAsk") == 1) + " login=" + flag(number("wouldLogin") == 1)
                + " user=" + text(request->stringObjectForKey(NSTR("userLoggingIn")).get());
        if (number("type") == kZVMVRequestZVPSession) {
            std::string ids;
            NSmartPtr<NArray> sessions = request->objectForKeyAs<NArray>(NSTR("sessions"));
            for (uint64_t i = 0; sessions && i < sessions->count(); ++i)
                ids += (i ? "," : "")
                    + text(sessions->objectAtIndex(i).as<NDictionary>()->stringObjectForKey(NSTR("sessionID")).get());
            line += " sessions=" + (ids.empty() ? std::string("-") : ids);
        }
        line += " name=" + text(request->stringObjectForKey(NSTR("name")).get());
        say(line);
    }

    void say(const std::string& line)
    {
        if (sink())
            sink()(line);
        reportActions();
    }

    // Item states as lines, whenever one changed since the last call.
    void reportActions()
    {
        if (!controller)
            return;
        std::vector<int32_t> now;
        for (int32_t i = 0; i < controller->itemCount(); ++i)
            now.push_back(controller->itemAction(i));
        for (size_t i = 0; i < now.size(); ++i)
            if (i >= m_actions.size() || m_actions[i] != now[i])
                if (sink())
                    sink()("action " + n(int64_t(i)) + " " + n(now[i]));
        m_actions = now;
    }

    std::vector<int32_t> m_actions;
};

// The application: full sessions and saves as lines; look-ups from the computers it was given.
class RecordingHost final : public ZVMultiViewerHost {
    N_CLASS_NAME(RecordingHost)
public:
    N_QUERY_INTERFACE(ZVMultiViewerHost)

    Sink sink;
    // By server uid: the computers the list knows.
    std::map<std::string, NSmartPtr<ZVCommonSettings>> listed;
    std::map<std::string, NSmartPtr<ZVCommonCredential>> credentials;
    std::vector<NSmartPtr<RFBServerSettings>> saved;
    std::vector<NSmartPtr<RFBServerSettings>> opened;

    void connectWithSettings(RFBServerSettings* settings, bool observe, bool curtain, bool) override
    {
        opened.emplace_back(settings);
        say("host connect observe=" + flag(observe) + " curtain=" + flag(curtain) + " " + text(settings->name()));
    }
    void removeMultiViewer(ZVMVController*) override { say("host remove"); }
    NSmartPtr<ZVCommonSettings> findServerByUid(const NString* uid) override
    {
        auto found = uid ? listed.find(uid->UTF8String()) : listed.end();
        return found == listed.end() ? nullptr : found->second;
    }
    void saveServerAndNotify(ZVCommonSettings* settings) override
    {
        if (auto* computer = queryInterfaceAs<RFBServerSettings>(settings))
            saved.emplace_back(computer);
        say("saved " + text(settings->serverUid()));
    }
    NSmartPtr<NMutableDictionary> startOptions() override { return nullptr; }
    NSmartPtr<SSHServerSettings> sshServerByUid(const NString*, bool) override { return nullptr; }
    NSmartPtr<RDGServerSettings> rdGatewayByUid(const NString*, bool) override { return nullptr; }
    NSmartPtr<ZVCommonCredential> commonCredentialByUid(const NString* uid, bool) override
    {
        auto found = uid ? credentials.find(uid->UTF8String()) : credentials.end();
        return found == credentials.end() ? nullptr : found->second;
    }

private:
    ~RecordingHost() override = default;
    void say(const std::string& line)
    {
        if (sink)
            sink(line);
    }
};

} // namespace mvtest
