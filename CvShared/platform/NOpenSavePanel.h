// Asking the user for files and folders without touching the toolkit: NOpenPanel picks existing files or folders,
// NSavePanel picks where to save one file. A caller creates a panel, sets it up, then either runs it modally or
// subscribes to `completed` and calls begin (as a sheet on the main window, or a free-standing panel). The toolkit
// layer registers the real panels; without one, the scripted panels below answer.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"

class NArray;
class NDictionary;
class NString;

// What setOptions understands; a value missing from the dictionary or of another type leaves the field unset.
struct NOpenSavePanelOptions {
    std::optional<bool> showModal;
    std::optional<bool> showAsSheet;
    NSmartPtr<NString> prompt;
    std::optional<bool> showHiddenFiles;
    std::optional<bool> canCreateDirectories;
    std::optional<bool> treatPackagesAsDirectories;
    std::optional<bool> orderFront;

    static NOpenSavePanelOptions fromDictionary(const NDictionary* options);
};

// The part both panels share.
class NOpenSavePanel : public NObject {
    N_CLASS_NAME(NOpenSavePanel)
public:
    N_QUERY_INTERFACE(NObject)

    // Each setter does nothing when its argument is null.
    virtual void setTitle(const NString* title) = 0;
    virtual void setMessage(const NString* message) = 0;
    virtual void setInitialDirectory(const NString* path) = 0;
    virtual void setInitialFilename(const NString* name) = 0;
    // Extensions without the dot; ["*"] allows every file. The descriptions are for the filter's label.
    virtual void setAllowedFileTypes(const NArray* descriptions, const NArray* extensions) = 0;
    virtual void setOptions(const NDictionary* options) = 0;
};

class NOpenPanel : public NOpenSavePanel {
    N_CLASS_NAME(NOpenPanel)
public:
    N_QUERY_INTERFACE(NOpenSavePanel)

    // A new panel of the registered implementation, or null.
    static NSmartPtr<NOpenPanel> create() { return NClassFactory::create<NOpenPanel>(); }

    // Folders instead of files (never both).
    virtual void setChooseDirectories(bool directories) = 0;
    virtual void setAllowsMultipleSelection(bool multiple) = 0;
    // False after the option "showModal".
    virtual bool isAsynchronous() = 0;
    // Shows the panel and returns; `completed` fires once, on the main thread. The panel keeps itself alive
    // until then.
    virtual void begin() = 0;
    // The chosen paths (maybe none), or null when the user cancelled.
    virtual NSmartPtr<NArray> runModal() = 0;

    // Fired with the chosen paths, or null when the user cancelled.
    NSelectorList<NArray*> completed;
};

class NSavePanel : public NOpenSavePanel {
    N_CLASS_NAME(NSavePanel)
public:
    N_QUERY_INTERFACE(NOpenSavePanel)

    static NSmartPtr<NSavePanel> create() { return NClassFactory::create<NSavePanel>(); }

    virtual bool isAsynchronous() = 0;
    virtual void begin() = 0;
    // The chosen path, or null when the user cancelled.
    virtual NSmartPtr<NString> runModal() = 0;

    // Fired with the chosen path, or null when the user cancelled.
    NSelectorList<NString*> completed;
};

// The answers of the scripted panels, queued by a test or a headless program, and what the panels were asked.
// Main thread only.
class NOpenSavePanelScript {
public:
    // How a scripted panel was set up when it ran.
    struct Run {
        bool savePanel = false;
        bool modal = false;
        bool asSheet = false;
        std::string title;
        std::string message;
        std::string initialDirectory;
        std::string initialFilename;
        // Empty: every type.
        std::vector<std::string> extensions;
        bool chooseDirectories = false;
        bool multipleSelection = false;
        NOpenSavePanelOptions options;
    };

    // Makes the scripted panels the ones NOpenPanel::create and NSavePanel::create give from now on, even where
    // the toolkit's panels are linked in.
    static void install();

    // The next open panel answers these paths, the next save panel the first of them; null is a cancel.
    static void queueAnswer(const NArray* paths);
    // A run with an empty queue is a cancel.
    static void clear();
    // The runs so far, oldest first; clear() forgets them.
    static const std::vector<Run>& runs();

    // For the scripted panels.
    static NSmartPtr<NArray> takeAnswer();
    static void recordRun(Run run);
};
