#include "http/NHTTPStaticRouter.h"

#include <string>

#include "CvShared/core/NData.h"

NHTTPStaticRouter::NHTTPStaticRouter(const NString* prefix, const NString* rootFolder)
    : m_prefix(const_cast<NString*>(prefix))
    , m_rootFolder(const_cast<NString*>(rootFolder))
    , m_mimeTypes(NMutableDictionary::dictionary())
{
    m_mimeTypes->setObject(NSTR("application/javascript"), NSTR("js"));
    m_mimeTypes->setObject(NSTR("application/json"), NSTR("json"));
    m_mimeTypes->setObject(NSTR("text/html"), NSTR("html"));
    m_mimeTypes->setObject(NSTR("text/plain"), NSTR("txt"));
}

NSmartPtr<NHTTPResponse> NHTTPStaticRouter::responseForPath(const NString* path) const
{
    if (path == nullptr || m_prefix == nullptr || !path->hasPrefix(m_prefix))
        return nullptr;
    const std::string rest = path->stdString().substr(m_prefix->stdString().size());
    // Any ".." component, and any byte that the file system reads specially, is a missing file: the
    // answer must never come from outside the folder.
    bool inside = rest.find('\0') == std::string::npos && rest.find('\\') == std::string::npos;
    size_t start = 0;
    while (inside && start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        if (rest.compare(start, end - start, "..") == 0)
            inside = false;
        start = end + 1;
    }
    NSmartPtr<NData> contents;
    NSmartPtr<NString> file;
    if (inside && m_rootFolder != nullptr) {
        file = m_rootFolder->stringByAppendingPathComponent(NString::stringWithStdString(rest));
        contents = NData::dataWithContentsOfFile(file);
    }
    if (contents == nullptr)
        return NHTTPResponse::responseWithStatusAndText(NSTR("not found"), 404);
    NSmartPtr<NString> extension = file->pathExtension();
    NSmartPtr<NString> type
        = extension != nullptr ? m_mimeTypes->stringObjectForKey(extension) : NSmartPtr<NString>();
    return NHTTPResponse::responseWithData(
        contents, type != nullptr ? type.get() : NSTR("application/octet-stream"), 200);
}

bool NHTTPStaticRouter::handle(NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPRequest* request)
{
    NSmartPtr<NURL> url = request != nullptr ? request->url() : nullptr;
    NSmartPtr<NHTTPResponse> response = responseForPath(url != nullptr ? url->path().get() : nullptr);
    if (response == nullptr)
        return false;
    server->writeResponse(connection, response, false);
    return true;
}
