#include "session/ZVNotifyIcon.h"

NSmartPtr<ZVNotifyIcon> ZVNotifyIcon::create(uint32_t iconId, uint32_t ownerId)
{
    return NSmartPtr<ZVNotifyIcon>(new ZVNotifyIcon(iconId, ownerId));
}
