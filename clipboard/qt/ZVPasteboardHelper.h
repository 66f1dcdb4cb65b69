// The local end of clipboard synchronisation on X11: watches the desktop clipboard (the CLIPBOARD selection, through
// Qt's clipboard), reads it or a drop's MIME data into the item form ZVClipboard::setItems takes, and fills it from
// a ZVClipboard, writing pasted files into a private temporary folder first.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "clipboard/ZVClipboard.h"

class QMimeData;

// Posted on the main thread after the clipboard changed, with the NNull object.
extern NString* const kZVLocalPasteboardModifiedNotification;

class ZVPasteboardHelper final : public NObject {
    N_CLASS_NAME(ZVPasteboardHelper)
public:
    N_QUERY_INTERFACE(NObject)

    // Bytes of data read at most per read, summed over every target.
    static constexpr int32_t kReadLimit = 7340032;
    // How long changes are gathered before one notification announces them all.
    static constexpr int kCoalesceMilliseconds = 1500;

    ZVPasteboardHelper();

    // On the main thread, with a Qt GUI application: 0 when watching runs, -1 without a clipboard.
    int32_t startMonitoring();

    // Reads: the item dictionary, never null (empty when there is nothing).
    static NSmartPtr<NMutableDictionary> itemsFromMimeData(const QMimeData* mimeData, bool withData);
    static NSmartPtr<NMutableDictionary> itemsFromGeneralPasteboard();
    // The general pasteboard read whole, with data; null when its owner stopped answering before the end, so that
    // what it left out is not taken for its content.
    static NSmartPtr<NMutableDictionary> wholeGeneralPasteboard();
    static NSmartPtr<NMutableDictionary> typesFromGeneralPasteboard();
    // {type: item} or, for a file list, {type: [items]}; null when the type could not be read.
    static NSmartPtr<NMutableDictionary> itemsForType(const NString* type);
    // The clipboard's types become those of the general pasteboard, without data; files become a file-contract
    // proposal of the paths that exist (a folder as {"path", "is_dir"}), so their contents go only when asked for.
    static void fillTypesFromGeneralPasteboard(ZVClipboard* into);
    static void addFileContractProposal(ZVClipboard* clipboard, const NDictionary* items);

    // Fills: the clipboard is changed when plain text is derived from its HTML or RTF. Files are written into the
    // temporary folder (null: no files are put). 0, or -1 without a clipboard.
    static QMimeData* mimeDataFromClipboard(ZVClipboard* clipboard, const NString* tempFolder);
    static int32_t fillGeneralPasteboard(ZVClipboard* clipboard, const NString* tempFolder);
    // 0 when at least one file was offered.
    static int32_t putFiles(QMimeData* mimeData, const NArray* files, const NString* tempFolder);
    // Main thread: files received from a remote computer offered as a file list, with the chain of clipboard
    // clients they came through (line-separated identifiers). 0, or -1 without a clipboard.
    static int32_t offerReceivedFiles(const std::vector<std::string>& paths, const NString* chain);
    // While the clipboard still holds such an offer, its chain joins what is read from it: a client it came through
    // does not send it back.
    static void addReceivedChain(ZVClipboard* into);

    // The targets a clipboard type goes under: its table targets, else its MIME tag, else the type itself; none
    // for a dynamic type without a MIME tag.
    static NSmartPtr<NMutableArray> targetsForType(const NString* type, const NArray* tags);
    // What X11 peers get is what the remote side sent: there is no byte-order conversion to make.
    static NSmartPtr<NData> flipData(NData* data, const NString*) { return NSmartPtr<NData>(data); }

    // Plain text derived from HTML (the toolkit's HTML reader) or RTF.
    static NSmartPtr<NString> plainTextFromHTML(const NData* html);
    static NSmartPtr<NString> plainTextFromRTF(const NData* rtf);

protected:
    ~ZVPasteboardHelper() override;

private:
    void clipboardChanged();
    void timerFired();

    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QTimer> m_timer;
    bool m_monitoring = false;
};

// The private folder that pasted files are written into: "zv.<GUID>" in $XDG_DATA_HOME/zevolan, 0700, locked with
// flock for its owner's lifetime and removed with everything in it when the owner lets it go. Folders of owners
// that died (no lock held) are removed when a new one is made.
class ZVTempFilesFolder final : public NObject {
    N_CLASS_NAME(ZVTempFilesFolder)
public:
    N_QUERY_INTERFACE(NObject)

    // Null when no folder could be made (logged).
    static NSmartPtr<ZVTempFilesFolder> create();
    // Removes the "zv." folders in the parent folder whose owner is gone; the number removed.
    static int32_t removeStale(const NString* parent);
    // $XDG_DATA_HOME/zevolan (or ~/.local/share/zevolan), made when missing; null when it cannot be.
    static NSmartPtr<NString> parentFolder();

    const NString* path() const { return m_path; }

    ZVTempFilesFolder(NString* path, int descriptor);

protected:
    ~ZVTempFilesFolder() override;

private:
    NSmartPtr<NString> m_path;
    int m_descriptor;
};

// Removes a folder and everything beneath it without following links; false when something stayed.
bool ZVRemoveTree(const char* path);
