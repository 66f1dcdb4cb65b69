// Small services of the application controller that windows and the local API share.
#pragma once

#include "CvShared/text/NString.h"

namespace ZVControllerServices {

// The window title of a cloud hub page: its own title for the three known paths, else the path itself.
NSmartPtr<NString> hubPageTitle(const NString* path);

} // namespace ZVControllerServices
