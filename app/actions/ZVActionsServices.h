// What the server actions and the menu actions ask of the windows around them: the main window's
// commands, the platform helper's panels and links with the key viewer, and the named actions of a
// session viewer. Each is an interface in the class registry; the
// headless implementations here serve where no toolkit implementation is registered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "app/sessioncontroller/ZVSessionServices.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCommonSettings.h"

// The main window's commands.
class ZVMainWindowCommands : public NObject {
    N_CLASS_NAME(ZVMainWindowCommands)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, else one shared headless implementation.
    static NSmartPtr<ZVMainWindowCommands> instance();

    // Creates the main window when needed and brings it to the front.
    virtual void activate() = 0;
    virtual void openChat(const NString* machineUid) = 0;
    // "reports/overview", "manage/actions" or "manage/launcher" of the cloud console.
    virtual void openHubPage(const NString* machineUid, const NString* path) = 0;
    virtual void duplicateServer(ZVCommonSettings* settings) = 0;
    // A computer's settings or a cloud computer entry.
    virtual void editServerSettings(ZVCommonSettings* settings) = 0;
    // After the user's confirmation.
    virtual void removeServers(NArray* serverUids) = 0;
    virtual void removeServersFromGroup(NArray* serverUids) = 0;
    // Connects a scanned computer with its own settings.
    virtual void makeNewConnection(RFBServerSettings* settings) = 0;
    virtual void addGroup() = 0;
    virtual void showCloudLogin() = 0;
    virtual void newServer(const NString* connectionType) = 0;
    virtual void renameSelectedServer() = 0;
    virtual void editSelectedServer() = 0;
    virtual void renameSelectedScanner() = 0;
    // The panel for ".rdp" and ".vncloc" files.
    virtual void importFiles() = 0;
    virtual void searchServers() = 0;
    virtual void choosePlaybackRecording() = 0;
    // Imports the legacy storage and reports the result.
    virtual void importLegacyStorage() = 0;
    virtual void showChatWindow() = 0;
};

// Keeps the names of the calls; connects nothing and shows nothing.
class ZVHeadlessMainWindowCommands final : public ZVMainWindowCommands {
    N_CLASS_NAME(ZVHeadlessMainWindowCommands)
public:
    N_QUERY_INTERFACE(ZVMainWindowCommands)

    void activate() override { note("activate"); }
    void openChat(const NString*) override { note("openChat"); }
    void openHubPage(const NString*, const NString*) override { note("openHubPage"); }
    void duplicateServer(ZVCommonSettings*) override { note("duplicateServer"); }
    void editServerSettings(ZVCommonSettings*) override { note("editServerSettings"); }
    void removeServers(NArray*) override { note("removeServers"); }
    void removeServersFromGroup(NArray*) override { note("removeServersFromGroup"); }
    void makeNewConnection(RFBServerSettings*) override { note("makeNewConnection"); }
    void addGroup() override { note("addGroup"); }
    void showCloudLogin() override { note("showCloudLogin"); }
    void newServer(const NString*) override { note("newServer"); }
    void renameSelectedServer() override { note("renameSelectedServer"); }
    void editSelectedServer() override { note("editSelectedServer"); }
    void renameSelectedScanner() override { note("renameSelectedScanner"); }
    void importFiles() override { note("importFiles"); }
    void searchServers() override { note("searchServers"); }
    void choosePlaybackRecording() override { note("choosePlaybackRecording"); }
    void importLegacyStorage() override { note("importLegacyStorage"); }
    void showChatWindow() override { note("showChatWindow"); }

    std::vector<std::string> calls;

private:
    void note(const char* call);
};

// The platform helper's part in the menu actions (the window of file copies is the file-transfer
// supervisor's).
class ZVActionsPlatform : public NObject {
    N_CLASS_NAME(ZVActionsPlatform)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, else one shared headless implementation.
    static NSmartPtr<ZVActionsPlatform> instance();

    virtual void showAboutPanel() = 0;
    // In the browser; an empty or null address opens nothing.
    virtual void openURL(const NString* address) = 0;
    virtual void checkForUpdates() = 0;
    // The viewer of the key viewer window; null when no session window is in front.
    virtual NSmartPtr<ZVViewer> keyWindowViewer() = 0;
};

// No windows: no key viewer; the other calls are logged and their names kept.
class ZVHeadlessActionsPlatform final : public ZVActionsPlatform {
    N_CLASS_NAME(ZVHeadlessActionsPlatform)
public:
    N_QUERY_INTERFACE(ZVActionsPlatform)

    void showAboutPanel() override { note("showAboutPanel"); }
    void openURL(const NString* address) override;
    void checkForUpdates() override { note("checkForUpdates"); }
    NSmartPtr<ZVViewer> keyWindowViewer() override { return nullptr; }

    std::vector<std::string> calls;

private:
    void note(const char* call);
};

// The named actions of a session window's viewer.
class MZVViewerActions : public virtual MObject {
    N_CLASS_NAME(MZVViewerActions)
public:
    // An unknown name logs "unknown action: NAME".
    virtual void performAction(const NString* name, NObject* argument, uint32_t flags) = 0;
};
