// The server actions and menu actions of zvtool app run: the recording main window, platform helper
// and key viewer, and the commands actions, perform, menu, get and the cloud account's sign-in.
#pragma once

#include <string>
#include <vector>

class ZVDispatcher;

namespace appactionstool {

// Registers the recording stand-ins; with trace every call they get is one JSON line.
void install(bool trace);
// Runs the command when it is one of these; false otherwise.
bool handle(ZVDispatcher* dispatcher, const std::string& command, const std::vector<std::string>& arguments);

} // namespace appactionstool
