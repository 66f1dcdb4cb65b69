// The per-view controller of the graphics engine. This half carries property changes between threads:
// callers queue (object, key, value) changes and animations, the main run loop commits them, and the
// render side applies them once per frame with their easing curves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "ngl/NGLAnimationCurve.h"
#include "ngl/NGLObject.h"
#include "ngl/NGLStateManager.h"
#include "ngl/NGLStateTransactionEntry.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NColor.h"

class NFont;
class NGLContext;
class NGLEvent;
class NGLHiLevelEvent;
class NGLMouseEvent;
class NGLMultiTouchEvent;
class NGLNotifierRenderer;
class NGLTabletEvent;
class NGLRenderersHolder;
class NGLSceneObject;
class NGLShaderRepo;
class NGLStateManager;
class NGLVertexRepo;

class NGLRenderManager : public NObject {
    N_CLASS_NAME(NGLRenderManager)
public:
    N_QUERY_INTERFACE(NObject)

    // The animation clock: seconds, NDate's by default.
    using Clock = std::function<double()>;

    // A manager without a drawing surface: transactions, stepping and the root list only.
    static NSmartPtr<NGLRenderManager> create();
    // A manager for a drawing surface: its state manager, the effects of the creators of its renderer
    // type, the standard meshes and the notifier renderer.
    static NSmartPtr<NGLRenderManager> create(NGLContext* context);
    ~NGLRenderManager() override;

    // Lets every visible render tree and then the notifier renderer update for the frame delta; the
    // scene stays dirty while any of them reports a change.
    virtual void update();
    // One display frame: answers whether it drew.
    virtual bool frame();
    // True when frame() would find nothing to step or draw; it then marks the manager idle as that frame would, so
    // a host may skip the frame (and making its context current) on a still screen.
    bool frameWouldBeIdle();
    virtual void shutdown();

    // A host that stops its frames on a still scene is started again by the handler: the manager calls it, from any
    // thread, after something arrived that the next frame must draw. The handler takes none of the engine's locks;
    // null removes it, and shutdown does.
    void setWakeHandler(std::function<void()> handler);
    void wake();
    // The wake for sources of change outside the manager (a framebuffer's damage); safe to call after the manager
    // is gone.
    std::function<void()> waker();

    // Tests and tools drive animations with a clock of their own; null restores NDate's.
    void setClock(Clock clock);
    double currentTime();

    NRecursiveMutex& mutex() { return m_mutex; }
    bool isShutDown();
    void setNeedsRender();
    bool needsRender();
    void setContinuousRendering(bool on);
    bool continuousRendering();
    void setTraceTransactions(bool on);
    NGLRenderersHolder* rootHolder() const { return m_rootHolder.get(); }
    NGLStateManager* stateManager() const { return m_stateManager.get(); }
    NGLShaderRepo* shaderRepository() const { return m_shaderRepository.get(); }
    NGLVertexRepo* vertexRepository() const { return m_vertexRepository.get(); }
    NGLNotifierRenderer* notifierRenderer() const { return m_notifierRenderer.get(); }
    // When set, tree edits and reads work on the stored lists at once; nothing in the system sets it.
    bool directEdits() const { return m_directEdits; }

    // The surface's scales; the root render trees pass a change down their scenes.
    float contentScale();
    float imageScale();
    float textScale();
    void setContentScale(float scale);
    void setImageScale(float scale);
    void setTextScale(float scale);

    // The notifier renderer's stored scales.
    float renderContentScale();
    float renderImageScale();
    float renderTextScale();

    // The frame clock: the delta handed to the trees and the last frames-per-second value.
    float frameDelta();
    float fps();
    bool showsFPS();
    void setShowsFPS(bool shown);
    bool isRenderingEnabled();
    void setRenderingEnabled(bool enabled);

    // Routes an input event to the scene, the captures and the gesture owners; main thread.
    void dispatchEvent(NGLEvent* event);
    // The object that receives every mouse event while set (a pressed button, for example).
    void setHoveredObject(NGLSceneObject* object);
    NSmartPtr<NGLSceneObject> mouseCapture();
    NSmartPtr<NGLSceneObject> mouseOver();
    NSmartPtr<NGLSceneObject> touchCapture();
    NSmartPtr<NGLSceneObject> gestureOwner(const char* eventClassName);

