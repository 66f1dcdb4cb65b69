// The SSH tunnel entry of the zvtool connector and session commands: a JSON object of settings keys in a
// file, read before the connection and written back after it (the connector records the host key there).
#pragma once

#include <string>

#include "keychain/NKeychain.h"
#include "settings/SSHServerSettings.h"

// Null when the file is missing or holds no JSON object.
NSmartPtr<SSHServerSettings> zvtoolLoadSSHEntry(const std::string& path, NKeychain* keychain);
bool zvtoolSaveSSHEntry(const std::string& path, SSHServerSettings* entry);
