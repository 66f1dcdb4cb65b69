// What the file manager controller asks of the desktop: its window, the mounted volumes that become
// local shares, and opening or showing files. The toolkit's companion implements it; the controller
// calls it on the main thread only.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NIndexSet.h"
#include "CvShared/text/NString.h"

class ZVFXControllerMac {
public:
    virtual ~ZVFXControllerMac() = default;

    // Centred, in front, the application activated.
    virtual void show() = 0;
    // The window cleans up and closes; it calls the controller no more.
    virtual void close() = 0;
    // Dictionaries of "path", "name" (when known), "isReadCapable", "isWriteCapable".
    virtual NSmartPtr<NArray> localVolumes() = 0;
    virtual void updateControls() = 0;
    // The item array was replaced or reordered; rows holds the rows to select.
    virtual void updateLocalItems(NIndexSet* rows, bool shouldScroll) = 0;
    virtual void updateRemoteItems(NIndexSet* rows, bool shouldScroll) = 0;
    virtual void updateLocalItem(uint64_t row) = 0;
    virtual void updateRemoteItem(uint64_t row) = 0;
    virtual void updateTasks() = 0;
    virtual void updateEvents() = 0;
    virtual void newIcon(NData* data, int64_t cacheID, bool isLocal) = 0;
    virtual void quickLookFilesReady(NArray* paths) = 0;
    // Each path with its default application; one that does not open is logged and skipped.
    virtual void openFiles(NArray* paths) = 0;
    virtual void quickLookLocalFiles(NArray* paths) = 0;
    virtual void openLocalFiles(NArray* paths) = 0;
    // The file shown selected in the file manager of the desktop.
    virtual void revealFile(NString* path) = 0;
    virtual void failWithMessage(NString* text) = 0;
};

// The session that made the controller; told when the window has closed.
class MZVFXControllerOwner {
public:
    virtual ~MZVFXControllerOwner() = default;
    virtual void viewerWindowClosed(int32_t code) = 0;
};