    // Fired by the root holder when it receives its property 1.
    NSelectorList<> m_rootCallbacks;
    // Fired by the root holder with a render-side event that no tree handled.
    NSelectorList<NObject*> m_unhandledEventCallbacks;
    NSelectorList<> m_mouseCaptureReleasedCallbacks;
    // (old, new) whenever the object under the pointer changes.
    NSelectorList<NGLSceneObject*, NGLSceneObject*> m_mouseOverChangedCallbacks;

    // Colour-picking identifiers: 1 to 16777214, handed out from the top of the free ranges.
    struct PickingRange {
        uint64_t first;
        uint64_t length;
    };
    static constexpr uint64_t kLastPickingId = 16777214;
    void allocatePickingIds(NGLObject* object, uint32_t count, std::vector<uint32_t>& out);
    void releasePickingIds(const std::vector<uint32_t>& ids);
    std::vector<PickingRange> freePickingIds();
    static uint32_t pickingIdForColor(uint8_t red, uint8_t green, uint8_t blue);
    NGLObject* objectForPickedPixel(uint8_t red, uint8_t green, uint8_t blue, uint32_t* identifier);
    static std::array<float, 4> colorForPickingId(uint32_t identifier);

    // Text measured through the shared 1 x 1 platform bitmap, or the caller's canvas.
    NSize measureText(NString* text, NFont* font, NBitmap* canvas = nullptr);
    NSize measureTextInSize(NString* text, NFont* font, int32_t lineBreakMode, double maxWidth, double maxHeight,
        NBitmap* canvas = nullptr);
    NRect textBounds(NString* text, NFont* font, NBitmap* canvas = nullptr);
    void glyphWidths(NString* text, NFont* font, std::vector<double>& widths, NBitmap* canvas = nullptr);
    static NSmartPtr<NFont> scaledFont(NFont* font, float contentScale, float textScale);
    static bool isSameScaledFont(NFont* a, NFont* b, float contentScale, float textScale);

    // Requests, from any thread.
    void requestPropertyChange(NGLObject* object, NObject* value, uint32_t key);
    void requestAnimatedPropertyChange(NGLObject* object, NObject* fromValue, NObject* toValue, uint32_t key,
        bool fromCurrent, bool replaceRunning, float duration, float delay);
    void requestAnimatedPropertyChange(NGLObject* object, NObject* fromValue, NObject* toValue, uint32_t key,
        bool fromCurrent, bool replaceRunning, const NGLAnimationCurve& curve, float duration, float delay);
    // Render side: starts the animation at once, or retargets the object's running animation of the key.
    void animateProperty(NGLObject* object, NObject* fromValue, NObject* toValue, uint32_t key, bool fromCurrent,
        const NGLAnimationCurve& curve, float duration, float delay);
    void setPropertyNow(NGLObject* object, NObject* value, uint32_t key);
    // The last reference to the object is dropped on the render side, at the next step.
    void scheduleRelease(NObject* object);

    // Commit and step.
    void flushMainThreadTransactions();
    void commitMainTransactions();
    void stepTransactions();
    bool isFlushScheduled();
    void setRunning(bool running);
    bool isRunning();
    void beginDeferringThreadRequests(bool suspendLayout);
    void endDeferringThreadRequests(bool resumeLayout);
    bool isDeferringThreadRequests();

