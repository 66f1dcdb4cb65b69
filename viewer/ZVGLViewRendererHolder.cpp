/*
 * Spreads a session's layers over renderers: in desktop mode the front renderer takes them all,
 * otherwise a new layer goes to the first empty renderer, and one is made when none is empty.
 * Public methods that touch the lists or flags open a Scope, which holds the recursive lock; the
 * private helpers take no lock and rely on that Scope. Notices gather in m_pending, and the
 * outermost Scope fires them after unlocking. The registrars at the top offer the class to the
 * factory, from which create() gets it.
 */
#include "viewer/ZVGLViewRendererHolder.h"

#include <algorithm>

#include "CvShared/core/NClassFactory.h"
#include "session/ZVPLayer.h"

namespace {

NObject* makeHolder()
{
    return new ZVGLViewRendererHolder;
}

// Ahead of the session library's headless stand-in.
constexpr int32_t kPriority = 1;
const NClassRegistrar gAsRenderer(
    ZVGLViewRendererHolder::kClassName, MZVPRenderer::kClassName, makeHolder, kPriority);
// A second entry with the same maker, so that a lookup by the ZVGLRendererHolder interface finds
// this class too.
const NClassRegistrar gAsHolder(
    "ZVGLViewRendererHolder.channels", ZVGLRendererHolder::kClassName, makeHolder, kPriority);

MZVPRenderer* asRenderer(ZVGLRenderer* renderer)
{
    return queryInterfaceAs<MZVPRenderer>(renderer);
}

// Compares addresses, not contents; a renderer without the MZVPRenderer interface holds no layer.
bool hasLayer(ZVGLRenderer* renderer, NObject* layer)
{
    MZVPRenderer* r = asRenderer(renderer);
    NSmartPtr<NArray> list = r != nullptr ? r->layers() : nullptr;
    for (uint64_t i = 0; list != nullptr && i < list->count(); ++i) {
        if (list->rawObjectAtIndex(i) == layer)
            return true;
    }
    return false;
}

// A missing layer list counts as empty, so a renderer without one can be picked for the next
// layer.
bool isEmpty(ZVGLRenderer* renderer)
{
    MZVPRenderer* r = asRenderer(renderer);
    NSmartPtr<NArray> list = r != nullptr ? r->layers() : nullptr;
    return list == nullptr || list->count() == 0;
}

} // namespace

NSmartPtr<ZVGLViewRendererHolder> ZVGLViewRendererHolder::create()
{
    return NClassFactory::shared()
        ->createInstance(kNClassFactoryById, ZVGLViewRendererHolder::kClassName)
        .as<ZVGLViewRendererHolder>();
}

// The const_cast lets const methods such as desktopRect() take the lock as well. The depth is
// guarded by the lock, so it changes only after lock() and before unlock().
ZVGLViewRendererHolder::Scope::Scope(const ZVGLViewRendererHolder* holder)
    : m_holder(const_cast<ZVGLViewRendererHolder*>(holder))
{
    m_holder->m_mutex.lock();
    ++m_holder->m_depth;
}

ZVGLViewRendererHolder::Scope::~Scope()
{
    // Holds its own references, so a renderer already dropped from the list lives until its
    // listeners have run.
    std::vector<std::pair<Notice, NSmartPtr<ZVGLRenderer>>> fire;
    // Inner scopes leave their notices queued. removeAllLayers() with three layers goes from depth
    // 1 to 2 and back three times, and everything fires when its own scope ends.
    if (--m_holder->m_depth == 0)
        fire.swap(m_holder->m_pending);
    m_holder->m_mutex.unlock();
    // A listener may wait for a thread that waits for this holder: never call it under the lock.
    bool changed = false;
    // The depth is 0 and the lock is free here, so a listener may call back into the holder. Such
    // a call is an outermost operation itself and fires its own notices before the rest of this
    // list.
    for (auto& [notice, renderer] : fire) {
        switch (notice) {
        case Notice::Added:
            m_holder->rendererAddedListeners.fire(asRenderer(renderer));
            changed = true;
            break;
        case Notice::Layer:
            m_holder->layerAddedListeners.fire();
            break;
        case Notice::Removed:
            m_holder->rendererRemovedListeners.fire(asRenderer(renderer));
            changed = true;
            break;
        }
    }
    // Once per batch, however many renderers came or went; layer notices alone do not cause it.
    if (changed)
        m_holder->changed.fire(m_holder);
}

