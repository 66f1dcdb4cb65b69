// The supervisor on the desktop toolkit: it follows the managers' session notifications, owns the
// transfers window and shows a copied file in the file manager.
#pragma once

#include <QString>
#include <memory>

#include "CvShared/threads/NNotificationCenter.h"
#include "features/filetransfer/ZVFileTransferSupervisor.h"

class ZVFTWindowController;

class ZVFileTransferSupervisorQt : public ZVFileTransferSupervisor {
    N_CLASS_NAME(ZVFileTransferSupervisorQt)
public:
    N_QUERY_INTERFACE(ZVFileTransferSupervisor)
    ZVFileTransferSupervisorQt();
    ~ZVFileTransferSupervisorQt() override;

    void initialize() override;
    void reveal(int index) override;
    void stop(int index) override;
    void clear() override;
    void showWindow() override;

    void onSessionState(NNotification* notification);
    // Null until initialized; made at the first call after that.
    ZVFTWindowController* windowController();

protected:
    void sessionsCleared() override;
    // The window came to the front.
    virtual void windowBroughtToFront() { }
    // The window was rebuilt from the sessions.
    virtual void windowUpdated() { }
    // Shows the path selected in the file manager over D-Bus, else opens its folder with xdg-open.
    virtual void revealInFileManager(const QString& path);

private:
    void bringWindowToFront();

    bool m_initialized = false;
    std::unique_ptr<ZVFTWindowController> m_window;
};

// Links the toolkit supervisor's registration into a program that calls it.
void zvRegisterFileTransferSupervisor();