    // Reads through pending transactions: the newest active value queued for the object and key, else
    // the object's own getter; null when the value is no T.
    template <class T = NObject> NSmartPtr<T> currentValue(NGLObject* object, uint32_t key)
    {
        NSmartPtr<NObject> value = readThroughPending(object, key);
        return NSmartPtr<T>(queryInterfaceAs<T>(value.get()));
    }
    NSmartPtr<NNumber> currentNumberValue(NGLObject* o, uint32_t k) { return currentValue<NNumber>(o, k); }
    NSmartPtr<NArray> currentArrayValue(NGLObject* o, uint32_t k) { return currentValue<NArray>(o, k); }
    NSmartPtr<NMutableArray> currentMutableArrayValue(NGLObject* o, uint32_t k)
    {
        return currentValue<NMutableArray>(o, k);
    }
    NSmartPtr<NGLNPointValue> currentNPointValue(NGLObject* o, uint32_t k)
    {
        return currentValue<NGLNPointValue>(o, k);
    }
    NSmartPtr<NGLNIntPointValue> currentNIntPointValue(NGLObject* o, uint32_t k)
    {
        return currentValue<NGLNIntPointValue>(o, k);
    }
    NSmartPtr<NGLNIntRectValue> currentNIntRectValue(NGLObject* o, uint32_t k)
    {
        return currentValue<NGLNIntRectValue>(o, k);
    }
    NSmartPtr<NGLNIntSizeValue> currentNIntSizeValue(NGLObject* o, uint32_t k)
    {
        return currentValue<NGLNIntSizeValue>(o, k);
    }
    NSmartPtr<NGLRectValue> currentRectValue(NGLObject* o, uint32_t k) { return currentValue<NGLRectValue>(o, k); }
    NSmartPtr<NGLTransformValue> currentTransformValue(NGLObject* o, uint32_t k)
    {
        return currentValue<NGLTransformValue>(o, k);
    }
    NSmartPtr<NColor> currentColorValue(NGLObject* o, uint32_t k) { return currentValue<NColor>(o, k); }
    NSmartPtr<NString> currentStringValue(NGLObject* o, uint32_t k) { return currentValue<NString>(o, k); }
    NSmartPtr<NBitmap> currentBitmapValue(NGLObject* o, uint32_t k) { return currentValue<NBitmap>(o, k); }

    // The newest active value queued for the object and key; false, and the value untouched, when none is.
    // Callers that then read the stored field hold the mutex around both, as a read through pending does.
    bool pendingValue(NGLObject* object, uint32_t key, NSmartPtr<NObject>& value);

    // Queries and stop operations; a null object matches the entries without a target.
    bool hasPendingAnimation(NGLObject* object, uint32_t key);
    void markAnimations(NGLObject* object, uint32_t key, uint32_t state);
    void finishAnimationsNow(NGLObject* object, uint32_t key, uint32_t state);
    void cancelTransactions(NGLObject* object, uint32_t key);

    // The root list of render trees (property 3 of the root holder), edited through transactions.
    void addRenderTree(NGLObject* tree);
    void removeRenderTree(NGLObject* tree);
    void removeAllRenderTrees();
    NSmartPtr<NArray> renderTrees();

    // Child lists (property 1 of a scene object) edited through transactions.
    void addChild(NGLSceneObject* parent, NGLSceneObject* child);
    void addChildren(NGLSceneObject* parent, NArray* children);
    void removeChild(NGLSceneObject* parent, NGLSceneObject* child);
    void removeAllChildren(NGLSceneObject* parent);
    // The newest pending wholesale replacement, else the pending or stored child list.
    NSmartPtr<NArray> currentChildren(NGLSceneObject* parent);
    // The parent as the pending child lists will make it.
    NSmartPtr<NGLSceneObject> currentParent(NGLSceneObject* object);
    // Marks the object for the layout pass that the next flush runs.
    void setNeedsLayout(NGLSceneObject* object);

private:
    // One table: a slot of entries per key in arrival order (not owning) and the arrival list (owning).
    struct Table {
        std::array<std::vector<NGLStateTransactionEntry*>, kNGLPropertyKeyCount> slots;
        std::vector<NSmartPtr<NGLStateTransactionEntry>> arrivals;
        // Slots holding entries taken out of them, to be swept.
        std::array<bool, kNGLPropertyKeyCount> slotHasDetached {};
        bool hasDetached = false;
    };

    NGLRenderManager();

