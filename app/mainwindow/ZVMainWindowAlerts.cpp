#include "app/mainwindow/ZVMainWindowAlerts.h"

namespace {

std::string replaced(std::string text, const std::string& product)
{
    for (size_t at = text.find("%N"); at != std::string::npos; at = text.find("%N", at + product.size()))
        text.replace(at, 2, product);
    return text;
}

constexpr const char kOneWarning[]
    = "If you delete this computer, your %N account will be removed from its Trusted users list. You will not be "
      "able to connect to the computer remotely without an access code.";
constexpr const char kSeveralWarning[]
    = "If you delete these computers, your %N account will be removed from their Trusted users lists. You will not "
      "be able to connect to the computers remotely without an access code.";

} // namespace

std::string ZVMainWindowNameList(const std::vector<std::string>& names)
{
    std::string list;
    for (size_t i = 0; i < names.size() && i < 3; ++i)
        list += (i > 0 ? ", " : "") + names[i];
    if (names.size() > 3)
        list += ", ...";
    return list;
}

bool ZVMainWindowRemovalAlert(const std::vector<std::string>& localNames, const std::vector<std::string>& cloudNames,
    bool anyConnected, const std::string& productName, ZVMainWindowAlert& alert)
{
    const size_t count = localNames.size() + cloudNames.size();
    if (count == 0)
        return false;
    std::vector<std::string> names = localNames;
    names.insert(names.end(), cloudNames.begin(), cloudNames.end());
    alert = ZVMainWindowAlert();
    if (anyConnected) {
        alert.refusal = true;
        alert.buttons = { "OK" };
        alert.style = ZVMainWindowAlert::kInformational;
        if (count == 1) {
            alert.message = "Failed to remove the computer because it is connected. Disconnect the computer and try "
                            "again.";
            alert.informative = names[0];
        } else {
            alert.message = "Failed to remove the computers because one of the selected computers is connected.";
        }
        return true;
    }
    const std::string list = ZVMainWindowNameList(names);
    if (cloudNames.empty()) {
        alert.message = count == 1 ? "Do you want to remove this computer?" : "Do you want to remove these computers?";
        alert.informative = count == 1 ? names[0] : list;
        alert.buttons = { "Remove", "Cancel" };
        alert.style = ZVMainWindowAlert::kInformational;
        return true;
    }
    alert.message = "WARNING!";
    alert.style = ZVMainWindowAlert::kWarning;
    if (localNames.empty()) {
        alert.informative = replaced(count == 1 ? kOneWarning : kSeveralWarning, productName) + "\n\n"
            + (count == 1 ? names[0] : list) + "\n";
        alert.buttons = { replaced("Remove from %N", productName), "Cancel" };
        return true;
    }
    alert.informative = replaced(kSeveralWarning, productName) + "\n\n" + "Local: " + std::to_string(localNames.size())
        + "\n" + productName + ": " + std::to_string(cloudNames.size()) + "\n";
    alert.buttons = { "Remove", "Cancel" };
    return true;
}

ZVMainWindowAlert ZVMainWindowScannerRemovalAlert(bool isNearbyScanner, const std::string& scannerName)
{
    ZVMainWindowAlert alert;
    alert.message
        = isNearbyScanner ? "Do you really want to remove this scanner?" : "Do you really want to remove this group?";
    alert.informative = scannerName;
    alert.buttons = { "Remove", "Cancel" };
    alert.style = ZVMainWindowAlert::kWarning;
    return alert;
}