void ZVGLViewRendererHolder::queue(Notice notice, ZVGLRenderer* renderer)
{
    m_pending.emplace_back(notice, renderer);
}

bool ZVGLViewRendererHolder::isDesktopRenderer()
{
    Scope scope(this);
    return m_desktopRenderer;
}

// Changes the rule for later operations; layers already handed out stay with their renderers.
void ZVGLViewRendererHolder::setDesktopRenderer(bool on)
{
    Scope scope(this);
    m_desktopRenderer = on;
}

// The list keeps the reference that makes the returned raw pointer valid, so callers use it within
// their Scope.
ZVGLViewRenderer* ZVGLViewRendererHolder::createRenderer()
{
    NSmartPtr<ZVGLViewRenderer> renderer = nMake<ZVGLViewRenderer>();
    m_renderers.emplace_back(renderer.get());
    queue(Notice::Added, renderer);
    return renderer;
}

// With renderers holding 1, 0 and 0 layers, the per-layer mode picks the second. The create flag
// matters only when the search finds nothing.
ZVGLViewRenderer* ZVGLViewRendererHolder::currentRenderer(bool create)
{
    ZVGLRenderer* found = nullptr;
    if (m_desktopRenderer) {
        if (!m_renderers.empty())
            found = m_renderers.front();
    } else {
        for (auto& renderer : m_renderers) {
            if (isEmpty(renderer)) {
                found = renderer;
                break;
            }
        }
    }
    if (found != nullptr)
        return queryInterfaceAs<ZVGLViewRenderer>(found);
    return create ? createRenderer() : nullptr;
}

ZVGLViewRenderer* ZVGLViewRendererHolder::rendererOf(NObject* layer)
{
    for (auto& renderer : m_renderers) {
        if (hasLayer(renderer, layer))
            return queryInterfaceAs<ZVGLViewRenderer>(renderer.get());
    }
    return nullptr;
}

// Asking for the status can add a renderer, and so fire the added listeners; context() below just
// looks.
int32_t ZVGLViewRendererHolder::contextStatus()
{
    Scope scope(this);
    return currentRenderer(true) != nullptr ? 0 : -1;
}

NSmartPtr<NObject> ZVGLViewRendererHolder::context()
{
    Scope scope(this);
    ZVGLViewRenderer* renderer = currentRenderer(false);
    return renderer != nullptr ? renderer->context() : nullptr;
}

void ZVGLViewRendererHolder::addLayer(NObject* layer)
{
    if (layer == nullptr)
        return;
    Scope scope(this);
    m_layers.emplace_back(layer);
    if (ZVGLViewRenderer* renderer = currentRenderer(true))
        renderer->addLayer(layer);
    // Needs both steps above: redistribute() returns early without layers, and rendererOf() finds
    // the layer by asking the renderers.
    redistribute();
    // As one desktop only the first layer is announced.
    if (!m_desktopRenderer || m_layers.size() == 1)
        queue(Notice::Layer, nullptr);
}

// The index must be valid. The local reference keeps the renderer alive between the erase and the
// queued notice.
void ZVGLViewRendererHolder::dropRenderer(size_t index)
{
    NSmartPtr<ZVGLRenderer> renderer = m_renderers[index];
    m_renderers.erase(m_renderers.begin() + std::ptrdiff_t(index));
    queue(Notice::Removed, renderer);
}