    bool acceptsKey(uint32_t key, const char* operation);
    void enqueue(NSmartPtr<NGLStateTransactionEntry> entry);
    void append(Table& table, NGLStateTransactionEntry* entry);
    void scheduleFlush();
    void detach(Table& table, NGLStateTransactionEntry* entry);
    void sweep(Table& table);
    // The tables a lookup walks, newest first: requested (deferral mode only), main, working.
    template <class Visit> void forEachSearchedTable(Visit visit);
    NSmartPtr<NObject> readThroughPending(NGLObject* object, uint32_t key);
    // The active queued value, without falling back to the object's getter.
    NGLStateTransactionEntry* pendingEntry(NGLObject* object, uint32_t key);
    void resolveRunning(NGLObject* object, uint32_t key, uint32_t state, bool now);
    void editRenderTrees(const std::function<void(NMutableArray*)>& edit);
    void editChildren(NGLSceneObject* parent, const std::function<void(NMutableArray*)>& edit);
    void layoutPass();
    void forgetAllAnimations();

    // Routing.
    void routeTouches(NGLMultiTouchEvent* event);
    void walkTouch(NGLSceneObject* object, NGLMultiTouchEvent* event, uint64_t index, bool& proceed,
        std::vector<NSmartPtr<NGLSceneObject>>& targets);
    void runRecognizers(NGLSceneObject* object, NGLEvent* event);
    template <class HitTest, class Handle>
    void routePointer(NGLEvent* event, const NPoint& at, bool hovers, HitTest hitTest, Handle handle);
    void routeHiLevel(NGLHiLevelEvent* event);
    // Walks the current trees from the top: children first, an object's handler after them.
    template <class Accept, class Handle> void walkScene(Accept accept, Handle handle, bool& proceed);
    template <class Accept, class Handle>
    void walkObject(NGLSceneObject* object, Accept& accept, Handle& handle, bool& proceed);
    void sendHover(NGLSceneObject* object, uint32_t kind, const NPoint& at);
    // The object under the pointer got a move: it hovers, and a different previous one is left.
    void hoverInside(NGLSceneObject* object, const NPoint& at);
    void setMouseOver(NGLSceneObject* object);
    MBitmapDrawing* measuringDrawing(NBitmap* canvas, NSmartPtr<NBitmap>& locked);
    void insertFreeRun(uint64_t first, uint64_t length);
    bool isFreePickingId(uint64_t identifier) const;

    NRecursiveMutex m_mutex;
    // Its own lock, the innermost of all: decoders wake the manager while they hold a framebuffer's.
    struct WakeTarget {
        std::mutex mutex;
        std::function<void()> handler;
        void wake();
    };
    std::shared_ptr<WakeTarget> m_wakeTarget = std::make_shared<WakeTarget>();
    bool m_shutDown = false;
    bool m_dirty = true;
    bool m_layoutEnabled = true;
    bool m_continuousRendering = false;
    bool m_continuousThisFrame = false;
    NSmartPtr<NGLRenderersHolder> m_rootHolder;
    bool m_running = true;
    Table m_working;
    Table m_main;
    Table m_requested;
    bool m_animationsPending = false;
    bool m_deferThreadRequests = false;
    bool m_flushScheduled = false;
    bool m_stepping = false;
    bool m_relayoutRequested = false;
    bool m_directEdits = false;
    NSmartPtr<NMutableArray> m_deferredLayoutObjects;
    // The surface's parameters, or these when there is no surface.
    NGLContextParams& params();
    NGLContextParams m_ownParams;
    NSmartPtr<NGLContext> m_context;
    NSmartPtr<NGLStateManager> m_stateManager;
    NSmartPtr<NGLShaderRepo> m_shaderRepository;
    NSmartPtr<NGLVertexRepo> m_vertexRepository;
    NSmartPtr<NGLNotifierRenderer> m_notifierRenderer;
    NSmartPtr<NGLSceneObject> m_mouseCapture;
    NSmartPtr<NGLSceneObject> m_mouseOver;
    NSmartPtr<NGLSceneObject> m_touchCapture;
    std::map<std::string, NSmartPtr<NGLSceneObject>> m_gestureOwners;
    bool m_traceTransactions = false;
    bool m_idle = false;
    double m_lastFrameTime = 0;
    double m_fpsWindowStart = 0;
    int32_t m_fpsFrameCount = 0;
    float m_fps = 0;
    float m_frameDelta = 0;
    bool m_renderingEnabled = true;
    NSmartPtr<NBitmap> m_measuringCanvas;
    std::vector<PickingRange> m_freePickingIds { { 1, kLastPickingId } };
    Clock m_clock;
};
