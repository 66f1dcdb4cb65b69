// The renderer a session's connection draws into, from the class registry: it keeps the viewer's
// renderers behind it, one for the whole desktop or one per layer, hands each layer to its renderer and
// tells its listeners when renderers come and go and when layers arrive.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/ZVListenerList.h"
#include "CvShared/threads/NSync.h"
#include "session/MZVPRenderer.h"
#include "session/ZVGLRendererHolder.h"
#include "viewer/ZVGLViewRenderer.h"

class ZVGLViewRendererHolder final : public ZVGLRendererHolder, public MZVPRenderer {
    N_CLASS_NAME(ZVGLViewRendererHolder)
public:
    N_QUERY_INTERFACE(ZVGLRendererHolder, MZVPRenderer)

    // A holder as the registry makes it.
    static NSmartPtr<ZVGLViewRendererHolder> create();

    bool isDesktopRenderer() override;
    void setDesktopRenderer(bool on) override;
    int32_t contextStatus() override;
    NSmartPtr<NObject> context() override;
    void addLayer(NObject* layer) override;
    void removeLayer(NObject* layer) override;
    void removeAllLayers() override;
    NSmartPtr<NArray> layers() override;
    NIntRect desktopRect() const override;
    void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) override;
    void setDisplayArrangement(bool) override { }
    void refresh() override;

    // ZVGLRendererHolder: the renderers in creation order (element 0 is the main one).
    NSmartPtr<NArray> renderers() override;
    void addRenderer(ZVGLRenderer* renderer) override;
    void removeRenderer(ZVGLRenderer* renderer) override;

    // Fired after the operation that caused them, with the holder's lock released, in order.
    ZVListenerList<MZVPRenderer*> rendererAddedListeners;
    ZVListenerList<> layerAddedListeners;
    ZVListenerList<MZVPRenderer*> rendererRemovedListeners;

private:
    ~ZVGLViewRendererHolder() override = default;

    enum class Notice { Added, Layer, Removed };
    // Takes the lock; the outermost scope fires what the operation queued once the lock is released.
    class Scope {
    public:
        explicit Scope(const ZVGLViewRendererHolder* holder);
        ~Scope();

    private:
        ZVGLViewRendererHolder* m_holder;
    };

    ZVGLViewRenderer* currentRenderer(bool create);
    ZVGLViewRenderer* createRenderer();
    ZVGLViewRenderer* rendererOf(NObject* layer);
    void dropRenderer(size_t index);
    void redistribute();
    void queue(Notice notice, ZVGLRenderer* renderer);

    mutable NRecursiveMutex m_mutex;
    mutable int m_depth = 0;
    std::vector<NSmartPtr<ZVGLRenderer>> m_renderers;
    std::vector<NSmartPtr<NObject>> m_layers;
    NIntRect m_desktopRect {};
    bool m_desktopRenderer = true;
    std::vector<std::pair<Notice, NSmartPtr<ZVGLRenderer>>> m_pending;
};
