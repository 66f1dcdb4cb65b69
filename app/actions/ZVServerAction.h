// One command the user can give for the computers selected in the server list: its id and its
// parameters ("serverUID", "machineUID", "serverUIDs", "protocolName", "isMenuOnly").
#pragma once

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class ZVServerAction final : public NObject {
    N_CLASS_NAME(ZVServerAction)
public:
    N_QUERY_INTERFACE(NObject)

    // Either may be null; naming and performing expect parameters.
    ZVServerAction(const NString* actionId, const NDictionary* parameters);

    NString* actionId() const { return m_actionId; }
    NDictionary* parameters() const { return m_parameters; }

    // "\n<ZVServerAction: ID; PARAMETERS>", or "\n<ZVServerAction: ID>" without parameters.
    NSmartPtr<NString> description() const override;

private:
    ~ZVServerAction() override;

    NSmartPtr<NString> m_actionId;
    NSmartPtr<NDictionary> m_parameters;
};
