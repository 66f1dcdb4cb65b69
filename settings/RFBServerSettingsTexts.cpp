// What the list of computers shows for a computer (address, protocol labels, operating system), and
// the order and names of display modes.
#include "CvShared/core/NNumber.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVServerInfo.h"

namespace {

bool textIs(const NString* text, NString* expected)
{
    return text != nullptr && text->isEqual(expected);
}

// The scanners' system names as OS kinds; null for any other.
NString* osKindOfScannedSystem(const NString* os)
{
    if (textIs(os, NSTR("windows")))
        return NSTR("windows");
    if (textIs(os, NSTR("macOS")))
        return NSTR("macosx");
    if (textIs(os, NSTR("linux")))
        return NSTR("linux");
    return nullptr;
}

NSmartPtr<NString> labelWithPort(const char* bare, int32_t port, int32_t standardPort, const char* format)
{
    if (port == 0 || port == standardPort)
        return NString::stringWithUTF8String(bare);
    return NString::stringWithCFormat(format, port);
}

struct DisplayMode {
    int32_t physicalWidth;
    int32_t physicalHeight;
    int32_t logicalWidth;
    int32_t logicalHeight;
    double scale;
    int32_t refreshRate;
    bool interlaced;
};

DisplayMode readDisplayMode(const NObject* object)
{
    DisplayMode mode {};
    const NDictionary* dictionary = queryInterfaceAs<NDictionary>(object);
    if (dictionary == nullptr)
        return mode;
    auto number = [dictionary](NString* key) { return dictionary->numberObjectForKey(key); };
    auto intValue = [&](NString* key) {
        NSmartPtr<NNumber> value = number(key);
        return value != nullptr ? value->intValue() : 0;
    };
    mode.physicalWidth = intValue(NSTR("physicalWidth"));
    mode.physicalHeight = intValue(NSTR("physicalHeight"));
    mode.logicalWidth = intValue(NSTR("logicalWidth"));
    mode.logicalHeight = intValue(NSTR("logicalHeight"));
    NSmartPtr<NNumber> scale = number(NSTR("scale"));
    mode.scale = scale != nullptr ? scale->doubleValue() : 0.0;
    mode.refreshRate = intValue(NSTR("refreshRate"));
    NSmartPtr<NNumber> interlaced = number(NSTR("interlaced"));
    mode.interlaced = interlaced != nullptr && interlaced->boolValue();
    return mode;
}

// -1 when the first value is greater (it comes first), 1 when smaller, 0 on a tie.
template <class T> int32_t greaterFirst(T a, T b)
{
    return a > b ? -1 : a < b ? 1 : 0;
}

int64_t compareDisplayModesFunction(NObject* a, NObject* b, void*)
{
    return RFBServerSettings::compareDisplayModes(a, b);
}

} // namespace

NSmartPtr<NString> RFBServerSettings::iCloudName() const
{
    NSmartPtr<NString> name = ZVTextBeforeTrailingSuffix(address(), ZVICloudMemberDomainSuffix());
    if (name == nullptr)
        return nullptr;
    NRange lastDot = name->rangeOfString(NSTR("."), kNCompareBackwards);
    if (lastDot.location != NNotFound)
        name = name->substringToIndex(lastDot.location);
    return name;
}

bool RFBServerSettings::isICloudAddress() const
{
    return iCloudName() != nullptr;
}

NSmartPtr<NString> RFBServerSettings::displayAddress() const
{
    if (NSmartPtr<NString> name = iCloudName())
        return name->stringByAppendingString(NSTR(" (iCloud)"));
    NSmartPtr<NString> kind = agentKind();
    if (textIs(kind, NSTR("agent.useAgentNone"))) {
        NSmartPtr<NString> address = this->address();
        return address != nullptr ? address : NSmartPtr<NString>(NSTR("<unknown address>"));
    }
    if (textIs(kind, NSTR("agent.useLocal")))
        return address();
    if (textIs(kind, NSTR("agent.useCloud")))
        return agentMachineUID();
    return NString::emptyString();
}

