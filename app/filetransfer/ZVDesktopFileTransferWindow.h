// The file-transfer window of a file-transfer-only own-protocol session: the file manager with the
// session's FILE client as its remote side. Main thread only.
#pragma once

#include <memory>

#include "app/sessioncontroller/ZVSessionServices.h"
#include "features/filetransfer/ZVFXController.h"

class ZVFXChannelFileClient;

class ZVDesktopFileTransferWindow final : public ZVFileTransferWindow {
    N_CLASS_NAME(ZVDesktopFileTransferWindow)
public:
    N_QUERY_INTERFACE(ZVFileTransferWindow)
    ZVDesktopFileTransferWindow();
    ~ZVDesktopFileTransferWindow() override;

    // Registers this window for the sessions, and the desktop's supervisor of screen-sharing copies.
    static void registerClass();

    void setUp(ZVServerConnection* session, NObject* connection, RFBServerSettings* settings) override;
    void showWindow() override;
    void cleanup() override;

    ZVFXController* controller() const { return m_controller.get(); }

private:
    class Owner;
    std::unique_ptr<Owner> m_owner;
    NSmartPtr<ZVFXChannelFileClient> m_files;
    NSmartPtr<ZVFXController> m_controller;
};
