// The desktop's icon of a file as PNG bytes, numbered so that a sender transmits each distinct picture once and
// refers to it by number afterwards. The toolkit layer registers the implementation.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NObject.h"
#include "CvShared/threads/NSync.h"

class NData;
class NString;

class NFileIconExtractor : public NObject {
    N_CLASS_NAME(NFileIconExtractor)
public:
    N_QUERY_INTERFACE(NObject)

    // A new extractor of the registered implementation, or null.
    static NSmartPtr<NFileIconExtractor> create() { return NClassFactory::create<NFileIconExtractor>(); }

    // Pixels of the rendered icon; 0 by 0 renders it at its own size.
    void setIconSize(double width, double height);
    // The icon of the file at the path as PNG bytes, or null when it cannot be made. Any thread.
    virtual NSmartPtr<NData> iconDataForFile(const NString* path) = 0;
    // The same, with its number: the same picture always gets the same number, new pictures the next one
    // from 0. known tells whether the number was given before.
    NSmartPtr<NData> iconDataForFileWithId(const NString* path, bool* known, uint32_t* id);

protected:
    double iconWidth() const;
    double iconHeight() const;

private:
    mutable NRecursiveMutex m_mutex;
    double m_iconWidth = 0;
    double m_iconHeight = 0;
    uint32_t m_nextIconId = 0;
    // PNG bytes -> number.
    std::unordered_map<std::string, uint32_t> m_knownIcons;
};
