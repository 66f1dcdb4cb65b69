// The updater in the program: configured from the shell's platform helper at start, with its windows, the
// install callback that swaps the program's own folder and the relaunch through zevolan-relaunch.
#pragma once

#include <functional>
#include <string>

namespace ZVUpdaterShell {

// Configures the shared updater (versions, system text, feed, interval, windows, install callback) and turns
// automatic checks on. Without a feed (the default build) no check is ever made.
void start();
// Cancels whatever runs and drops the windows.
void stop();
// The user's check from the menu: the current appearance, then a check that shows its windows.
void checkForUpdates();

// The folder the program may replace: "zevolan" two levels above program (DIR/zevolan/bin/zevolan) when the user
// owns it; empty for a package-managed or other install, which is updated by hand.
std::string replaceableInstall(const std::string& program);
// Puts the verified tree in place of the program's folder and starts the relaunch helper of the new tree, then
// quit() ends this process; false (nothing changed or started) when any step fails.
bool installUpdate(const std::string& verified, const std::string& program, const std::function<void()>& quit);

} // namespace ZVUpdaterShell
