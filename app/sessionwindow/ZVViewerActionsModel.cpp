#include "app/sessionwindow/ZVViewerActionsModel.h"

#include <cmath>

#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NLocalization.h"
#include "app/sessionwindow/ZVDesktopViewer.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"

namespace {

using Kind = ZVViewerModelInputs::Kind;

constexpr const char kMenuitem[] = "[Desktop] Viewer Toolbar - menuitem";
constexpr const char kButton[] = "[Desktop] Viewer Toolbar - button";
constexpr const char kMenuForm[] = "[Desktop] Viewer Toolbar - menuForm item";
constexpr const char kSelector[] = "[Desktop] Viewer Toolbar - selector";
constexpr const char kSlider[] = "[Desktop] Viewer Toolbar - slider";
constexpr const char kPlayerButton[] = "[Desktop] Player Toolbar - button";
constexpr const char kPlayerMenuForm[] = "[Desktop] Player Toolbar - menuForm item";
constexpr const char kViewMenuitem[] = "[Mac] Main Menu (viewer) - view menuitem";
constexpr const char kActionsMenuitem[] = "[Mac] Main Menu (viewer) - actions menuitem";

NSmartPtr<NString> text(const char* english, const char* comment)
{
    return NLocalizedString(english, comment);
}

NNumber* flag(bool value)
{
    return NNumber::numberWithBool(value).get();
}

bool sameValue(const NObject* a, const NObject* b)
{
    return a != nullptr && b != nullptr && a->isEqual(b);
}

bool isType(const RFBServerSettings* settings, const char* type)
{
    NSmartPtr<NString> kind = settings ? settings->connectionType() : nullptr;
    return kind != nullptr && kind->isEqual(NString::stringWithUTF8String(type));
}

// Step 1: the quality entries of the session's slider, and the slider's kind (null: none).
const char* addQualityEntries(const ZVViewerModelInputs& in, NMutableArray* entries)
{
    struct Value {
        const char* title;
        const char* param;
    };
    auto add = [&](const char* action, std::initializer_list<Value> values, const NString* current) {
        for (const Value& value : values) {
            NSmartPtr<NString> param = NString::stringWithUTF8String(value.param);
            ZVViewerActionsModel::addMenuItem(
                entries, text(value.title, kMenuitem), sameValue(param, current), false, true, action, param);
        }
    };
    RFBServerSettings* settings = in.settings.get();
    if (in.kind == Kind::VNC && in.isAppleServer) {
        NSmartPtr<NString> current = settings->stringForKey(NSTR("apple.qualityLevel"));
        add("appleQualitySet",
            { { "Black & white", "apple.qualityLevelBlackAndWhite" }, { "Grayscale", "apple.qualityLevelGrayscale" },
                { "Adaptive", "apple.qualityLevelHigh" }, { "Medium", "apple.qualityLevelMedium" },
                { "Full", "apple.qualityLevelHighest" } },
            current);
        return "ssQualitySlider";
    }
    if (in.kind == Kind::VNC) {
        NSmartPtr<NNumber> current = settings->numberForKey(NSTR("generic.preferredBpp"));
        for (int32_t bpp : { 8, 16, 32 }) {
            NSmartPtr<NString> title = text(bpp == 8 ? "8 bits per pixel"
                    : bpp == 16                      ? "16 bits per pixel"
                                                     : "32 bits per pixel",
                kMenuitem);
            ZVViewerActionsModel::addMenuItem(entries, title, current && current->int64Value() == bpp, false, true,
                "bppSet", NNumber::numberWithInt(bpp));
        }
        return "bppSlider";
    }
    if (in.kind == Kind::ZVP) {
        NSmartPtr<NString> current = settings->stringForKey(NSTR("zvp.qualityLevel"));
        // "apple.qualityLevel.sharp" is the value stored computers hold for the own protocol's sharp level.
        add("omraQualitySet",
            { { "Smooth", "zvp.qualityLevel.smooth" }, { "Balanced", "zvp.qualityLevel.balanced" },
                { "Sharp", "apple.qualityLevel.sharp" } },
            current);
        return "qualitySlider";
    }
    return nullptr;
}

// Step 2: the display entries.
void addDisplayEntries(const ZVViewerModelInputs& in, NMutableArray* entries)
{
    RFBServerSettings* settings = in.settings.get();
    if (in.kind != Kind::VNC && in.kind != Kind::ZVP)
        return;
    NSmartPtr<NArray> displays = settings->displayList();
    if (displays == nullptr || displays->count() <= 2)
        return;
    const uint64_t special = in.kind == Kind::ZVP ? 2 : 1;
    NSmartPtr<NArray> titles = settings->displayTitles();
    if (titles == nullptr || titles->count() <= special)
        return;
    if (titles->count() <= special + 1) {
        ZVViewerActionsModel::addMenuItem(
            entries, titles->objectAtIndex(special).as<NString>(), false, true, false, "displaySelect");
        return;
    }
    const int64_t active = settings->activeDisplayIndex();
    for (uint64_t i = 0; i < titles->count(); ++i) {
        ZVViewerActionsModel::addMenuItem(entries, titles->objectAtIndex(i).as<NString>(), int64_t(i) == active, false,
            false, "displaySelect", NNumber::numberWithUnsignedInt64(i));
    }
    if (in.kind != Kind::ZVP)
        return;
    for (uint64_t i = special; i < displays->count(); ++i) {
        auto* display = queryInterfaceAs<NDictionary>(displays->rawObjectAtIndex(i));
        NSmartPtr<NArray> modes = display ? display->arrayForKey(NSTR("modes")) : nullptr;
        if (modes == nullptr || modes->count() == 0)
            continue;
        const int32_t number = int32_t(i - special);
        NSmartPtr<NMutableArray> sorted = NMutableArray::arrayWithArray(modes);
        RFBServerSettings::sortDisplayModes(sorted);
        NSmartPtr<NString> key = ZVPSettings::displayModeKey(number);
        NSmartPtr<NNumber> chosen = key ? settings->numberForKey(key) : nullptr;
        NSmartPtr<NMutableArray> children = NMutableArray::array();
        for (uint64_t m = 0; m < sorted->count(); ++m) {
            auto* mode = queryInterfaceAs<NDictionary>(sorted->rawObjectAtIndex(m));
            if (mode == nullptr)
                continue;
            NSmartPtr<NNumber> modeId = mode->numberObjectForKey(NSTR("modeId"));
            NSmartPtr<NMutableDictionary> param = NMutableDictionary::dictionary();
            param->setObject(NNumber::numberWithInt(number), NSTR("displayNum"));
            if (modeId)
                param->setObject(modeId, NSTR("modeID"));
            ZVViewerActionsModel::addMenuItem(children, RFBServerSettings::displayModeDescription(mode, in.isMac),
                chosen && modeId && chosen->int64Value() == modeId->int64Value(), false, true, "displayModeSelect",
                param);
        }
        NSmartPtr<NString> title = NString::stringWithFormat(
            text("Display %d resolution", "[Desktop] Viewer Toolbar - submenu; display number"), number + 1);
        ZVViewerActionsModel::addSubmenu(entries, title, children);
    }
}

// Step 3: the "Other" menu.
NSmartPtr<NMutableArray> otherMenu(const ZVViewerModelInputs& in)
{
    RFBServerSettings* settings = in.settings.get();
    NSmartPtr<NMutableArray> menu = NMutableArray::array();
    auto item = [&](const char* title, const char* action, bool active = false, bool disabled = false,
                    bool exclusive = false, NObject* param = nullptr) {
        ZVViewerActionsModel::addMenuItem(menu, text(title, kMenuitem), active, disabled, exclusive, action, param);
    };
    const bool zvp = in.kind == Kind::ZVP;
    if (zvp && in.recording)
        item("Stop recording", "recordingStop");
    else if (zvp && !in.disableSessionRecording)
        item("Start recording...", "recordingStart");
    if (zvp)
        ZVViewerActionsModel::addSeparator(menu);
    if (in.kind != Kind::RDP && settings->isClipboardAutoSyncAvailable())
        item("Clipboard auto sync", "clipboardAutosyncToggle", settings->isClipboardAutoSyncEnabled());
    item("Send clipboard", "clipboardSend", false, !settings->clipboardCanUserSend() || in.observe);
    item("Get clipboard", "clipboardGet", false, !settings->clipboardCanUserRequest());
    ZVViewerActionsModel::addSeparator(menu);
    const bool apple = in.kind == Kind::VNC && in.isAppleServer;
    item("Smart keyboard", "keyboardModeSet", in.keyboardMode == 0, apple, true, NNumber::numberWithInt(0));
    item("Raw keys", "keyboardModeSet", in.keyboardMode == 1, apple, true, NNumber::numberWithInt(1));
    item(
        "Raw keys with all shortcuts", "keyboardModeSet", in.keyboardMode == 2, false, true, NNumber::numberWithInt(2));
    ZVViewerActionsModel::addSeparator(menu);
    item("Keyboard focus on mouse hover", "autofocusSet", in.autofocus, false, false, flag(!in.autofocus));
    ZVViewerActionsModel::addSeparator(menu);
    if (in.isMac) {
        item("Send force quit", "forceQuitSequenceSend");
        ZVViewerActionsModel::addSeparator(menu);
    }
    const ZVViewerCloudFacts& cloud = in.cloud;
    if (cloud.hasCloudEntry && cloud.hasGateway && cloud.canViewReports && cloud.allowsSystemReporting) {
        item("Reports", "reports");
        ZVViewerActionsModel::addSeparator(menu);
    }
    if (cloud.hasCloudEntry && cloud.hasGateway && cloud.canRunSystemActions && cloud.allowsSystemActions) {
        item("Log out", "logout");
        item("Reboot", "reboot");
        item("Sleep", "sleep");
        item("Shut down", "shutdown");
        item("Empty trash", "emptyTrash");
        ZVViewerActionsModel::addSeparator(menu);
    }
    if (in.connectionInfoShown)
        item("Hide connection info", "connectionInfoHide");
    else
        item("Show connection info", "connectionInfoShow");
    if (zvp)
        item("Remote sound", "soundToggle", settings->boolForKey(NSTR("zvp.enableSound")));
    if (in.offers("hideLocalCursor"))
        item("Local cursor", "hideLocalCursorToggle", !settings->hideLocalCursor());
    if (in.offers("alwaysShowCursor"))
        item("Do not hide cursor", "alwaysShowCursorToggle", settings->alwaysShowCursor());
    if (in.offers("apple.serverScalingEnabled"))
        item("Server scaling", "serverScalingToggle", settings->boolForKey(NSTR("apple.serverScalingEnabled")));
    ZVViewerActionsModel::addSeparator(menu);
    item("Show main window", "mainWindowShow");
    return menu;
}

// A button group whose menu form repeats its buttons as menu items under one title.
void addGroup(NMutableArray* items, const char* kind, NArray* buttons, NString* formTitle)
{
    NSmartPtr<NMutableArray> children = NMutableArray::array();
    for (uint64_t i = 0; i < buttons->count(); ++i) {
        auto* button = queryInterfaceAs<NDictionary>(buttons->rawObjectAtIndex(i));
        NSmartPtr<NMutableDictionary> entry = ZVViewerActionsModel::menuItem(button->stringForKey(NSTR("title")),
            button->boolForKey(NSTR("isActive")), button->boolForKey(NSTR("isDisabled")), false);
        entry->setObject(button->objectForKey(NSTR("action")), NSTR("action"));
        if (NSmartPtr<NObject> param = button->objectForKey(NSTR("param")))
            entry->setObject(param, NSTR("param"));
        children->addObject(entry);
    }
    ZVViewerActionsModel::addButtonGroup(items, kind, buttons,
        ZVViewerActionsModel::menuItem(formTitle, false, false, false, nullptr, nullptr, children));
}

// A group of one button whose menu form is one item with the same title and action.
void addSingle(NMutableArray* items, const char* kind, NString* title, const char* action, bool active = false)
{
    NSmartPtr<NMutableArray> buttons = NMutableArray::array();
    ZVViewerActionsModel::addButton(buttons, title, active, false, action);
    ZVViewerActionsModel::addButtonGroup(
        items, kind, buttons, ZVViewerActionsModel::menuItem(title, active, false, false, action));
}

void addZoomGroup(NMutableArray* items, const ZVViewerModelInputs& in, NObject* window, const char* buttonContext,
    const char* formContext)
{
    NSmartPtr<NMutableArray> buttons = NMutableArray::array();
    const char* context = formContext != nullptr ? formContext : buttonContext;
    ZVViewerActionsModel::addButton(
        buttons, text("Actual size", buttonContext), false, !in.zoomActualEnabled, "zoomActual", window);
    ZVViewerActionsModel::addButton(
        buttons, text("Zoom to fit", buttonContext), false, !in.zoomFitEnabled, "zoomFit", window);
    if (formContext == nullptr) {
        addGroup(items, "zoomButtons", buttons, text("Zoom", kMenuForm));
        return;
    }
    // The player's menu form titles its entries in the menu-form context too.
    NSmartPtr<NMutableArray> children = NMutableArray::array();
    ZVViewerActionsModel::addMenuItem(
        children, text("Actual size", context), false, !in.zoomActualEnabled, false, "zoomActual", window);
    ZVViewerActionsModel::addMenuItem(
        children, text("Zoom to fit", context), false, !in.zoomFitEnabled, false, "zoomFit", window);
    ZVViewerActionsModel::addButtonGroup(items, "zoomButtons", buttons,
        ZVViewerActionsModel::menuItem(text("Zoom", context), false, false, false, nullptr, nullptr, children));
}

void addSpace(NMutableArray* items)
{
    ZVViewerActionsModel::addItem(items, "space", nullptr);
}

} // namespace

