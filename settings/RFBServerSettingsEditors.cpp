// The editors of the keys every computer has: address, inline tunnel, agent, host system and
// keyboard, the kiosk keys and a few viewer keys. Every answer is a new dictionary.
#include <initializer_list>
#include <utility>

#include "CvShared/text/NLocalization.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVEditorItems.h"

namespace {

using namespace zveditor;

using Entries = std::initializer_list<std::pair<NString*, NSmartPtr<NObject>>>;

NSmartPtr<NDictionary> itemWith(NString* type, Entries entries = {})
{
    NSmartPtr<NMutableDictionary> description = NMutableDictionary::dictionary();
    description->setObject(type, NSTR("type"));
    for (const auto& [key, value] : entries)
        description->setObject(value, key);
    return description;
}

NSmartPtr<NDictionary> select(NSmartPtr<NArray> values, NSmartPtr<NArray> friendlyValues = nullptr)
{
    if (friendlyValues == nullptr)
        return item(NSTR("select"), values);
    return item(NSTR("select"), values, friendlyValues);
}

NSmartPtr<NDictionary> range(double minValue, double maxValue)
{
    return itemWith(NSTR("range"),
        { { NSTR("minValue"), NNumber::numberWithDouble(minValue) },
            { NSTR("maxValue"), NNumber::numberWithDouble(maxValue) } });
}

bool isOneOf(const NString* key, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (key->isEqual(NString::stringWithUTF8String(name)))
            return true;
    }
    return false;
}

} // namespace

