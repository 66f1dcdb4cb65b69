// What a server sends on the FILE channel. The first byte sets how the bytes are cut into deliveries;
// the rest is the channel's byte stream (length-prefixed messages) handed to a client with one job of
// every kind waiting (ids 0 to 12, a read buffer of 16 bytes, then a tree being received into a scratch
// folder as id 13), as the transport would. Every message
// body also goes through the class of its type, whose result must write and read back the same bytes.
// Nothing may crash, hang, write past the read buffer or grow without bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "fuzz/FuzzChannelSupport.h"
#include "net/MMultichannel.h"
#include "zvp/files/ZVPFileClient.h"

namespace {

std::vector<uint8_t> written(ZVPFileMessage* message)
{
    NWriteByteBuffer writer;
    if (message->encodeMessage(&writer) < 0)
        return {};
    return std::vector<uint8_t>(writer.bytes(), writer.bytes() + writer.length());
}

std::unique_ptr<ZVPFileMessage> read(const uint8_t* bytes, uint64_t length)
{
    if (length == 0)
        return nullptr;
    auto message = ZVPFileMessageForType(bytes[0]);
    NReadByteBuffer reader { bytes, length, 1 };
    int64_t id = 0;
    if (!message || reader.readVarint(&id) < 0)
        return nullptr;
    message->m_id = static_cast<uint64_t>(id);
    return message->decode(&reader) < 0 ? nullptr : std::move(message);
}

// A decoded message writes bytes that decode to a message writing the same bytes.
void checkRoundTrip(const uint8_t* bytes, uint64_t length)
{
    std::unique_ptr<ZVPFileMessage> message = read(bytes, length);
    // Listings are read only; an item's dates pass through a double, whose milliseconds may not come back.
    if (!message || message->type() == kZVPFileReadDirReply || message->type() == kZVPFileSessionItem)
        return;
    const std::vector<uint8_t> first = written(message.get());
    // What a class writes is canonical: a string that was no UTF-8 has already become count 0.
    std::unique_ptr<ZVPFileMessage> copy = read(first.data(), first.size());
    if (!copy || written(copy.get()) != first)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint64_t piece = 1 + input.takeByte();
    fuzzEachChannelBody(input.bytes, input.length, checkRoundTrip);

    auto destination = nMake<ZVPTransportDest>();
    destination->setMultichannelDest(nMake<FuzzDiscardingChannels>().get());
    auto source = nMake<ZVPTransportSrc>(nullptr);
    auto client = nMake<ZVPFileClient>();
    (void)client->start(source.get(), destination.get());
    client->setMessageLimit(1 << 16);
    const int64_t channel = client->channelId();
    client->onOpenConfirm(destination.get(), channel, 0);
    // Guards on both sides of the read buffer catch a copy past it.
    uint8_t buffer[48];
    std::memset(buffer, 0xA5, sizeof buffer);
    static const uint8_t payload[4] = { 1, 2, 3, 4 };
    std::vector<NSmartPtr<MZVPFileJob>> jobs;
    jobs.push_back(client->open(NSTR("a"), 1, 2));
    jobs.push_back(client->read(1, 0, buffer + 16, 16));
    jobs.push_back(client->write(1, 0, payload, sizeof payload));
    jobs.push_back(client->close(1));
    jobs.push_back(client->openDir(NSTR("d")));
    jobs.push_back(client->readDir(2, 10));
    jobs.push_back(client->closeDir(2));
    jobs.push_back(client->createDir(NSTR("n"), true));
    jobs.push_back(client->deleteItem(NSTR("x")));
    jobs.push_back(client->moveItem(NSTR("x"), NSTR("y")));
    jobs.push_back(client->pathStats(NSTR("t")));
    jobs.push_back(client->getIcon(NSTR("i")));
    jobs.push_back(client->shares());
    // The received tree lands in a scratch folder of the process, emptied after every input.
    static const struct Scratch {
        Scratch()
        {
            std::string pattern = "/tmp/zvfuzz-tree-XXXXXX";
            path = ::mkdtemp(pattern.data()) ? pattern : std::string("/nonexistent");
        }
        ~Scratch() { ::rmdir(path.c_str()); }
        std::string path;
    } folder;
    const std::string& scratch = folder.path;
    auto remote = nMake<NMutableArray>();
    remote->addObject(NSTR("t"));
    jobs.push_back(client->receiveItems(remote.get(), NString::stringWithStdString(scratch).get()));
    for (const auto& job : jobs)
        job->start();
    for (uint64_t at = 0; at < input.length; at += piece) {
        const uint64_t count = std::min<uint64_t>(piece, input.length - at);
        if (client->onData(channel, input.bytes + at, count) < 0)
            break;
    }
    for (size_t i = 0; i < 16; ++i) {
        if (buffer[i] != 0xA5 || buffer[32 + i] != 0xA5)
            std::abort();
    }
    client->onChannelClosed(channel);
    client->stop();
    std::error_code ignored;
    // Folders may have been given modes that keep their contents in.
    for (auto it = std::filesystem::recursive_directory_iterator(
             scratch, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ignored);
    }
    for (const auto& entry : std::filesystem::directory_iterator(scratch, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    destination->cancel();
    source->cancel();
    // The outcomes queued for the main thread run now, so that they do not pile up across inputs.
    if (NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop())
        (void)loop->runForInterval(0.00001);
    return 0;
}