// ---- inputs

ZVViewerModelInputs ZVViewerModelInputs::of(const ZVDesktopViewer* viewer)
{
    ZVViewerModelInputs in;
    if (viewer == nullptr)
        return in;
    in.settings = viewer->connectionSettings();
    in.observe = viewer->isObserveMode();
    in.forced = viewer->isObserveModeForced();
    in.keyboardMode = viewer->keyboardMode();
    in.autofocus = viewer->isAutofocusEnabled();
    in.recording = viewer->isRecording();
    in.reconnecting = viewer->isReconnecting();
    in.connectionInfoShown = viewer->isConnectionInfoShown();
    in.zoomActualEnabled = viewer->isZoomActualEnabled();
    in.zoomFitEnabled = viewer->isZoomFitEnabled();
    in.lockSupported = viewer->isScreenLockSupported();
    in.locked = viewer->isScreenLocked();
    in.canChangeLock = viewer->canChangeScreenLock();
    in.playback = viewer->isPlayback();
    ZVViewerSession* session = viewer->session();
    in.disableSessionRecording = session != nullptr && session->appSetting(NSTR("adv.disableSessionRecording"));
    if (session != nullptr)
        in.cloud = session->cloudFacts();
    RFBServerSettings* settings = in.settings.get();
    if (settings == nullptr)
        return in;
    in.kind = isType(settings, "connectionTypeVNC") ? Kind::VNC
        : isType(settings, "connectionTypeRDP")     ? Kind::RDP
        : isType(settings, "connectionTypeZVP")     ? Kind::ZVP
                                                    : Kind::Other;
    auto* rfb = queryInterfaceAs<RFBSettings>(settings);
    in.isAppleServer = rfb != nullptr && rfb->isAppleServer();
    NSmartPtr<NString> os = settings->hostOS();
    in.isMac = os != nullptr && os->isEqual(NSTR("macosx"));
    in.resizeable = settings->boolForKey(NSTR("isViewResizeable"));
    in.liveForm = settings->formForKind(NSTR("settingsModelKind.Live"), nullptr);
    return in;
}

