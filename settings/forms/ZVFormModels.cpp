// The form models register here, in one place, so that the registry lists them in a fixed order:
// kiosk, TV, mobile, desktop.
#include "CvShared/core/NClassFactory.h"
#include "settings/forms/ZVDesktopModel.h"
#include "settings/forms/ZVKioskModel.h"
#include "settings/forms/ZVMobileModel.h"
#include "settings/forms/ZVTVModel.h"

N_REGISTER_CLASS(ZVKioskModel, ZVCommonModel)
N_REGISTER_CLASS(ZVTVModel, ZVCommonModel)
N_REGISTER_CLASS(ZVMobileModel, ZVCommonModel)
N_REGISTER_CLASS(ZVDesktopModel, ZVCommonModel)
