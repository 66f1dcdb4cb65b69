// One part of a "multipart/form-data" body, with the parser that splits a received body into parts
// and the builder that joins parts into a body under a freshly chosen boundary.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NMIMENode : public NObject {
    N_CLASS_NAME(NMIMENode)
public:
    N_QUERY_INTERFACE(NObject)

    NMIMENode();

    static NSmartPtr<NMIMENode> node();
    // A text field: UTF-8 data, content type "text/plain; charset=utf-8".
    static NSmartPtr<NMIMENode> textPart(const NString* name, const NString* value);

    NSmartPtr<NMutableDictionary> headers() const { return m_headers; }
    void setHeader(const NString* value, const NString* name);
    NSmartPtr<NData> data() const { return m_data; }
    // Also takes name and filename from the "content-disposition" header.
    void setData(const NData* data);
    NSmartPtr<NString> contentType() const;
    void setContentType(const NString* value);
    NSmartPtr<NString> name() const { return m_name; }
    void setName(const NString* name) { m_name = const_cast<NString*>(name); }
    NSmartPtr<NString> filename() const { return m_filename; }
    void setFilename(const NString* filename) { m_filename = const_cast<NString*>(filename); }
    // One parameter of the "content-disposition" header, its quotes taken off; null when absent.
    NSmartPtr<NString> dispositionParameter(const NString* key) const;

    // The parts of a multipart body, or null when the body is not well formed for the boundary.
    static NSmartPtr<NMutableArray> partsFromBody(const NData* body, const NString* boundary);
    // The body of the parts and, through boundary, the eight letters that delimit them.
    static NSmartPtr<NMutableData> bodyFromParts(const NArray* parts, NSmartPtr<NString>& boundary);

private:
    // Reads "name: value" lines up to the empty line; false when the block ends early or a line has no ":".
    bool readHeaderBlock(const NString* block);

    NSmartPtr<NMutableDictionary> m_headers;
    NSmartPtr<NData> m_data;
    NSmartPtr<NString> m_name;
    NSmartPtr<NString> m_filename;
};
