// The names under which keys are shown to the user ("A", "Enter", "Left Arrow" ...), for example
// in the editor of keyboard shortcut mappings. One shared instance from the class registry.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"

class RFBKeymapStrings final : public NObject {
    N_CLASS_NAME(RFBKeymapStrings)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<RFBKeymapStrings> shared();

    // "Unknown (%d)" with the keysym in decimal for a key without a name.
    NSmartPtr<NString> nameForKeyCode(uint32_t keysym) const;

    RFBKeymapStrings();

private:
    ~RFBKeymapStrings() override = default;

    NSmartPtr<NMutableDictionary> m_names;
};
