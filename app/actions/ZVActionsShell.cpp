// The menu action controller as the shell's menus see it: registered ahead of the shell's stand-in.
#include "CvShared/core/NClassFactory.h"
#include "app/actions/ZVActionsController.h"
#include "app/shell/ZVShellServices.h"

namespace {

class ZVShellMenuActionsAdapter final : public NObject, public MZVMenuActions {
    N_CLASS_NAME(ZVShellMenuActionsAdapter)
public:
    N_QUERY_INTERFACE(NObject, MZVMenuActions)

    void performAction(int32_t command) override
    {
        if (NSmartPtr<ZVActionsController> controller = ZVActionsController::instance())
            controller->performAction(command);
    }
    void selectDisplay(uint32_t index) override
    {
        if (NSmartPtr<ZVActionsController> controller = ZVActionsController::instance())
            controller->selectAppleDisplay(index);
    }
};

const NClassRegistrar gShellMenuActions(
    ZVShellMenuActionsAdapter::kClassName, MZVMenuActions::kClassName,
    []() -> NObject* { return new ZVShellMenuActionsAdapter; }, 1);

} // namespace

// A program that links the actions as a plain archive names this to keep the registration above.
void ZVActionsUseShellMenuActions()
{
}
