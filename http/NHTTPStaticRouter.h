// Answers the requests under a path prefix with the files of one folder, for the asynchronous HTTP server.
#pragma once

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "http/NHTTPAsyncServer.h"

class NHTTPStaticRouter final : public NObject {
    N_CLASS_NAME(NHTTPStaticRouter)
public:
    N_QUERY_INTERFACE(NObject)

    NHTTPStaticRouter(const NString* prefix, const NString* rootFolder);

    // True when the path begins with the prefix: the request has then been answered on the connection.
    bool handle(NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPRequest* request);
    // The answer for a path under the prefix, null for any other path.
    NSmartPtr<NHTTPResponse> responseForPath(const NString* path) const;

    NString* prefix() const { return m_prefix; }
    NString* rootFolder() const { return m_rootFolder; }

private:
    NSmartPtr<NString> m_prefix;
    NSmartPtr<NString> m_rootFolder;
    NSmartPtr<NMutableDictionary> m_mimeTypes;
};