bool ZVViewerModelInputs::offers(const char* key) const
{
    NSmartPtr<NString> wanted = NString::stringWithUTF8String(key);
    for (uint64_t i = 0; liveForm && i < liveForm->count(); ++i) {
        NObject* entry = liveForm->rawObjectAtIndex(i);
        if (auto* bare = queryInterfaceAs<NString>(entry); bare != nullptr && bare->isEqual(wanted))
            return true;
        auto* item = queryInterfaceAs<NDictionary>(entry);
        NSmartPtr<NString> id = item ? item->stringForKey(NSTR("id")) : nullptr;
        if (id != nullptr && id->isEqual(wanted))
            return true;
    }
    return false;
}

// ---- building blocks

void ZVViewerActionsModel::addItem(NMutableArray* items, const char* kind, NDictionary* menuForm)
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NString::stringWithUTF8String(kind), NSTR("type"));
    if (menuForm)
        item->setObject(menuForm, NSTR("menuForm"));
    items->addObject(item);
}

void ZVViewerActionsModel::addButtonGroup(
    NMutableArray* items, const char* kind, NArray* buttons, NDictionary* menuForm)
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NString::stringWithUTF8String(kind), NSTR("type"));
    item->setObject(buttons, NSTR("items"));
    item->setObject(menuForm, NSTR("menuForm"));
    items->addObject(item);
}