NSmartPtr<NDictionary> RFBServerSettings::itemForKey(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    if (key->isEqual(NSTR("address")))
        return prompted(NSTR("string"), NSTR("promptAddress"));
    if (key->isEqual(NSTR("ssh.tunnelHost")))
        return prompted(NSTR("string"), NLocalizedString("Leave blank if the same", "SSH host prompt"));
    if (key->isEqual(NSTR("ssh.tunnelPort")))
        return prompted(NSTR("int"), NLocalizedString("22", "SSH port prompt"));
    if (key->isEqual(NSTR("agent.port")))
        return prompted(NSTR("int"), NSTR("promptAgentPort"));
    if (key->isEqual(NSTR("hostOS")))
        return select(texts({ "other", "macosx", "windows", "linux" }),
            localized({ { "Auto", "ZV settings host os - auto" }, { "macOS", "ZV settings host os - macOS" },
                { "Windows", "ZV settings host os - windows" }, { "Linux", "ZV settings host os - linux" } }));
    if (key->isEqual(NSTR("ssh.tunnelUsername")))
        return prompted(NSTR("string"), NLocalizedString("Enter username", "SSH username prompt"));
    if (key->isEqual(NSTR("ssh.tunnelPassword")))
        return prompted(NSTR("password"), NLocalizedString("Leave blank to ask for a password", "SSH password prompt"));
    if (key->isEqual(NSTR("ssh.tunnelPrivateKeyPathContent")))
        return prompted(
            NSTR("privatekey"), NLocalizedString("Select private key file", "SSH private key content prompt"));
    if (key->isEqual(NSTR("ssh.tunnelPublicKeyPassphrase")))
        return prompted(NSTR("password"),
            NLocalizedString("Leave blank to ask for key passphrase", "SSH private key passphrase prompt"));
    if (isOneOf(key, { "hideLocalCursor", "alwaysShowCursor", "ssh.useTunnel", "clipboard.isAutoSyncEnabled" }))
        return item(NSTR("bool"));
    if (key->isEqual(NSTR("serverKeyboardLayout")))
        return select(texts({ "ar-AR", "cs-CZ", "da-DK", "en-US", "en-GB", "en-IE", "fi-FI", "fr-FR", "fr-CH", "fr-CA",
            "fr-BE", "de-DE", "de-CH", "gr-EL", "he-IL", "hu-HU", "it-IT", "ko-KO", "nb-NO", "ru-RU", "es-ES", "sv-SE",
            "tr-TR" }));
    if (key->isEqual(NSTR("droid.keyboardType")))
        return select(
            texts({ "droid.keyboardType.auto", "droid.keyboardType.software", "droid.keyboardType.hardware" }));
    if (key->isEqual(NSTR("ssh.tunnelAuthType")))
        return select(texts({ "ssh.tunnelAuthType.passwordOrInteractive", "ssh.tunnelAuthType.publickey" }));
    if (key->isEqual(NSTR("kiosk.masterPassword")))
        return prompted(NSTR("password"), NSTR("promptKioskMasterPassword"));
    if (isOneOf(key,
            { "kiosk.fitAndLockScreen", "kiosk.lockScreen", "kiosk.fitScreen", "kiosk.longTapForDrag",
                "kiosk.threeFingerTapExit", "kiosk.dontDimScreen", "kiosk.keepWIFI", "kiosk.visualizeClicks",
                "kiosk.clickSounds", "kiosk.hideMouseCursor", "kiosk.lowBatteryNotifier", "kiosk.droidImmersiveMode",
                "kiosk.droidShowToolbar", "kiosk.iOSShowToolbar", "kiosk.askMasterPasswordForToolbar",
                "kiosk.lineaPassthroughSync", "kiosk.lineaKioskMode", "kiosk.autoReconnect" }))
        return item(NSTR("bool"));
    if (key->isEqual(NSTR("kiosk.magtekMode")))
        return select(texts({ "kiosk.magtekModeRaw", "kiosk.magtekModeDiag" }),
            localized({ { "Normal", "magtek raw" }, { "Diagnostic", "magtek diagnostic" } }));
    if (key->isEqual(NSTR("kiosk.lineaBarcodeScanMode")))
        return select(texts({ "kiosk.lineaBarcodeScanSingleScan", "kiosk.lineaBarcodeScanMultiScan",
                          "kiosk.lineaBarcodeScanMotionDetect", "kiosk.lineaBarcodeScanSingleScanRelease",
                          "kiosk.lineaBarcodeScanModeNoDuplicates" }),
            localized({ { "Single scan", "linea barcode single scan" }, { "Multi scan", "linea barcode single scan" },
                { "Motion detect", "linea barcode single scan" },
                { "Single scan release", "linea barcode single scan release" },
                { "Multi scan, no duplicates", "linea barcode no duplicates" } }));
    if (key->isEqual(NSTR("kiosk.lineaUSBChargeCurrent")))
        return select(texts({ "kiosk.lineaUSBChargeCurrent0_5A", "kiosk.lineaUSBChargeCurrent1_0A",
                          "kiosk.lineaUSBChargeCurrent2_1A", "kiosk.lineaUSBChargeCurrent2_4A" }),
            localized({ { "0.5 A", "linea usb charge 0.5 A" }, { "1 A", "linea usb charge 1.0 A" },
                { "2.1 A", "linea usb charge 2.1 A" }, { "2.4 A", "linea usb charge 2.4 A" } }));
    if (key->isEqual(NSTR("kiosk.magtekProtocolString")))
        return item(NSTR("string"));
    if (isOneOf(key, { "displayOnInViewer", "kZVAppSettingScrollInverted" }))
        return item(NSTR("bool"));
    if (key->isEqual(NSTR("kZVAppSettingCursorScale"))) {
        NSmartPtr<NArray> scales = NArray::arrayWithObjects3(
            NNumber::numberWithInt(1), NNumber::numberWithInt(2), NNumber::numberWithInt(3));
        return select(scales,
            localized({ { "1x", "1x cursor scale" }, { "2x", "2x cursor scale" }, { "3x", "3x cursor scale" } }));
    }
    if (key->isEqual(NSTR("kZVAppSettingMouseSensitivity")))
        return range(1.0, 3.0);
    if (key->isEqual(NSTR("kZVAppSettingMouseScrollSensitivity")))
        return range(1.0, 5.0);
    if (key->isEqual(NSTR("agent.useAgentKind")))
        return select(texts({ "agent.useAgentNone", "agent.useCloud" }),
            localized({ { "No", "Not using agent" }, { "Yes", "Using agent in Cloud" } }));
    return ZVCommonSettings::itemForKey(key);
}
