// The preferences window of the program: its host registered as "ZVAppSettingsWindowController" over the program's
// own server list, local API, master password and gateway, ahead of no other.
#pragma once

// A program that links the window as a plain archive names this to keep the registration.
void ZVAppSettingsWindowUseDesktop();
