// The framing of virtual connections over one carrier. The input is what the carrier's other side
// sends; a listener on port 7 accepts whatever it may and reads its connections dry. Whatever the
// input, everything this side answers must be whole, well-formed frames. The first byte chooses how
// the carrier hands out its bytes and the listener's backlog.
#include <string>
#include <vector>

#include "CvShared/sockets/NSocketEndpoint.h"
#include "fuzz/FuzzSupport.h"
#include "net/NSocketDispatcherVirtual.h"
#include "net/NSocketVirtual.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    auto source = nMake<test::ChunkedInputStream>(
        std::string(reinterpret_cast<const char*>(input.bytes), input.length), 1 + (choice & 0x1F) * 11, choice & 0x20);
    auto sink = nMake<test::CollectingOutputStream>();
    auto dispatcher = NSocketDispatcherVirtual::create(source, sink);
    auto listening = dispatcher->createSocket();
    ZV_FUZZ_CHECK(listening->bind(NSocketEndpoint::createIPv4(0, 7)) == 0);
    ZV_FUZZ_CHECK(listening->listen(choice >> 6) == 0);
    dispatcher->start();

    // The reader ends at the end of the input (or at an error frame), failing every handle.
    std::vector<NSmartPtr<NSocket>> accepted;
    std::vector<char> buffer(65536);
    while (listening->handle()->state() != NSocketHandleVirtual::kStateFailed) {
        // The wait ends at once when a request comes or the listener fails.
        NSmartPtr<NSocket> socket;
        if (listening->acceptWithTimeout(&socket, 1.0) == 0)
            accepted.push_back(socket);
        for (const auto& connection : accepted) {
            uint64_t count = 0;
            while (connection->receiveFrom(buffer.data(), buffer.size(), &count, nullptr) == 0 && count > 0) { }
        }
    }
    for (int i = 0; i < 1000 && dispatcher->outputFreeSpace() < NSocketDispatcherVirtual::kOutputBufferSize; ++i)
        (void)dispatcher->waitForSpace(0.01);
    accepted.clear();
    dispatcher->cancel();

    // This side only ever answers: accepts, rejects and errors, each a bare 5-byte frame.
    const std::string& written = sink->m_bytes;
    ZV_FUZZ_CHECK(written.size() % 5 == 0);
    for (size_t offset = 0; offset < written.size(); offset += 5) {
        const auto type = static_cast<uint8_t>(written[offset]);
        ZV_FUZZ_CHECK(type == 1 || type == 2 || type == 4 || type == 5);
        ZV_FUZZ_CHECK(written[offset + 3] == 0 && written[offset + 4] == 0);
    }
    return 0;
}
