// The server actions as the local REST API asks for them: registered ahead of the headless actions.
#include "CvShared/core/NClassFactory.h"
#include "app/actions/ServerActions.h"
#include "app/actions/ZVActionsController.h"
#include "app/webapi/ZVServerListModel.h"

namespace {

class ZVServerActionsService final : public NObject, public MZVServerActions {
    N_CLASS_NAME(ZVServerActionsService)
public:
    N_QUERY_INTERFACE(NObject, MZVServerActions)

    // As for the all-computers group: the API has no group of its own.
    NSmartPtr<NArray> actionsForServers(const NArray* serverUids) override
    {
        NSmartPtr<NArray> actions = ServerActions::actionsForServers(serverUids, true);
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        for (uint64_t i = 0; i < actions->count(); ++i) {
            auto* action = queryInterfaceAs<ZVServerAction>(actions->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
            entry->setObject(action->actionId(), NSTR("id"));
            entry->setObject(action->parameters(), NSTR("parameters"));
            out->addObject(entry);
        }
        return out;
    }

    void performAction(const NString* actionId, const NDictionary* parameters) override
    {
        // Naming and performing read the parameters without a test.
        NSmartPtr<NMutableDictionary> given
            = parameters != nullptr ? nMake<NMutableDictionary>(parameters) : NMutableDictionary::dictionary();
        // The API names one computer; the multi-viewer opens over a list of them.
        NSmartPtr<NString> serverUid = given->stringObjectForKey(NSTR("serverUID"));
        if (actionId != nullptr && actionId->isEqual(NSTR("multiView")) && serverUid != nullptr
            && given->objectForKey(NSTR("serverUIDs")) == nullptr)
            given->setObject(NArray::arrayWithObject(serverUid), NSTR("serverUIDs"));
        ServerActions::performAction(nMake<ZVServerAction>(actionId, given));
    }
};

const NClassRegistrar gServerActions(
    ZVServerActionsService::kClassName, MZVServerActions::kClassName,
    []() -> NObject* { return new ZVServerActionsService; }, 0);

} // namespace

// A program that links the actions as a plain archive names this to keep the registration above.
void ZVActionsUseWebAPIActions()
{
}
