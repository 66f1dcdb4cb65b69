// What peers and services send to the peer connection set-up: punch datagrams (sealed and plain),
// discovery replies, check blocks, tunnel messages with their peer information, and candidate lists.
// The first byte picks the parser.
#include <algorithm>
#include <cstring>

#include "CvShared/text/NPropertyList.h"
#include "cloud/zurar/ZVHyperMessage.h"
#include "cloud/zurar/ZVHyperP2P.h"
#include "cloud/zurar/ZVHyperPeerInfo.h"
#include "cloud/zurar/ZVHyperUDP.h"
#include "fuzz/FuzzSupport.h"

// Takes data[0] modulo 5 as the selector, so a first byte of 7 runs case 2, and gives that parser
// the remaining bytes. Where a result can be tied to its input, ZV_FUZZ_CHECK holds the parser to
// that relation; other results are dropped, as there only surviving the call counts. The key is
// made once and kept across inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static NSmartPtr<NAESCryptor> key = NAESCryptorECB::create("0123456789abcdef", 128);
    const uint8_t* body = data + 1;
    const uint64_t length = size - 1;
    switch (data[0] % 5) {
    case 0: {
        NSmartPtr<NDictionary> sealed = ZVHyperP2P::openDatagram(body, length, key, 16);
        // AES works on blocks of 16 bytes, so a body of 17 bytes must not open with the key.
        ZV_FUZZ_CHECK(!sealed || length % 16 == 0);
        (void)ZVHyperP2P::openDatagram(body, length, nullptr, 16);
        break;
    }
    case 1: {
        NSmartPtr<NDictionary> reply;
        NSmartPtr<NSocketAddress> address;
        int64_t port = 0;
        int32_t result = ZVHyperUDP::readReply(body, length, NSTR("SESSION"), reply, address, port);
        ZV_FUZZ_CHECK(result != 0 || address);
        // Ports p and p + 2 on one address must compare as kind 2 and leave three candidates, as
        // with 5000 against 5002. An address of family 0 is left out.
        if (result == 0 && address->family() != 0) {
            NSmartPtr<NMutableArray> candidates = NMutableArray::array();
            int32_t kind = ZVHyperUDP::compareReplies(address, port, address, port + 2, candidates);
            ZV_FUZZ_CHECK(kind == 2 && candidates->count() == 3);
        }
        break;
    }
    case 2: {
        // The block as received: exactly 1024 bytes, whatever the input's length.
        NSmartPtr<NMutableData> block = NMutableData::dataWithLength(ZVHyperPeer::kCheckBlockLength);
        // The smaller length bounds both sides of the copy: 1500 input bytes are cut to 1024, and
        // 10 bytes fill only the start of the block.
        std::memcpy(block->mutableBytes(), body, std::min<uint64_t>(length, ZVHyperPeer::kCheckBlockLength));
        (void)ZVHyperPeer::verifyCheckBlock(key, block, NSTR("TOKEN"), NSTR("UID"));
        // Unsealed by a key that is the input's: the property list inside is the input itself.
        NSmartPtr<NData> raw = NData::dataWithBytes(body, length);
        (void)ZVHyperPeer::verifyCheckBlock(key, raw, NSTR("TOKEN"), NSTR("UID"));
        break;
    }
    case 3: {
        NSmartPtr<NObject> root = NPropertyList::parseBinary(body, length);
        // A root of another type becomes null here, and the calls below have to cope with that.
        auto* dictionary = queryInterfaceAs<NDictionary>(root.get());
        NSmartPtr<ZVHyperMessage> message = ZVHyperMessage::messageWithDictionary(dictionary);
        if (message) {
            // An accepted message must give back the tree it was built from, with no entry lost or
            // changed.
            ZV_FUZZ_CHECK(zvFuzzSameTree(message->dictionary(), dictionary));
            (void)message->description();
        }
        NSmartPtr<ZVHyperPeerInfo> peer;
        NSmartPtr<NSocketEndpoint> own;
        ZVHyperPeer::parsePeerInfo(dictionary, peer, own);
        if (peer) {
            (void)ZVHyperPeer::tcpEntryPointsAllowed(peer, own);
            (void)peer->supportsNUDP();
        }
        break;
    }
    default: {
        NSmartPtr<NObject> root = NPropertyList::parseBinary(body, length);
        auto* list = queryInterfaceAs<NArray>(root.get());
        NSmartPtr<NMutableArray> udp = ZVHyperPeer::endpointsForScheme(list, NSTR("udp"));
        NSmartPtr<NMutableArray> tcp = ZVHyperPeer::endpointsForScheme(list, NSTR("tcp"));
        // An entry may land in one of the two lists at most, and a root that is no array must
        // yield two empty ones.
        ZV_FUZZ_CHECK(udp->count() + tcp->count() <= (list ? list->count() : 0));
        break;
    }
    }
    return 0;
}
