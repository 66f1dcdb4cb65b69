#include "app/shell/ZVRedactedURL.h"

#include "CvShared/core/NLogger.h"

std::string ZVRedactedURLText(const std::string& url)
{
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return url;
    std::string rest = url.substr(schemeEnd + 3);
    std::string fragment;
    if (const size_t hash = rest.find('#'); hash != std::string::npos) {
        fragment = "#" + std::string(kNLogRedacted);
        rest.resize(hash);
    }
    std::string query;
    if (const size_t mark = rest.find('?'); mark != std::string::npos) {
        std::string pairs = rest.substr(mark + 1);
        rest.resize(mark);
        query = "?";
        size_t start = 0;
        while (start <= pairs.size()) {
            size_t end = pairs.find('&', start);
            if (end == std::string::npos)
                end = pairs.size();
            const std::string pair = pairs.substr(start, end - start);
            const size_t equals = pair.find('=');
            const std::string key = pair.substr(0, equals);
            if (query.size() > 1)
                query += "&";
            if (equals == std::string::npos || key == "type" || key == "host" || key == "port")
                query += pair;
            else
                query += key + "=" + kNLogRedacted;
            start = end + 1;
        }
    }
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    const std::string path = slash != std::string::npos ? rest.substr(slash) : std::string();
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        const bool hasPassword = authority.substr(0, at).find(':') != std::string::npos;
        authority = std::string(kNLogRedacted) + (hasPassword ? std::string(":") + kNLogRedacted : "") + "@"
            + authority.substr(at + 1);
    }
    return url.substr(0, schemeEnd + 3) + authority + path + query + fragment;
}

NSmartPtr<NString> ZVRedactedURL(const NString* url)
{
    if (url == nullptr)
        return nullptr;
    return NString::stringWithStdString(ZVRedactedURLText(url->stdString()));
}
