// The stored keyboard profiles ("keyMappings") as a damaged or foreign settings file may hold them: loading keeps
// what counts and drops the rest, the look-ups answer, and what is saved loads back into the same table.
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NString.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVShortcutMapping.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A store in memory: the file store writes through to disk on every change.
class MemorySettings final : public NAppSettings {
    N_CLASS_NAME(MemorySettings)
public:
    N_QUERY_INTERFACE(NAppSettings)

    NSmartPtr<NObject> objectForKey(const NString* key) override { return m_values->objectForKey(key); }
    void setObjectForKey(NObject* value, const NString* key) override
    {
        m_values->setOrRemoveObject(value, const_cast<NString*>(key));
    }
    void removeObjectForKey(const NString* key) override { m_values->removeObjectForKey(key); }
    int32_t synchronize() override { return 0; }

private:
    NSmartPtr<NMutableDictionary> m_values = NMutableDictionary::dictionary();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto bytes = NData::dataWithBytes(data, size);
    auto tree = NPropertyList::read(bytes);
    auto store = nMake<MemorySettings>();
    NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, store);
    store->setObjectForKey(tree, NSTR("keyMappings"));

    auto mapper = nMake<ZVKeyMapper>();
    auto table = mapper->storedTable();
    NDictionaryIterator names(table, true);
    while (auto name = names.next()) {
        auto profile = queryInterfaceAs<NString>(name.get());
        ZV_FUZZ_CHECK(profile != nullptr);
        (void)mapper->modeForProfile(profile);
        auto rules = mapper->shortcutsForProfile(profile);
        for (uint64_t index = 0; index < rules->count(); ++index) {
            auto rule = rules->objectAtIndex(index).as<ZVShortcutMapping>();
            ZV_FUZZ_CHECK(rule);
            auto found = mapper->findMapping(profile, rule->fromModifiers(), rule->fromXKeysym());
            ZV_FUZZ_CHECK(!rule->isEnabled() || found);
            (void)rule->description();
        }
    }
    // Saved and loaded again, the table is the same.
    mapper->save();
    auto again = nMake<ZVKeyMapper>();
    ZV_FUZZ_CHECK(zvFuzzSameTree(again->storedTable(), mapper->storedTable()));
    NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, nullptr);
    return 0;
}
