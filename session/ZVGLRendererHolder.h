// The renderers that draw a session, as the channel clients reach them: each renderer shows one in-viewer alert
// and reports its answer; the holder lists the renderers of the moment and tells when the list changes. The
// viewer registers its own holder in the class registry; the headless one below keeps a plain list.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/ZVListenerList.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"

class ZVGLRenderer : public NObject {
    N_CLASS_NAME(ZVGLRenderer)
public:
    N_QUERY_INTERFACE(NObject)
    // The answers of the alert overlay.
    static constexpr int32_t kAlertYes = 0;
    static constexpr int32_t kAlertFaded = -2;
    static constexpr int32_t kAlertOther = -3;

    // On the main thread: seconds > 0 shows the alert for that time, < 0 until it is answered, 0 hides it. The
    // style's "yesButtonTitle" is the button title.
    virtual void showAlert(NString* text, NString* buttonTitle, NDictionary* style, double seconds) = 0;

    ZVListenerList<ZVGLRenderer*, int32_t> alertAnswered;
};

class ZVGLRendererHolder : public NObject {
    N_CLASS_NAME(ZVGLRendererHolder)
public:
    N_QUERY_INTERFACE(NObject)

    // The holder registered in the class registry; null when none is.
    static NSmartPtr<ZVGLRendererHolder> create();

    // A snapshot of the renderers that draw the session now.
    virtual NSmartPtr<NArray> renderers() = 0;
    virtual void addRenderer(ZVGLRenderer* renderer) = 0;
    virtual void removeRenderer(ZVGLRenderer* renderer) = 0;

    // Fired after the list changed, without the holder's lock.
    ZVListenerList<ZVGLRendererHolder*> changed;
};

class ZVGLRendererHolderHeadless final : public ZVGLRendererHolder {
    N_CLASS_NAME(ZVGLRendererHolderHeadless)
public:
    N_QUERY_INTERFACE(ZVGLRendererHolder)

    NSmartPtr<NArray> renderers() override;
    void addRenderer(ZVGLRenderer* renderer) override;
    void removeRenderer(ZVGLRenderer* renderer) override;

private:
    NRecursiveMutex m_mutex;
    std::vector<NSmartPtr<ZVGLRenderer>> m_renderers;
};
