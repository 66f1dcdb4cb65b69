// The server settings sheet as the main window's settings editor: registered ahead of the headless editor.
#pragma once

// A program that links the main window as a plain archive names this to keep the registration, and the sheet's.
void ZVMainWindowUseServerSettingsSheet();
