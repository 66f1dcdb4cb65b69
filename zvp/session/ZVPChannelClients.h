// The channel clients of a ZVP session as the session drives them: VIDEO, INPUT, SOUND, CLIPBOARD,
// FILE and PRINTER. Each is an abstract class created through the class registry under its own name; the channel
// implementations register there. The fakes deliver their events on the main thread, the INPUT client on
// the thread that delivers its channel's bytes; the lists are guarded, so a session may subscribe from its
// worker thread while a client fires.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/ZVListenerList.h"
#include "CvShared/platform/NTabletEvents.h"
#include "CvShared/text/NString.h"
#include "clipboard/ZVClipboard.h"
#include "ngl/imaging/NBitmap.h"
#include "session/MZVPRenderer.h"
#include "session/RFBFramebuffer.h"
#include "session/ZVDisplayConfig.h"
#include "session/ZVGLRendererHolder.h"
#include "zvp/wire/ZVPClientModule.h"
#include "zvp/wire/ZVPRecording.h"

class ZVPSettings;

// What the VIDEO channel reports about the remote desktop.
class ZVPVideoDisplayInfo final : public NObject {
    N_CLASS_NAME(ZVPVideoDisplayInfo)
public:
    N_QUERY_INTERFACE(NObject)

    uint32_t mainDisplayId = 0;
    NIntRect physicalRect;
    NIntRect logicalRect;
    // ZVDisplayInfo records, in the remote's order.
    NSmartPtr<NArray> displays;
    // The remote wants a desktop size chosen by the viewer.
    bool customSize = false;
};

class ZVPVideoClient : public ZVPClientModule {
    N_CLASS_NAME(ZVPVideoClient)
public:
    N_QUERY_INTERFACE(ZVPClientModule)

    // A new client from the registry, configured; null when none is registered.
    static NSmartPtr<ZVPVideoClient> create(
        bool hardwareDecodingOff, bool hevcOff, bool additionalDisplay, ZVPRecording* recording);

    virtual void configure(bool hardwareDecodingOff, bool hevcOff, bool additionalDisplay, ZVPRecording* recording) = 0;
    virtual int32_t startLive(ZVPTransportSrc* source, ZVPTransportDest* destination, ZVPSettings* settings) = 0;
    virtual int32_t startRecorded(ZVPTransportSrc* source, int64_t channel) = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
    virtual int32_t requestVideo(RFBFramebuffer* framebuffer, uint32_t displayId, int64_t displayIndex,
        const NIntRect& rect, int64_t physicalWidth, int64_t physicalHeight, int32_t quality, MZVPRenderer* renderer)
        = 0;
    virtual int32_t renderRecordedVideo(RFBFramebuffer* framebuffer, MZVPRenderer* renderer) = 0;
    // Lets the client decode the next frame.
    virtual void wake() = 0;
    virtual void setDisplayRect(const NIntRect& rect) = 0;
    // The client forgets its current layer and hands it over (null when it has none).
    virtual NSmartPtr<NObject> takeLayer() = 0;
    // The display's statistics for the connection information (delays in ms); null without any.
    virtual NSmartPtr<NDictionary> displayStatistics() { return nullptr; }

    // The remote screen: lock requests and the desktop's size (a client without them answers -1), and the
    // server's extra capability codes.
    virtual int32_t lockScreen(bool, NString*) { return -1; }
    virtual int32_t setScreenSize(int64_t, int64_t) { return -1; }
    // The local pointer position into the recording (a client without one ignores it).
    virtual void recordCursorLocation(double, double) { }
    // Switches a remote display to one of its modes.
    virtual int32_t setDisplayMode(uint32_t, uint32_t) { return -1; }
    virtual std::vector<int64_t> serverExtraCodes() { return {}; }

    ZVListenerList<ZVPVideoClient*, ZVPVideoDisplayInfo*> displayInfoReceived;
    ZVListenerList<ZVPVideoClient*, double, double> cursorLocation;
    // The bitmap is none for a cached slot that holds no image yet.
    ZVListenerList<ZVPVideoClient*, NBitmap*, int32_t, int32_t, double> cursorImage;
    ZVListenerList<ZVPVideoClient*, bool> cursorVisibility;
    ZVListenerList<ZVPVideoClient*, bool, bool> lockScreenStatus;
    // Whether the remote desktop can follow the view's size.
    ZVListenerList<bool> stateChanged;
    ZVListenerList<ZVPVideoClient*, int64_t, int64_t> videoSizeChanged;
    ZVListenerList<ZVPVideoClient*> newFrame;
    ZVListenerList<ZVPVideoClient*, uint32_t> recordedStartVideo;
    ZVListenerList<ZVPVideoClient*, int32_t, NString*> failed;
};

class ZVPInputClient : public ZVPClientModule {
    N_CLASS_NAME(ZVPInputClient)
public:
    N_QUERY_INTERFACE(ZVPClientModule)
    // -120 "Not ready" while the channel is not open.
    static constexpr int32_t kNotReady = -120;

    static NSmartPtr<ZVPInputClient> create();