void ZVViewerActionsModel::addSelector(NMutableArray* items, const char* kind, NString* title, NArray* children)
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NString::stringWithUTF8String(kind), NSTR("type"));
    item->setObject(title, NSTR("title"));
    item->setObject(children, NSTR("children"));
    item->setObject(menuItem(title, false, false, false, nullptr, nullptr, children), NSTR("menuForm"));
    items->addObject(item);
}

void ZVViewerActionsModel::addSlider(NMutableArray* items, const char* kind, NString* title, const NArray* entries)
{
    NSmartPtr<NMutableArray> values = NMutableArray::array();
    int64_t selected = 0;
    for (uint64_t i = 0; i < entries->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(entries->rawObjectAtIndex(i));
        NSmartPtr<NMutableDictionary> value = NMutableDictionary::dictionary();
        value->setObject(entry->objectForKey(NSTR("action")), NSTR("action"));
        if (NSmartPtr<NObject> entryTitle = entry->objectForKey(NSTR("title")))
            value->setObject(entryTitle, NSTR("title"));
        if (NSmartPtr<NObject> param = entry->objectForKey(NSTR("param")))
            value->setObject(param, NSTR("param"));
        values->addObject(value);
        if (entry->boolForKey(NSTR("isActive")))
            selected = int64_t(i);
    }
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NString::stringWithUTF8String(kind), NSTR("type"));
    item->setObject(title, NSTR("title"));
    item->setObject(values, NSTR("values"));
    item->setObject(NNumber::numberWithInt(0), NSTR("valueMin"));
    item->setObject(NNumber::numberWithInt64(int64_t(entries->count()) - 1), NSTR("valueMax"));
    item->setObject(NNumber::numberWithInt64(selected), NSTR("valueSelected"));
    item->setObject(
        menuItem(title, false, false, true, nullptr, nullptr, const_cast<NArray*>(entries)), NSTR("menuForm"));
    items->addObject(item);
}

