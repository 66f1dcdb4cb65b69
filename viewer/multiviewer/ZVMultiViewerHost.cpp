#include "viewer/multiviewer/ZVMultiViewerHost.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "viewer/multiviewer/ZVMVBridge.h"
#include "viewer/multiviewer/ZVMVController.h"

namespace {

// Behind whatever the application registers.
constexpr int32_t kStandInPriority = 100;
const NClassRegistrar gHost(
    ZVHeadlessMultiViewerHost::kClassName, ZVMultiViewerHost::kClassName,
    []() -> NObject* { return new ZVHeadlessMultiViewerHost; }, kStandInPriority);

bool isEmpty(const NString* text)
{
    return text == nullptr || text->length() == 0;
}

} // namespace

NSmartPtr<ZVMultiViewerHost> ZVMultiViewerHost::instance()
{
    if (NSmartPtr<ZVMultiViewerHost> host = NClassFactory::singletonOf<ZVMultiViewerHost>())
        return host;
    static NSmartPtr<ZVMultiViewerHost> headless = nMake<ZVHeadlessMultiViewerHost>();
    return headless;
}

NSmartPtr<NArray> ZVMultiViewerHost::displaySessions(const NArray* sessions)
{
    NSmartPtr<NMutableArray> shown = NMutableArray::array();
    for (uint64_t i = 0; sessions != nullptr && i < sessions->count(); ++i) {
        NSmartPtr<NDictionary> session = sessions->objectAtIndex(i).as<NDictionary>();
        if (!session)
            continue;
        NSmartPtr<NString> identifier = session->stringObjectForKey(NSTR("sessionID"));
        const bool isNew = identifier && std::string_view(identifier->UTF8String()) == "__newSession__";
        NSmartPtr<NString> name;
        if (isNew) {
            name = NLocalizedString("Create new session", "[Desktop] Init Dialog - button");
        } else {
            // "Long Name (DOMAIN\user)", leaving out what the session does not tell.
            NSmartPtr<NString> longName = session->stringObjectForKey(NSTR("longUsername"));
            NSmartPtr<NString> domain = session->stringObjectForKey(NSTR("domain"));
            NSmartPtr<NString> user = session->stringObjectForKey(NSTR("username"));
            NSmartPtr<NMutableString> account = NMutableString::string();
            if (!isEmpty(domain))
                account->appendString(domain);
            if (!isEmpty(domain) && !isEmpty(user))
                account->appendString(NSTR("\\"));
            if (!isEmpty(user))
                account->appendString(user);
            NSmartPtr<NMutableString> text = NMutableString::string();
            if (!isEmpty(longName))
                text->appendString(longName);
            if (account->length() > 0) {
                if (text->length() > 0)
                    text->appendString(NSTR(" "));
                text->appendString(NSTR("("));
                text->appendString(account);
                text->appendString(NSTR(")"));
            }
            name = text;
        }
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(name, NSTR("name"));
        if (identifier)
            entry->setObject(identifier, NSTR("sessionID"));
        for (const char* key : { "isConsole", "isRoot" }) {
            NSmartPtr<NNumber> flag = session->numberObjectForKey(NString::stringWithUTF8String(key));
            entry->setObject(NNumber::numberWithBool(flag && flag->boolValue()), NString::stringWithUTF8String(key));
        }
        entry->setObject(NNumber::numberWithBool(isNew), NSTR("isNew"));
        shown->addObject(entry);
    }
    return shown;
}

NSmartPtr<ZVMVBridge> ZVMVBridge::create(ZVMVController* controller)
{
    NSmartPtr<ZVMVBridge> bridge = NClassFactory::create<ZVMVBridge>();
    if (bridge)
        bridge->setController(controller);
    return bridge;
}
