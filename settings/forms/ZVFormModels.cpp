// The form models register here, in one place, so that the registry lists them in a fixed order.
#include "CvShared/NClassFactory.h"
#include "settings/forms/ZVDesktopModel.h"

N_REGISTER_CLASS(ZVDesktopModel, ZVCommonModel)
