// The texts of the main window's confirmations and refusals, without the toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZVMainWindowAlert {
    enum Style : int32_t { kInformational = 2, kWarning = 3, kCritical = 4 };
    // A refusal has the one button "OK" and no answer.
    bool refusal = false;
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    int32_t style = kInformational;
};

// The first three names joined by ", ", then ", ..." when there are more.
std::string ZVMainWindowNameList(const std::vector<std::string>& names);

// The alert for removing computers: a refusal when any is connected, else the local, cloud or mixed
// confirmation. No alert (false) when there are no computers.
bool ZVMainWindowRemovalAlert(const std::vector<std::string>& localNames, const std::vector<std::string>& cloudNames,
    bool anyConnected, const std::string& productName, ZVMainWindowAlert& alert);

// "Do you really want to remove this scanner?" or "... group?" with the scanner's name.
ZVMainWindowAlert ZVMainWindowScannerRemovalAlert(bool isNearbyScanner, const std::string& scannerName);