void ZVViewerActionsModel::addButton(
    NMutableArray* buttons, NString* title, bool active, bool disabled, const char* action, NObject* param)
{
    NSmartPtr<NMutableDictionary> button = NMutableDictionary::dictionary();
    button->setObject(NSTR("button"), NSTR("type"));
    button->setObject(title, NSTR("title"));
    button->setObject(flag(active), NSTR("isActive"));
    button->setObject(flag(disabled), NSTR("isDisabled"));
    button->setObject(NString::stringWithUTF8String(action), NSTR("action"));
    if (param)
        button->setObject(param, NSTR("param"));
    buttons->addObject(button);
}

NSmartPtr<NMutableDictionary> ZVViewerActionsModel::menuItem(
    NString* title, bool active, bool disabled, bool exclusive, const char* action, NObject* param, NArray* children)
{
    NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
    entry->setObject(NSTR("menuitem"), NSTR("type"));
    entry->setObject(title, NSTR("title"));
    entry->setObject(flag(active), NSTR("isActive"));
    entry->setObject(flag(disabled), NSTR("isDisabled"));
    entry->setObject(flag(exclusive), NSTR("isExclusive"));
    if (action)
        entry->setObject(NString::stringWithUTF8String(action), NSTR("action"));
    if (param)
        entry->setObject(param, NSTR("param"));
    if (children)
        entry->setObject(children, NSTR("children"));
    return entry;
}

void ZVViewerActionsModel::addMenuItem(NMutableArray* entries, NString* title, bool active, bool disabled,
    bool exclusive, const char* action, NObject* param, NArray* children)
{
    entries->addObject(menuItem(title, active, disabled, exclusive, action, param, children));
}

void ZVViewerActionsModel::addSubmenu(NMutableArray* entries, NString* title, NArray* children)
{
    NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
    entry->setObject(NSTR("submenu"), NSTR("type"));
    entry->setObject(title, NSTR("title"));
    entry->setObject(children, NSTR("children"));
    entries->addObject(entry);
}

void ZVViewerActionsModel::addSeparator(NMutableArray* entries)
{
    if (entries->count() > 0) {
        auto* last = queryInterfaceAs<NDictionary>(entries->lastObject().get());
        NSmartPtr<NString> type = last ? last->stringForKey(NSTR("type")) : nullptr;
        if (type && type->isEqual(NSTR("separator")))
            return;
    }
    entries->addObject(NMutableDictionary::dictionaryWithObject(NSTR("separator"), NSTR("type")));
}

// ---- the models

NSmartPtr<NMutableDictionary> ZVViewerActionsModel::liveModel(const ZVDesktopViewer* viewer, NObject* window)
{
    return liveModel(ZVViewerModelInputs::of(viewer), window);
}

