// The drag payload of computers: the scanner the rows come from and the rows themselves, as a binary property
// list. It is taken only from a drag of this process: a marker format carries the process id and a random of this
// run, and the reader takes nothing but "categoryUID" and each entry's "serveruid".
#pragma once

#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "app/serverlistui/ZVServerListRows.h"

// The drag payload's formats: the computers, and the marker that says the drag started in this process.
extern const char* const kZVServersMimeType;
extern const char* const kZVServersOriginMimeType;

NSmartPtr<NData> ZVEncodeServersPayload(const std::string& categoryUid, const std::vector<ZVServerCellData>& rows);
// False when the data is not a payload.
bool ZVDecodeServersPayload(const NData* data, std::string& categoryUid, std::vector<std::string>& serverUids);
// "PID:RANDOM" of this run.
const std::string& ZVServersPayloadOrigin();
