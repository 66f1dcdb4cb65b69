// One notification-area icon that a remote application shows; the session keeps one record per
// icon (keyed by its id) and hands it to the application, which shows it locally.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class ZVNotifyIcon final : public NObject {
    N_CLASS_NAME(ZVNotifyIcon)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<ZVNotifyIcon> create(uint32_t iconId, uint32_t ownerId);

    uint32_t iconId() const { return m_iconId; }
    uint32_t ownerId() const { return m_ownerId; }
    // Set by the session after creation and replaced when the remote updates the icon.
    NSmartPtr<NObject> image() const { return m_image; }
    void setImage(NObject* image) { m_image = image; }

private:
    ZVNotifyIcon(uint32_t iconId, uint32_t ownerId)
        : m_iconId(iconId)
        , m_ownerId(ownerId)
    {
    }
    ~ZVNotifyIcon() override = default;

    uint32_t m_iconId;
    uint32_t m_ownerId;
    NSmartPtr<NObject> m_image;
};
