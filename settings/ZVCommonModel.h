// The form models live in settings/forms/; this name stays for code that includes it from here.
#pragma once

#include "settings/forms/ZVCommonModel.h"
