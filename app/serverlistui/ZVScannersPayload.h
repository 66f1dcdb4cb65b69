// The drag payload of one group of the sidebar: its row as a binary property list. It is taken only from a drag of
// this process (the marker of the computers' payload) and read back with the strict property-list reader, every
// key optional but the uid.
#pragma once

#include <string>

#include "CvShared/core/NData.h"
#include "app/serverlistui/ZVSidebarRules.h"

extern const char* const kZVScannersMimeType;

NSmartPtr<NData> ZVEncodeScannerRowPayload(const ZVSidebarScannerRow& row);
// False when the data is not a row with a uid.
bool ZVDecodeScannerRowPayload(const NData* data, ZVSidebarScannerRow& row);
