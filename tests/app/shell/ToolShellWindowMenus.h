// How zvtool ui mainmenu --window NAME gets a window's View and Actions menus: the area of the window registers its
// maker at start-up. The maker fills the model's two menus from the options; false with a message on bad input.
#pragma once

#include <string>

#include "ZvTool.h"

class ZVMainMenuModel;

using ZVToolWindowMenus = bool (*)(const zvtool::Arguments& arguments, ZVMainMenuModel& model, std::string& error);

// The maker of the named window's menus; registering a null maker removes it.
void ZVToolRegisterWindowMenus(const std::string& window, ZVToolWindowMenus maker);
ZVToolWindowMenus ZVToolWindowMenusFor(const std::string& window);
