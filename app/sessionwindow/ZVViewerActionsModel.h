// The property lists from which a viewer window's toolbar, the toolbar's menu forms, its "Other" menu and the
// player panel are drawn, and the viewer's View and Actions menus of the main menu. Every build reads the
// viewer's and the session's state once into a snapshot and makes the whole description from that, so a
// model never mixes two states and no session lock is held while it is built.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "app/sessionwindow/ZVViewerSession.h"

class ZVDesktopViewer;

// What one build reads.
struct ZVViewerModelInputs {
    enum class Kind { VNC, RDP, ZVP, Other };

    NSmartPtr<RFBServerSettings> settings;
    NSmartPtr<NArray> liveForm;
    Kind kind = Kind::Other;
    bool isAppleServer = false;
    bool isMac = false;
    bool resizeable = false;
    bool observe = false;
    bool forced = false;
    int32_t keyboardMode = 0;
    bool autofocus = false;
    bool recording = false;
    bool reconnecting = false;
    bool connectionInfoShown = false;
    bool zoomActualEnabled = false;
    bool zoomFitEnabled = false;
    bool lockSupported = false;
    bool locked = false;
    bool canChangeLock = false;
    bool playback = false;
    bool disableSessionRecording = false;
    ZVViewerCloudFacts cloud;

    // Null settings give a snapshot of nothing (an unattached viewer).
    static ZVViewerModelInputs of(const ZVDesktopViewer* viewer);
    // Whether the live form offers the key (lists it bare or as an item's "id").
    bool offers(const char* key) const;
};

class ZVViewerActionsModel final : public NObject {
    N_CLASS_NAME(ZVViewerActionsModel)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NMutableDictionary> liveModel(const ZVDesktopViewer* viewer, NObject* windowReference);
    static NSmartPtr<NMutableDictionary> liveModel(const ZVViewerModelInputs& inputs, NObject* windowReference);
    static NSmartPtr<NMutableDictionary> playerModel(const ZVDesktopViewer* viewer, NObject* windowReference);
    static NSmartPtr<NMutableDictionary> playerModel(const ZVViewerModelInputs& inputs, NObject* windowReference);
    // position and duration in seconds.
    static NSmartPtr<NMutableDictionary> playerState(
        bool isPlaying, double volume, double position, double duration, bool isFinished, const NString* speed);
    static NSmartPtr<NMutableDictionary> playerState(ZVViewerSession* session);
    static NSmartPtr<NString> recordingTitle(const ZVDesktopViewer* viewer);
    static NSmartPtr<NString> recordingTitle(double seconds);
    static NSmartPtr<NString> formatTime(uint32_t seconds, bool withHours);

    // The viewer's menus of the main menu: entries of the model's menu format with their command "tag".
    static NSmartPtr<NMutableArray> viewMenu(const ZVViewerModelInputs& inputs);
    static NSmartPtr<NMutableArray> actionsMenu(const ZVViewerModelInputs& inputs);

    // Building blocks; each appends to the array.
    static void addItem(NMutableArray* items, const char* kind, NDictionary* menuForm);
    static void addButtonGroup(NMutableArray* items, const char* kind, NArray* buttons, NDictionary* menuForm);
    static void addSelector(NMutableArray* items, const char* kind, NString* title, NArray* children);
    static void addSlider(NMutableArray* items, const char* kind, NString* title, const NArray* entries);
    static void addButton(NMutableArray* buttons, NString* title, bool active, bool disabled, const char* action,
        NObject* param = nullptr);
    static NSmartPtr<NMutableDictionary> menuItem(NString* title, bool active, bool disabled, bool exclusive,
        const char* action = nullptr, NObject* param = nullptr, NArray* children = nullptr);
    static void addMenuItem(NMutableArray* entries, NString* title, bool active, bool disabled, bool exclusive,
        const char* action = nullptr, NObject* param = nullptr, NArray* children = nullptr);
    static void addSubmenu(NMutableArray* entries, NString* title, NArray* children);
    // Never two in a row; an empty array gets one.
    static void addSeparator(NMutableArray* entries);

private:
    ~ZVViewerActionsModel() override = default;
};
