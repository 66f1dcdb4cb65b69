#include "app/webapi/ZVControllerServices.h"

#include "CvShared/text/NLocalization.h"

NSmartPtr<NString> ZVControllerServices::hubPageTitle(const NString* path)
{
    static const struct {
        const char* path;
        const char* title;
    } kPages[] = { { "reports/overview", "Overview" }, { "manage/actions", "Actions" }, { "manage/launcher", "Launch" } };
    const std::string text = path != nullptr ? path->stdString() : std::string();
    for (const auto& page : kPages) {
        if (text == page.path)
            return NLocalizedString(page.title, "[Desktop] Hub Page Window - window title");
    }
    return const_cast<NString*>(path);
}