    virtual int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination) = 0;
    virtual void stop() = 0;
    virtual int32_t sendPointer(
        uint32_t buttons, uint32_t flags, int64_t time, double x, double y, double dx, double dy)
        = 0;
    virtual int32_t sendKey(uint32_t keysym, bool down, int64_t time) = 0;
    virtual int32_t setMainDisplayId(uint32_t displayId) = 0;
    virtual bool isControlAllowed() = 0;
    // The further requests of the session; a client without them answers kNotReady (the queries false or null).
    // Times are seconds since 2001-01-01 UTC.
    virtual int32_t sendWheel(uint8_t, double, double, double, float, float) { return kNotReady; }
    virtual int32_t sendUnicode(NString*, double) { return kNotReady; }
    virtual int32_t sendShortcut(NString*) { return kNotReady; }
    virtual NSmartPtr<NArray> serverShortcuts() { return nullptr; }
    virtual bool supportsTabletPoint() { return false; }
    virtual int32_t sendTabletPoint(const NTabletPointEvent&) { return kNotReady; }
    virtual int32_t sendTabletProximity(const NTabletProximityEvent&) { return kNotReady; }
    virtual bool hasServerCapability14() { return false; }

    ZVListenerList<ZVPInputClient*> ready;
    ZVListenerList<ZVPInputClient*, int32_t, NString*> failed;
};

class ZVPSoundClient : public ZVPClientModule {
    N_CLASS_NAME(ZVPSoundClient)
public:
    N_QUERY_INTERFACE(ZVPClientModule)

    static NSmartPtr<ZVPSoundClient> create(bool recording);

    virtual void configure(bool recording) = 0;
    virtual void setRate(int64_t numerator, int64_t denominator) = 0;
    virtual void setVolume(double volume) = 0;
    virtual int32_t startLive(ZVPTransportSrc* source, ZVPTransportDest* destination, ZVPRecording* recording) = 0;
    virtual int32_t startRecorded(ZVPTransportSrc* source, int64_t channel) = 0;
    virtual void stop() = 0;
    // The statistics: the encoding delay of the last sample and the sound decoded at its arrival (µs), the target
    // latency (s), and the names of the remote encoder and the local decoder (none when unknown).
    virtual void timingInfo(int64_t* encodingDelay, int64_t* buffered)
    {
        *encodingDelay = 0;
        *buffered = 0;
    }
    virtual double jitter() { return 0.0; }
    virtual NSmartPtr<NString> encoderName() { return nullptr; }
    virtual NSmartPtr<NString> decoderName() { return nullptr; }

    ZVListenerList<ZVPSoundClient*, int32_t, NString*> failed;
};

// The CLIPBOARD channel: the session reports the local clipboard through it and hears of the remote one. Its
// events fire on the thread that caused them, with the client's lock held.
class ZVPClipboardClient : public ZVPClientModule {
    N_CLASS_NAME(ZVPClipboardClient)
public:
    N_QUERY_INTERFACE(ZVPClientModule)

    static NSmartPtr<ZVPClipboardClient> create();

    virtual int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination) = 0;
    virtual void stop() = 0;
    virtual void setAutomaticSync(bool enabled) = 0;
    virtual void attachToRenderer(MZVPRenderer* renderer) = 0;
    // The renderers that show the clipboard's alerts; none forgets them.
    virtual void setRendererHolder(ZVGLRendererHolder* holder) = 0;
    // Each answers 0 or a negative code; -120 before the channel is open.
    virtual int32_t sendClipboardPromises(ZVClipboard* clipboard) = 0;
    virtual int32_t sendClipboardData(ZVClipboard* clipboard) = 0;
    virtual int32_t sendClipboardDataRequest(ZVClipboard* clipboard) = 0;

    // The channel is open (before the client's capabilities go out).
    ZVListenerList<ZVPClipboardClient*> started;
    ZVListenerList<ZVPClipboardClient*, int32_t, NString*> failed;
    ZVListenerList<ZVPClipboardClient*, NDictionary*> serverCapsReceived;
    // The server wants these types of the clipboard last promised.
    ZVListenerList<ZVPClipboardClient*, ZVClipboard*> dataRequested;
    // The server's status of data sent (0 or -1); -1 also when nothing of the clipboard fitted its limit.
    ZVListenerList<ZVPClipboardClient*, int32_t> dataSent;
    ZVListenerList<ZVPClipboardClient*, ZVClipboard*> promisesReceived;
    ZVListenerList<ZVPClipboardClient*> waitingForData;
    // The remote data (0), or none with -1 when the server answered a request with a status.
    ZVListenerList<ZVPClipboardClient*, ZVClipboard*, int32_t> dataReceived;
};

class MZVPFileClient : public ZVPClientModule {
    N_CLASS_NAME(MZVPFileClient)
public:
    N_QUERY_INTERFACE(ZVPClientModule)

    static NSmartPtr<MZVPFileClient> create();

    virtual int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination) = 0;
    virtual void stop() = 0;
    // Transfers running.
    virtual bool isBusy() = 0;

    ZVListenerList<MZVPFileClient*> started;
    ZVListenerList<MZVPFileClient*, int32_t, NString*> failed;
};

// The PRINTER channel's client as the session drives it; the channel's messages are in ZVPPrinterClient.h.
class MZVPPrinterClient : public virtual MObject {
    N_CLASS_NAME(MZVPPrinterClient)
public:
    // Opens the "PRINTER" channel.
    virtual void start(ZVPTransportSrc* source, ZVPTransportDest* destination) = 0;
    // Clears started, drops unfinished jobs and closes the channel.
    virtual void stop() = 0;
    // ZVPPrinterInfo records; sent at once when started and the driver is ready, else kept for then.
    virtual void setPrinters(NArray* printers) = 0;

    // Fired on the delivering thread without the client's lock: the server's capabilities arrived; a job is
    // complete (its document and its name).
    ZVListenerList<MZVPPrinterClient*> ready;
    ZVListenerList<MZVPPrinterClient*, NData*, NString*> printJob;
};
