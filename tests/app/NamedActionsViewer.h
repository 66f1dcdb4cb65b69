// A viewer without a window that takes named actions and hands each to its callback.
#pragma once

#include <functional>

#include "app/actions/ZVActionsServices.h"

// Lets a test see which named actions reach a viewer: performAction passes its three arguments on
// unchanged to the performed callback, and the other viewer overrides do nothing.
class NamedActionsViewer final : public ZVViewerWithActions, public MZVViewerActions {
    N_CLASS_NAME(NamedActionsViewer)
public:
    N_QUERY_INTERFACE(ZVViewerWithActions, MZVViewerActions)

    void start() override { }
    void cleanup() override { }
    void updateCursor(NBitmap*, NIntPoint, NIntPoint, double) override { }
    NSmartPtr<NData> screenshotData() override { return nullptr; }
    void showClipboardNotice(ZVClipboardNotice) override { }
    void refreshConnectionInfo() override { }
    void updateAppSettings() override { }
    void setFocused(bool) override { }
    void showMappedShortcut(ZVShortcutMapping*, bool) override { }
    void performAction(const NString* name, NObject* argument, uint32_t flags) override
    {
        // An empty std::function throws when called, so without a callback the action is dropped.
        if (performed)
            performed(name, argument, flags);
    }

    // Runs inside performAction, before it returns to the sender.
    std::function<void(const NString*, NObject*, uint32_t)> performed;
};
