#include "app/mainwindow/ZVQCCompletion.h"

std::vector<std::string> ZVQCCompletion::completions(const NArray* history, const std::string& text)
{
    std::vector<std::string> out;
    const uint64_t count = history != nullptr ? history->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const NString* entry = queryInterfaceAs<NString>(history->objectAtIndex(i));
        if (entry == nullptr)
            continue;
        std::string id = entry->stdString();
        if (text.empty() || (id.size() > text.size() && id.compare(0, text.size(), text) == 0))
            out.push_back(std::move(id));
    }
    return out;
}
