// The program's start-up: its own options, the one-instance hand-over, then the services in their fixed order
// (command line, logger options, the memory ring, platform helper, feed override, banner, settings defaults,
// application controller, settings controller) and the toolkit's loop with the main run loop on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"

struct ZVStartOptions {
    bool help = false;
    bool version = false;
    bool hidden = false;
    bool showList = false;
    bool registerDesktop = false;
    // Words that are not options: files and URLs.
    std::vector<std::string> words;
    // The first unknown option, empty when there is none.
    std::string unknown;
};

// Logger options and "--appcast..." are the start-up's own and pass here unread.
ZVStartOptions ZVReadStartOptions(int argc, char** argv);

// The update-feed override: the first argument of at least 10 characters that begins with "--appcast"; its value
// is everything after the tenth character. Null without one.
NSmartPtr<NString> ZVAppcastOverride(const NArray* arguments);

struct ZVApplicationHooks {
    // Run on the main thread once the toolkit exists, before the application controller starts: the windows it
    // starts with are made here.
    std::function<void()> launching;
    // Run on the main thread once the toolkit's loop carries the main run loop, and just before it ends.
    std::function<void()> started;
    std::function<void()> stopping;
};

// SIGTERM and SIGINT from now on end the program through its quit, once the toolkit's loop runs; idempotent.
bool ZVInstallQuitSignals();

// The start-up routine and the toolkit's loop; the exit status.
int ZVApplicationMain(int argc, char** argv, const ZVStartOptions& options, const ZVApplicationHooks& hooks);
