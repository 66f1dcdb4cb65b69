// The computers dragged from the server list: "application/zvservers" carries a binary property list of
// {"servers": [{"serveruid": ...}, ...], "categoryUID": ...}. The bytes come from another program's drag, so
// nothing in them is trusted.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"

class ZVMVServersDrop {
public:
    // The identifier strings in list order; empty for anything that is not such a list, and entries without
    // a "serveruid" string add nothing.
    static NSmartPtr<NMutableArray> serverIdentifiers(const NData* payload);
};
