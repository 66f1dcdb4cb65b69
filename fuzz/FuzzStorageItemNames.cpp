// Names another device hands the server list: item file names of the synchronised folder (a removed
// file names the item to remove) and keychain services or history entries that may be the uids of
// cloud computers' connection settings. One name a line.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVServerInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        NSmartPtr<NString> name = NString::stringWithStdString(input.substr(start, end - start));
        start = end + 1;
        if (name == nullptr)
            continue;
        NSmartPtr<NString> uid = ZVServerList::itemUidFromFileName(name);
        // A uid is a piece of the last path component, before its extension and without blanks.
        if (uid != nullptr) {
            ZV_FUZZ_CHECK(uid->length() < name->length());
            const std::u16string_view units = uid->view();
            ZV_FUZZ_CHECK(units.find(u'/') == std::u16string_view::npos);
            ZV_FUZZ_CHECK(units.find(u' ') == std::u16string_view::npos);
        }
        NSmartPtr<NString> machine;
        NSmartPtr<ZVServerInfoConnection> connection;
        if (ZVServerList::parseSubsettingUid(name, machine, connection) == 0) {
            NString* type = connection->connectionType();
            ZV_FUZZ_CHECK(type->isEqual(NSTR("connectionTypeVNC")) || type->isEqual(NSTR("connectionTypeRDP"))
                || type->isEqual(NSTR("connectionTypeZVP")));
            ZV_FUZZ_CHECK(machine != nullptr);
            ZV_FUZZ_CHECK(ZVServerList::isSubsettingUid(name));
        }
    }
    return 0;
}
