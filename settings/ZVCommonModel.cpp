#include "settings/ZVCommonModel.h"

#include "CvShared/NClassFactory.h"

bool ZVCommonModel::isLiveKind(const NString* kind)
{
    if (kind == nullptr)
        return false;
    return kind->isEqual(NSTR("settingsModelKind.iOSLive")) || kind->isEqual(NSTR("settingsModelKind.AndroidLive"))
        || kind->isEqual(NSTR("settingsModelKind.Live"));
}

NSmartPtr<NArray> ZVCommonModel::formForKind(const NString* kind, const NDictionary* options, ZVSettingsModel* settings)
{
    NSmartPtr<NClassFactory> registry = NClassFactory::shared();
    uint64_t count = registry->implementationCount(kNClassFactoryById, kClassName);
    for (uint64_t index = 0; index < count; ++index) {
        NSmartPtr<ZVCommonModel> model
            = registry->createInstance(kNClassFactoryById, kClassName, index).as<ZVCommonModel>();
        if (model == nullptr || !model->acceptsKind(kind, options))
            continue;
        if (NSmartPtr<NArray> form = model->buildForm(kind, options, settings))
            return form;
        break;
    }
    return NArray::emptyArray();
}