NSmartPtr<NMutableDictionary> ZVViewerActionsModel::liveModel(const ZVViewerModelInputs& in, NObject* window)
{
    NSmartPtr<NMutableDictionary> model = NMutableDictionary::dictionary();
    NSmartPtr<NMutableArray> items = NMutableArray::array();
    model->setObject(items, NSTR("items"));
    model->setObject(flag(in.reconnecting), NSTR("isDisabled"));
    RFBServerSettings* settings = in.settings.get();
    if (settings == nullptr)
        return model;

    NSmartPtr<NMutableArray> quality = NMutableArray::array();
    const char* slider = addQualityEntries(in, quality);
    NSmartPtr<NMutableArray> displays = NMutableArray::array();
    addDisplayEntries(in, displays);
    NSmartPtr<NMutableArray> other = otherMenu(in);

    if (in.kind == Kind::RDP && settings->isClipboardAutoSyncAvailable())
        addSingle(items, "clipboardButton", text("Clipboard auto sync", kButton), "clipboardAutosyncToggle",
            settings->isClipboardAutoSyncEnabled());
    if (!in.resizeable) {
        addZoomGroup(items, in, window, kButton, nullptr);
        addSpace(items);
    }
    if (slider != nullptr) {
        NSmartPtr<NMutableArray> buttons = NMutableArray::array();
        addButton(buttons, text("Control", kButton), !in.observe, in.forced, "controlMode");
        addButton(buttons, text("Observe", kButton), in.observe, in.forced, "observeMode");
        addGroup(items, "controlObserveButtons", buttons, text("Mode", kMenuForm));
        addSpace(items);
    }
    if (in.lockSupported) {
        NSmartPtr<NMutableArray> buttons = NMutableArray::array();
        addButton(buttons, text("Lock screen", kButton), in.locked, !in.canChangeLock, "screenLock");
        addButton(buttons, text("Unlock screen", kButton), !in.locked, !in.canChangeLock, "screenUnlock");
        addGroup(items, "lockButtons", buttons, text("Lock", kMenuForm));
        addSpace(items);
    }
    if (displays->count() > 0) {
        addSelector(items, "displaySelector", text("Displays", kSelector), displays);
        addSpace(items);
    }
    const ZVViewerCloudFacts& cloud = in.cloud;
    if ((cloud.hasServerInfo && cloud.hasFileTransferService) || (in.kind == Kind::ZVP && !cloud.hasCloudEntry)) {
        addSingle(items, "ftButton", text("File transfer", kButton), "fileTransfer");
        if (!cloud.hasCloudEntry)
            addSpace(items);
    }
    if (cloud.hasCloudEntry && cloud.hasGateway && cloud.canChat && cloud.hasServerInfo && cloud.supportsChat) {
        addSingle(items, "chatButton", text("Chat", kButton), "chat");
        addSpace(items);
    }
    if (!in.disableSessionRecording)
        addSingle(items, "screenshotButton", text("Take screenshot", kButton), "screenshot");
    if (!in.isMac)
        addSingle(items, "cadButton", text("Send Ctrl+Alt+Del", kButton), "cadSequenceSend");
    addItem(items, "flex", nullptr);
    if (slider != nullptr)
        addSlider(items, slider, text("Quality", kSlider), quality);
    if (in.recording)
        addItem(items, "recLabel", menuItem(text("Stop recording", kMenuitem), false, false, false, "recordingStop"));
    if (in.kind == Kind::RDP && in.resizeable) {
        NSmartPtr<NMutableArray> children = NMutableArray::array();
        NSmartPtr<NDictionary> formItem = settings->itemForKey(NSTR("rdp.desktopScaleProfile"));
        NSmartPtr<NArray> friendly = formItem ? formItem->arrayForKey(NSTR("friendlyValues")) : nullptr;
        NSmartPtr<NArray> values = formItem ? formItem->arrayForKey(NSTR("values")) : nullptr;
        NSmartPtr<NString> current = settings->stringForKey(NSTR("rdp.desktopScaleProfile"));
        for (uint64_t i = 0; friendly && values && i < friendly->count() && i < values->count(); ++i) {
            NSmartPtr<NObject> value = values->objectAtIndex(i);
            addMenuItem(children, friendly->objectAtIndex(i).as<NString>(), sameValue(value, current), false, false,
                "scaleSet", value);
        }
        addSelector(items, "scaleSelector", text("Scale", kSelector), children);
    }
    addSelector(items, "otherSelector", text("Other", kSelector), other);
    return model;
}

NSmartPtr<NMutableDictionary> ZVViewerActionsModel::playerModel(const ZVDesktopViewer* viewer, NObject* window)
{
    return playerModel(ZVViewerModelInputs::of(viewer), window);
}

NSmartPtr<NMutableDictionary> ZVViewerActionsModel::playerModel(const ZVViewerModelInputs& in, NObject* window)
{
    NSmartPtr<NMutableArray> items = NMutableArray::array();
    addZoomGroup(items, in, window, kPlayerButton, kPlayerMenuForm);
    addItem(items, "flex", nullptr);
    const char* action = in.connectionInfoShown ? "connectionInfoHide" : "connectionInfoShow";
    NSmartPtr<NMutableArray> buttons = NMutableArray::array();
    addButton(buttons, text("Connection info", kPlayerButton), in.connectionInfoShown, false, action);
    addButtonGroup(items, "connectionInfoButton", buttons,
        menuItem(text("Connection info", kMenuForm), in.connectionInfoShown, false, false, action));
    NSmartPtr<NMutableDictionary> model = NMutableDictionary::dictionary();
    model->setObject(items, NSTR("items"));
    model->setObject(flag(false), NSTR("isDisabled"));
    return model;
}

// ---- player state and times

NSmartPtr<NMutableDictionary> ZVViewerActionsModel::playerState(
    bool isPlaying, double volume, double position, double duration, bool isFinished, const NString* speed)
{
    auto whole = [](double seconds) {
        return std::isfinite(seconds) && seconds > 0 ? uint32_t(std::min(seconds, 4294967295.0)) : 0u;
    };
    const uint32_t at = whole(position);
    const uint32_t length = whole(duration);
    const bool withHours = at > 3599 || length > 3599;
    NSmartPtr<NMutableDictionary> state = NMutableDictionary::dictionary();
    state->setObject(flag(isPlaying), NSTR("isPlaying"));
    state->setObject(flag(isFinished), NSTR("isFinished"));
    state->setObject(NNumber::numberWithFloat(float(volume)), NSTR("volume"));
    if (speed)
        state->setObject(const_cast<NString*>(speed), NSTR("speedString"));
    // An empty recording stands at its start rather than at a division by zero.
    state->setObject(NNumber::numberWithFloat(duration > 0 ? float(position / duration) : 0.0f), NSTR("position"));
    state->setObject(formatTime(at, withHours), NSTR("positionString"));
    state->setObject(formatTime(length, withHours), NSTR("durationString"));
    return state;
}

