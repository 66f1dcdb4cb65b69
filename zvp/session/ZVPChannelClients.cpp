/*
 * Creates the session's channel clients by asking the class registry for the abstract type, so the
 * session never names an implementation. The video and sound factories also configure the new
 * client before handing it out. A null from the registry is passed on, and the session checks for
 * it.
 */
#include "zvp/session/ZVPChannelClients.h"

#include "CvShared/core/NClassFactory.h"

NSmartPtr<ZVPVideoClient> ZVPVideoClient::create(
    bool hardwareDecodingOff, bool hevcOff, bool additionalDisplay, ZVPRecording* recording)
{
    NSmartPtr<ZVPVideoClient> client = NClassFactory::create<ZVPVideoClient>();
    if (client)
        client->configure(hardwareDecodingOff, hevcOff, additionalDisplay, recording);
    return client;
}

NSmartPtr<ZVPInputClient> ZVPInputClient::create()
{
    return NClassFactory::create<ZVPInputClient>();
}

NSmartPtr<ZVPSoundClient> ZVPSoundClient::create(bool recording)
{
    NSmartPtr<ZVPSoundClient> client = NClassFactory::create<ZVPSoundClient>();
    if (client)
        client->configure(recording);
    return client;
}

NSmartPtr<ZVPClipboardClient> ZVPClipboardClient::create()
{
    return NClassFactory::create<ZVPClipboardClient>();
}

NSmartPtr<MZVPFileClient> MZVPFileClient::create()
{
    return NClassFactory::create<MZVPFileClient>();
}
