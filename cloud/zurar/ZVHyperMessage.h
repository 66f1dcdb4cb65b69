// One message of the tunnel-server conversation: a request or response with a name and further keys,
// carried as a property-list dictionary {"type", "message", ...}.
#pragma once

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class ZVHyperMessage final : public NObject {
    N_CLASS_NAME(ZVHyperMessage)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<ZVHyperMessage> request(const NString* name, const NDictionary* payload);
    static NSmartPtr<ZVHyperMessage> response(const NString* name, const NDictionary* payload);
    // Null unless the dictionary holds "type" and "message" as strings. The payload is the whole
    // dictionary, so that writing a received message again gives the same dictionary.
    static NSmartPtr<ZVHyperMessage> messageWithDictionary(const NDictionary* dictionary);

    // "type" and "message" first, then every payload key: a payload "type" or "message" wins.
    NSmartPtr<NMutableDictionary> dictionary() const;
    NSmartPtr<NString> description() const override;

    bool isRequest() const { return m_isRequest; }
    NString* name() const { return m_name.get(); }
    NDictionary* payload() const { return m_payload.get(); }

    ZVHyperMessage(bool isRequest, const NString* name, const NDictionary* payload);

protected:
    ~ZVHyperMessage() override = default;

private:
    bool m_isRequest;
    NSmartPtr<NString> m_name;
    NSmartPtr<NDictionary> m_payload;
};