void ZVGLViewRendererHolder::removeLayer(NObject* layer)
{
    Scope scope(this);
    if (m_renderers.empty() || m_layers.empty())
        return;
    if (m_desktopRenderer) {
        if (MZVPRenderer* main = asRenderer(m_renderers.front()))
            main->removeLayer(layer);
        // Removing any layer in desktop mode brings the list back to the main renderer. Each erase
        // shifts the rest down, so index 1 is dropped until one is left.
        while (m_renderers.size() > 1) {
            if (MZVPRenderer* other = asRenderer(m_renderers[1]))
                other->removeAllLayers();
            dropRenderer(1);
        }
    } else if (ZVGLViewRenderer* renderer = rendererOf(layer)) {
        renderer->removeLayer(layer);
        // The last renderer stays even when empty, ready for the next layer.
        if (isEmpty(renderer) && m_renderers.size() > 1) {
            auto found = std::find(m_renderers.begin(), m_renderers.end(), renderer);
            dropRenderer(size_t(found - m_renderers.begin()));
        }
    }
    // Erases every entry of this layer, so one that was added twice is gone after a single call.
    std::erase_if(m_layers, [layer](const NSmartPtr<NObject>& held) { return held.get() == layer; });
}

void ZVGLViewRendererHolder::removeAllLayers()
{
    Scope scope(this);
    // removeLayer() erases from m_layers, which would break a loop over that list; the copy also
    // keeps the layers alive meanwhile.
    std::vector<NSmartPtr<NObject>> snapshot = m_layers;
    for (auto& layer : snapshot)
        removeLayer(layer);
}

NSmartPtr<NArray> ZVGLViewRendererHolder::layers()
{
    Scope scope(this);
    auto list = NMutableArray::array();
    for (auto& layer : m_layers)
        list->addObject(layer.get());
    return list;
}

NIntRect ZVGLViewRendererHolder::desktopRect() const
{
    Scope scope(this);
    return m_desktopRect;
}

void ZVGLViewRendererHolder::setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height)
{
    Scope scope(this);
    m_desktopRect = { x, y, width, height };
    redistribute();
}

// In desktop mode the main renderer gets the whole rectangle. Otherwise m_desktopRect is not used:
// each renderer gets the frame of its own layer, and layers that are no ZVPLayer or have no
// renderer are skipped.
void ZVGLViewRendererHolder::redistribute()
{
    if (m_renderers.empty() || m_layers.empty())
        return;
    if (m_desktopRenderer) {
        if (MZVPRenderer* main = asRenderer(m_renderers.front()))
            main->setDesktopRect(m_desktopRect.x, m_desktopRect.y, m_desktopRect.width, m_desktopRect.height);
        return;
    }
    for (auto& layer : m_layers) {
        auto* zvpLayer = queryInterfaceAs<ZVPLayer>(layer.get());
        ZVGLViewRenderer* renderer = rendererOf(layer);
        if (zvpLayer == nullptr || renderer == nullptr)
            continue;
        NIntRect frame = zvpLayer->frame();
        renderer->setDesktopRect(frame.x, frame.y, frame.width, frame.height);
    }
}

void ZVGLViewRendererHolder::refresh()
{
    Scope scope(this);
    for (auto& renderer : m_renderers) {
        if (MZVPRenderer* r = asRenderer(renderer))
            r->refresh();
    }
}

NSmartPtr<NArray> ZVGLViewRendererHolder::renderers()
{
    Scope scope(this);
    auto list = NMutableArray::array();
    for (auto& renderer : m_renderers)
        list->addObject(renderer.get());
    return list;
}

void ZVGLViewRendererHolder::addRenderer(ZVGLRenderer* renderer)
{
    if (renderer == nullptr)
        return;
    Scope scope(this);
    // Adding a renderer twice changes nothing and sends no notice.
    if (std::find(m_renderers.begin(), m_renderers.end(), renderer) != m_renderers.end())
        return;
    m_renderers.emplace_back(renderer);
    queue(Notice::Added, renderer);
}

// Unlike removeLayer(), this can remove the last renderer. The layers it showed stay in m_layers.
void ZVGLViewRendererHolder::removeRenderer(ZVGLRenderer* renderer)
{
    Scope scope(this);
    auto found = std::find(m_renderers.begin(), m_renderers.end(), renderer);
    if (found != m_renderers.end())
        dropRenderer(size_t(found - m_renderers.begin()));
}
