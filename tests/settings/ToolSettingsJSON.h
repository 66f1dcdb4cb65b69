// JSON forms of settings values for the zvtool settings commands: every value the settings
// dictionaries hold, settings objects and records, and values given on the command line.
#pragma once

#include <string>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

namespace zvtool {

// A tree NJSON can write: NData as {"$data": BASE64}, a settings object as {"$model": CLASS,
// "connectionType": VALUE|null}, any other object as {"$object": CLASS}, null as JSON null.
NSmartPtr<NObject> settingsJSONValue(const NObject* object);

// The compact JSON text of such a tree, with a line break.
std::string settingsJSONText(const NObject* object);

// A value typed on the command line: JSON when it parses as JSON (null gives null, {"$data": B64}
// gives data), else the plain string. False when a "$data" value is no Base64.
bool parseSettingsValue(const std::string& text, NSmartPtr<NObject>& value);

} // namespace zvtool
