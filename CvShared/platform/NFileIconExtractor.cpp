#include "CvShared/platform/NFileIconExtractor.h"

#include "CvShared/core/NData.h"

void NFileIconExtractor::setIconSize(double width, double height)
{
    NRecursiveLock lock(m_mutex);
    m_iconWidth = width;
    m_iconHeight = height;
}

double NFileIconExtractor::iconWidth() const
{
    NRecursiveLock lock(m_mutex);
    return m_iconWidth;
}

double NFileIconExtractor::iconHeight() const
{
    NRecursiveLock lock(m_mutex);
    return m_iconHeight;
}

NSmartPtr<NData> NFileIconExtractor::iconDataForFileWithId(const NString* path, bool* known, uint32_t* id)
{
    NSmartPtr<NData> data = iconDataForFile(path);
    if (!data)
        return nullptr;
    std::string bytes(reinterpret_cast<const char*>(data->bytes()), data->length());
    NRecursiveLock lock(m_mutex);
    auto [entry, added] = m_knownIcons.try_emplace(std::move(bytes), m_nextIconId);
    if (added)
        ++m_nextIconId;
    if (known != nullptr)
        *known = !added;
    if (id != nullptr)
        *id = entry->second;
    return data;
}
