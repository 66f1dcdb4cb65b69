// The process-wide list of screen-sharing file copies: each connection's file-transfer manager posts the
// state of its copies as notifications, the supervisor merges them into one list for the transfers
// window and posts the user's stop requests back. Main thread only.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"

// Posted by the managers: object = the manager id (NNumber), user information = the session dictionary.
inline constexpr const char kZVFTSessionStateNotification[] = "ZVFTSessionStateNofication";
// Posted by the supervisor: object = the supervisor, user information = the stored session dictionary.
inline constexpr const char kZVFTSupervisorWantsToStopSession[] = "ZVFTSupervisorWantsToStopSession";

class ZVFileTransferSupervisor : public NObject {
    N_CLASS_NAME(ZVFileTransferSupervisor)
public:
    N_QUERY_INTERFACE(NObject)
    enum SessionState {
        kStarting = 0,
        kCalculating = 1,
        kTransferring = 2,
        kStopped = 3,
        kFinished = 4,
    };

    // The class registry's singleton, retained; null when no implementation is registered.
    static NSmartPtr<ZVFileTransferSupervisor> instance();

    ZVFileTransferSupervisor();

    virtual void initialize() { }
    virtual void reveal(int index) = 0;
    virtual void stop(int index);
    virtual void clear();
    virtual void showWindow() = 0;

    // Merges one report; true when the session is new.
    bool updateSession(NDictionary* session, int64_t managerID);
    // The session's "revealPath", or null (also for an invalid index).
    NSmartPtr<NString> revealPath(int index);
    NArray* sessions() const { return m_sessions.get(); }

protected:
    // The list changed through clear; the window refreshes.
    virtual void sessionsCleared() { }

    NSmartPtr<NMutableArray> m_sessions;
};

// The texts and rules of one row of the transfers window, kept apart from the toolkit.
namespace ZVFTRow {
// "%.1f KB", "%.1f MB" or "%.2f GB".
NSmartPtr<NString> sizeStringForSize(uint64_t bytes);
NSmartPtr<NString> statusStringForErrorCode(uint16_t code, bool isTransmitter);
// The status line under the file and computer.
NSmartPtr<NString> statusText(NDictionary* session);
// "NAME to SERVER" or "NAME from SERVER".
NSmartPtr<NString> mainText(NDictionary* session);
// A fraction for a determinate bar, -1 for an indeterminate one, -2 for no bar.
double progressValue(NDictionary* session);
bool stopEnabled(NDictionary* session);
bool revealEnabled(NDictionary* session);
// The received file shows its own icon once finished; a sent one always.
bool showsFileIcon(NDictionary* session);

int64_t integer(NDictionary* session, const char* key);
NSmartPtr<NString> text(NDictionary* session, const char* key);
} // namespace ZVFTRow