NSmartPtr<NArray> RFBServerSettings::protocolLabels() const
{
    NSmartPtr<NMutableArray> labels = NMutableArray::array();
    NSmartPtr<NString> type = connectionType();
    bool viaTunnel = valueForKey(NSTR("ssh.tunnelUID")) != nullptr;
    bool viaLocalAgent = textIs(agentKind(), NSTR("agent.useLocal"));
    if (textIs(type, NSTR("connectionTypeVNC"))) {
        if (viaTunnel)
            labels->addObject(NSTR("VNC+SSH"));
        else if (viaLocalAgent)
            labels->addObject(NSTR("VNC+A"));
        else
            labels->addObject(labelWithPort("VNC", port(), 5900, "VNC:%d"));
    } else if (textIs(type, NSTR("connectionTypeSSH"))) {
        labels->addObject(labelWithPort("SSH", port(), 22, "SSH:%d"));
    } else if (textIs(type, NSTR("connectionTypeRDP"))) {
        if (viaTunnel)
            labels->addObject(NSTR("RDP+SSH"));
        else if (valueForKey(NSTR("rdpTsg.UID")) != nullptr)
            labels->addObject(NSTR("RDP+RDG"));
        else if (viaLocalAgent)
            labels->addObject(NSTR("RDP+A"));
        else
            labels->addObject(labelWithPort("RDP", port(), 3389, "RDP:%d"));
    } else if (textIs(type, NSTR("connectionTypeZVP"))) {
        labels->addObject(NSTR("OMRA"));
        NSmartPtr<ZVServerInfo> record = scannedServerInfo();
        if (record != nullptr && record->zvpFileTransfer())
            labels->addObject(NSTR("FT"));
    }
    return labels;
}

NSmartPtr<NString> RFBServerSettings::hostOS() const
{
    if (textIs(connectionType(), NSTR("connectionTypeRDP")))
        return NSTR("windows");
    return m_settings->stringObjectForKey(NSTR("hostOS"));
}

NSmartPtr<NString> RFBServerSettings::osKind() const
{
    NSmartPtr<ZVServerInfo> record = scannedServerInfo();
    if (record != nullptr && record->cloudMachineId() != nullptr) {
        if (NString* kind = osKindOfScannedSystem(record->os()))
            return kind;
    }
    NSmartPtr<NString> host = hostOS();
    if (host != nullptr && !host->isEqual(NSTR("other")))
        return host;
    if (record == nullptr)
        return NSTR("other");
    if (NString* kind = osKindOfScannedSystem(record->os()))
        return kind;
    if (record->announced())
        return NSTR("macosx");
    NMutableArray* connections = record->connections();
    for (uint64_t i = 0; i < connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(connections->rawObjectAtIndex(i));
        if (textIs(connection->connectionType(), NSTR("connectionTypeRDP")))
            return NSTR("windows");
        if (textIs(connection->connectionType(), NSTR("connectionTypeVNC")) && connection->isAppleRFB())
            return NSTR("macosx");
    }
    return NSTR("other");
}

int32_t RFBServerSettings::compareDisplayModes(const NObject* a, const NObject* b)
{
    DisplayMode first = readDisplayMode(a);
    DisplayMode second = readDisplayMode(b);
    if (int32_t order = greaterFirst(first.scale, second.scale))
        return order;
    if (int32_t order = greaterFirst(first.physicalWidth, second.physicalWidth))
        return order;
    if (int32_t order = greaterFirst(first.physicalHeight, second.physicalHeight))
        return order;
    if (int32_t order = greaterFirst(first.refreshRate, second.refreshRate))
        return order;
    // Progressive before interlaced.
    return greaterFirst(!first.interlaced, !second.interlaced);
}

void RFBServerSettings::sortDisplayModes(NMutableArray* modes)
{
    if (modes != nullptr)
        modes->sortUsingFunction(compareDisplayModesFunction);
}

NSmartPtr<NString> RFBServerSettings::displayModeDescription(const NDictionary* mode, bool macHost)
{
    DisplayMode values = readDisplayMode(mode);
    if (macHost && values.scale > 1.5)
        return NString::stringWithCFormat("%dx%d Retina (%dx%d)", values.logicalWidth, values.logicalHeight,
            values.physicalWidth, values.physicalHeight);
    return resolutionName(values.logicalWidth, values.logicalHeight, values.interlaced);
}

NSmartPtr<NString> RFBServerSettings::resolutionName(int64_t width, int64_t height, bool interlaced)
{
    if (width == 1920 && height == 1080)
        return interlaced ? NSTR("1080i") : NSTR("1080p");
    if (width == 1280 && height == 720)
        return interlaced ? NSTR("720i") : NSTR("720p");
    return NString::stringWithCFormat("%lldx%lld", static_cast<long long>(width), static_cast<long long>(height));
}