NSmartPtr<NMutableDictionary> ZVViewerActionsModel::playerState(ZVViewerSession* session)
{
    if (session == nullptr || !session->hasPlaybackControl())
        return NMutableDictionary::dictionary();
    return playerState(session->isPlaying(), session->volume(), session->position(), session->duration(),
        session->isEndOfRecording(), session->playbackSpeedName());
}

NSmartPtr<NString> ZVViewerActionsModel::formatTime(uint32_t seconds, bool withHours)
{
    if (withHours)
        return NString::stringWithCFormat("%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return NString::stringWithCFormat("%02u:%02u", seconds / 60 % 60, seconds % 60);
}

NSmartPtr<NString> ZVViewerActionsModel::recordingTitle(const ZVDesktopViewer* viewer)
{
    return recordingTitle(viewer ? viewer->recordingDuration() : 0);
}

NSmartPtr<NString> ZVViewerActionsModel::recordingTitle(double seconds)
{
    const uint32_t whole = std::isfinite(seconds) && seconds > 0 ? uint32_t(std::min(seconds, 4294967295.0)) : 0;
    return NString::stringWithCFormat("REC: %s", formatTime(whole, true)->stdString().c_str());
}

// ---- the main menu's View and Actions

namespace {

void addTagged(NMutableArray* menu, const char* title, const char* comment, int32_t tag, bool enabled,
    const char* action, NObject* param = nullptr, bool checked = false)
{
    NSmartPtr<NMutableDictionary> entry
        = ZVViewerActionsModel::menuItem(text(title, comment), checked, !enabled, false, action, param);
    entry->setObject(NNumber::numberWithInt(tag), NSTR("tag"));
    menu->addObject(entry);
}

// The remote system of a VNC session, which chooses the keys its shortcuts and key sequences are made of: the
// settings sheet's choices, the current one checked, each with its command's tag.
void addServerOSMenu(NMutableArray* actions, RFBServerSettings* settings)
{
    static const struct {
        const char* os;
        int32_t tag;
    } kTags[] = { { "macosx", 541 }, { "windows", 542 }, { "linux", 543 }, { "other", 544 } };
    NSmartPtr<NDictionary> item = settings->itemForKey(NSTR("hostOS"));
    NSmartPtr<NArray> values = item ? item->arrayForKey(NSTR("values")) : nullptr;
    NSmartPtr<NArray> titles = item ? item->arrayForKey(NSTR("friendlyValues")) : nullptr;
    NSmartPtr<NString> current = settings->hostOS();
    NSmartPtr<NMutableArray> children = NMutableArray::array();
    for (uint64_t i = 0; values && titles && i < values->count() && i < titles->count(); ++i) {
        NSmartPtr<NString> value = values->objectAtIndex(i).as<NString>();
        for (const auto& entry : kTags) {
            if (!value || !value->isEqual(NString::stringWithUTF8String(entry.os)))
                continue;
            NSmartPtr<NMutableDictionary> choice
                = ZVViewerActionsModel::menuItem(titles->objectAtIndex(i).as<NString>(),
                    current && current->isEqual(value.get()), false, false, "serverOSSet", value.get());
            choice->setObject(NNumber::numberWithInt(entry.tag), NSTR("tag"));
            children->addObject(choice);
        }
    }
    if (children->count() != 0)
        ZVViewerActionsModel::addSubmenu(
            actions, text("Server OS", "[Mac] Main Menu (viewer) - actions menu"), children);
}

} // namespace

NSmartPtr<NMutableArray> ZVViewerActionsModel::viewMenu(const ZVViewerModelInputs& in)
{
    NSmartPtr<NMutableArray> view = NMutableArray::array();
    RFBServerSettings* settings = in.settings.get();
    if (settings == nullptr)
        return view;
    if (!in.resizeable) {
        addTagged(view, "Actual size", kViewMenuitem, 512, in.zoomActualEnabled, "zoomActual");
        addTagged(view, "Zoom to fit", kViewMenuitem, 511, in.zoomFitEnabled, "zoomFit");
        addSeparator(view);
    }
    NSmartPtr<NArray> displays = in.kind == Kind::VNC && in.isAppleServer ? settings->displayTitles() : nullptr;
    if (displays && displays->count() >= 3) {
        NSmartPtr<NMutableArray> children = NMutableArray::array();
        const int64_t current = settings->activeDisplayIndex();
        for (uint64_t i = 0; i < displays->count(); ++i) {
            NSmartPtr<NMutableDictionary> entry = menuItem(displays->objectAtIndex(i).as<NString>(),
                int64_t(i) == current, false, false, "displaySelect", NNumber::numberWithUnsignedInt64(i));
            entry->setObject(NNumber::numberWithInt64(550 + int64_t(i)), NSTR("tag"));
            children->addObject(entry);
        }
        addSubmenu(view, text("Displays", "[Mac] Main Menu (viewer) - view menu"), children);
    }
    if (in.kind == Kind::RDP && in.resizeable) {
        struct Scale {
            const char* title;
            const char* comment;
            int32_t tag;
            int32_t percent;
            const char* profile;
        };
        const char* submenuItem = "[Mac] Main Menu (viewer) - scale submenu menuitem";
        const Scale scales[] = {
            { "Auto", "[Mac] Main Menu (viewer) - scale menuitem", 561, 0, "rdp.desktopScaleProfileAuto" },
            { "100 %", submenuItem, 562, 100, "rdp.desktopScaleProfile100" },
            { "125 %", submenuItem, 563, 125, "rdp.desktopScaleProfile125" },
            { "150 %", submenuItem, 564, 150, "rdp.desktopScaleProfile150" },
            { "175 %", submenuItem, 565, 175, "rdp.desktopScaleProfile175" },
            { "200 %", submenuItem, 566, 200, "rdp.desktopScaleProfile200" },
        };
        NSmartPtr<NString> current = settings->stringForKey(NSTR("rdp.desktopScaleProfile"));
        NSmartPtr<NMutableArray> children = NMutableArray::array();
        for (const Scale& scale : scales) {
            addTagged(children, scale.title, scale.comment, scale.tag, true, "scaleSet",
                NNumber::numberWithInt(scale.percent),
                current && current->isEqual(NString::stringWithUTF8String(scale.profile)));
        }
        addSubmenu(view, text("Scale", "[Mac] Main Menu (viewer) - view menu"), children);
    }
    if (in.connectionInfoShown)
        addTagged(view, "Hide connection info", kViewMenuitem, 599, true, "connectionInfoHide");
    else
        addTagged(view, "Show connection info", kViewMenuitem, 598, true, "connectionInfoShow");
    return view;
}

NSmartPtr<NMutableArray> ZVViewerActionsModel::actionsMenu(const ZVViewerModelInputs& in)
{
    NSmartPtr<NMutableArray> actions = NMutableArray::array();
    RFBServerSettings* settings = in.settings.get();
    if (settings == nullptr)
        return actions;
    if (isType(settings, "connectionTypeVNC") || isType(settings, "connectionTypeZVP")) {
        if (in.forced)
            actions->addObject(menuItem(text("Observe mode", kViewMenuitem), false, true, false));
        else if (in.observe)
            addTagged(actions, "Switch to Control mode", kViewMenuitem, 501, true, "controlMode");
        else
            addTagged(actions, "Switch to Observe mode", kViewMenuitem, 502, true, "observeMode");
        addSeparator(actions);
    }
    if (settings->isClipboardAutoSyncAvailable()) {
        if (settings->isClipboardAutoSyncEnabled())
            addTagged(actions, "Disable automatic clipboard synchronization", kActionsMenuitem, 552, true,
                "clipboardAutosyncDisable");
        else
            addTagged(actions, "Enable automatic clipboard synchronization", kActionsMenuitem, 551, true,
                "clipboardAutosyncEnable");
    }
    addTagged(actions, "Send clipboard", kActionsMenuitem, 310, !in.observe && settings->clipboardCanUserSend(),
        "clipboardSend");
    addTagged(actions, "Get Clipboard", kActionsMenuitem, 311, settings->clipboardCanUserRequest(), "clipboardGet");
    addSeparator(actions);
    if (in.lockSupported) {
        if (in.locked)
            addTagged(actions, "Unlock screen", kActionsMenuitem, 529, true, "screenUnlock");
        else
            addTagged(actions, "Lock screen", kActionsMenuitem, 528, true, "screenLock");
    }
    if (!in.observe) {
        if (in.kind == Kind::VNC && in.offers("hostOS"))
            addServerOSMenu(actions, settings);
        if (in.isMac)
            addTagged(actions, "Send force quit", kActionsMenuitem, 527, true, "forceQuitSequenceSend");
        else
            addTagged(actions, "Send Ctrl+Alt+Del", kActionsMenuitem, 547, true, "cadSequenceSend");
    }
    if (!in.disableSessionRecording)
        addTagged(actions, "Take screenshot", kViewMenuitem, 597, true, "screenshot");
    return actions;
}
