// The keychain stores zvtool commands open by name, for every command that takes a --keychain or --backend.
#pragma once

#include <string>

#include "CvShared/text/NString.h"
#include "keychain/NKeychain.h"

namespace zvtool {

// "memory", "file" (the default folder, with the master password when given) or "secret-service"; null otherwise.
NSmartPtr<NKeychain> openKeychainStore(const std::string& backend, const NString* masterPassword = nullptr);

} // namespace zvtool
