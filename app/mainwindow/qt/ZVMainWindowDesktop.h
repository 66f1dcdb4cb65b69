// The main window in the program: the server list opened on the data folder, the controller over it with the Qt
// window, and the controller registered as the main window that the menu commands, the server actions and the
// application controller reach.
#pragma once

#include "app/mainwindow/ZVMainWindowControllerCore.h"

namespace ZVMainWindowDesktop {

// Null when the data folder cannot be made. The host's hooks stand in for the application controller's.
NSmartPtr<ZVMainWindowControllerCore> install(const NString* dataFolder, ZVMainWindowHost host);
// The window's settings saved, the registration and the server list gone.
void uninstall();
NSmartPtr<ZVMainWindowControllerCore> controller();

} // namespace ZVMainWindowDesktop
