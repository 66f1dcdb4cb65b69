// The server end of the tree-transfer benchmark, made of the FILE channel's own message classes: one
// bare packet-layer connection on loopback (the 1.3 framing, no login), whose FILE channel builds sent
// trees below ROOT and streams the trees asked for. Not a model of a real server: no requests but the
// capabilities and the two sessions. Prints "listening PORT", serves one connection and ends.
// Usage: FileTreeServer ROOT
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/sockets/NSocketStream.h"
#include "net/MChannelStream.h"
#include "net/MMultichannel.h"
#include "zvp/files/ZVPFileMessages.h"
#include "zvp/files/ZVPFileTree.h"
#include "zvp/wire/ZVPClientModule.h"
#include "zvp/wire/ZVPMessage.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPTransportSrc.h"

namespace {

// main() accepts one socket, hangs a reading and a writing transport on it and calls readOnce()
// until that fails. Server reacts to the opening of a channel named FILE by making a
// FileTreeChannel for it and confirming the open. From then on onMessage() handles one message at
// a time: an incoming tree goes straight into m_writer, which keeps its place in the tree between
// messages, while a request for trees starts a thread that walks the disk and sends. Both sides
// share send(), and the thread passes its own session id.
constexpr uint64_t kPiece = 262144;
// The sender waits until fewer than 131072 bytes are queued before it adds a piece of up to
// 262144, so at most about 384 KiB of file data is queued at once.
constexpr uint64_t kWatermark = 131072;

// The date is a double counting seconds, so 1 s and 500000000 ns become 1.5; for present-day dates
// the last nanosecond digits are rounded away.
NSmartPtr<NDictionary> attributesOf(const struct stat& status)
{
    auto attributes = NMutableDictionary::dictionary();
    attributes->setObject(
        NDate::dateWithTimeIntervalSince1970(double(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9).get(),
        kNFileManagerFileModificationDate);
    // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
    // bits: mode 0100644 becomes 0644.
    attributes->setObject(NNumber::numberWithUnsignedInt(status.st_mode & 07777).get(), kNFilePosixPermissions);
    return attributes;
}

class FileTreeChannel final : public ZVPClientModule {
    N_CLASS_NAME(FileTreeChannel)
public:
    N_QUERY_INTERFACE(ZVPClientModule)
    explicit FileTreeChannel(std::string root)
        : m_root(std::move(root))
    {
    }
    // The sending thread uses this object, and destroying a std::thread that is still joinable
    // ends the program, so the destructor waits for the walk to finish.
    ~FileTreeChannel() override
    {
        if (m_sender.joinable())
            m_sender.join();
    }
    void onOpenConfirm(ZVPTransportDest*, int64_t, int64_t) override { }
    void onChannelOwnerEvent() override { }

    // A message is one type byte, a varint id and then the body. An unknown type or a body that
    // does not decode is skipped with kNResultOK.
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override
    {
        auto message = ZVPFileMessageForType(bytes[0]);
        // Reading starts at offset 1, behind the type byte.
        NReadByteBuffer reader { bytes, length, 1 };
        int64_t id = 0;
        if (!message || reader.readVarint(&id) < 0 || message->decode(&reader) < 0)
            return kNResultOK;
        // Kept for the replies below: send() stamps this id on a message when its caller names
        // none.
        m_id = static_cast<uint64_t>(id);
        switch (bytes[0]) {
        case kZVPFileClientCaps: {
            ZVPFileMessageServerCaps caps;
            caps.m_version = 1;
            send(&caps);
            break;
        }
        case kZVPFileSessionSend:
            (void)m_writer.open(
                m_root + "/" + text(static_cast<ZVPFileMessageSessionSend*>(message.get())->m_destination.get()));
            break;
        // m_writer holds the current folder, so an item carries only its own name and lands
        // wherever the folders and level-ups before it have led.
        case kZVPFileSessionItem: {
            auto* item = static_cast<ZVPFileMessageSessionItem*>(message.get());
            const std::string name = text(item->m_name.get());
            if (item->m_kind == ZVPFileMessageSessionItem::kFolder)
                (void)m_writer.createFolder(name, item->m_attributes.get());
            else if (item->m_kind == ZVPFileMessageSessionItem::kSymbolicLink)
                (void)m_writer.createLink(name, text(item->m_target.get()), item->m_attributes.get());
            else if (m_writer.createFile(name, item->m_attributes.get()) >= 0 && item->m_size == 0)
                (void)m_writer.finishFile();
            // A negative size counts as 0; cast directly to unsigned it would become a huge
            // remainder.
            m_left = static_cast<uint64_t>(std::max<int64_t>(item->m_size, 0));
            break;
        }
        case kZVPFileSessionData: {
            auto* data = static_cast<ZVPFileMessageSessionData*>(message.get());
            uint64_t written = 0;
            (void)m_writer.writeFile(data->m_bytes, data->m_length, &written);
            // The remainder stops at 0 instead of wrapping when a piece is longer than what is
            // left. A file of 300000 bytes goes 300000, 37856, 0 with pieces of 262144 and 37856,
            // and the second one finishes it.
            m_left -= std::min(m_left, data->m_length);
            if (m_left == 0)
                (void)m_writer.finishFile();
            break;
        }
        case kZVPFileSessionLevelUp:
            (void)m_writer.leaveFolder();
            break;
        case kZVPFileSessionFinish: {
            // The writer is closed before the status goes out, so the client hears of the end only
            // after that.
            m_writer.close();
            ZVPFileMessageStatus status;
            send(&status);
            break;
        }
        case kZVPFileSessionReceive: {
            std::vector<std::string> paths;
            for (const auto& path : static_cast<ZVPFileMessageSessionReceive*>(message.get())->m_paths)
                paths.push_back(m_root + "/" + text(path.get()));
            // The thread gets copies of the paths and the id: the decoded message is released when
            // this call returns, and m_id changes with the next message.
            const uint64_t session = m_id;
            // Sending has its own thread because drain() can block for long, and messages could
            // not be handled meanwhile.
            m_sender = std::thread([this, paths, session] { sendTrees(paths, session); });
            break;
        }
        default:
            break;
        }
        return kNResultOK;
    }

private:
    static std::string text(NString* value) { return value ? value->stdString() : std::string(); }

    // UINT64_MAX stands for "the id of the message last received". The sending thread must pass
    // its session explicitly, as m_id may have moved on by then.
    void send(ZVPFileMessage* message, uint64_t id = UINT64_MAX)
    {
        message->m_id = id == UINT64_MAX ? m_id : id;
        NWriteByteBuffer writer;
        (void)message->encodeMessage(&writer);
        (void)sendMessage(writer.bytes(), writer.length());
    }

    // Holds the sender back while the channel's stream has kWatermark bytes or more queued. A wait
    // that times out is simply repeated; only cancellation ends it early. Without a stream, or
    // with one that does not report its buffer, it returns at once.
    void drain()
    {
        NSmartPtr<NOutputStream> stream = channelStream();
        auto* buffered = stream ? queryInterfaceAs<MOutputStreamBufferInfo>(stream.get()) : nullptr;
        while (buffered && buffered->bufferedBytes() >= kWatermark) {
            if (buffered->waitBufferedBelow(kWatermark - 1, 10000) == kNResultCancelled)
                return;
        }
    }

    // Stats open the session and the finish message closes it, with the trees in between in the
    // order they were asked for.
    void sendTrees(const std::vector<std::string>& paths, uint64_t session)
    {
        ZVPFileMessageSessionStats stats;
        send(&stats, session);
        for (const std::string& path : paths)
            sendItem(path, session);
        ZVPFileMessageSessionFinish finish;
        send(&finish, session);
    }

    // Sends one entry, and a folder depth first: folder a holding b.txt gives item a, item b.txt,
    // the data of b.txt, then a level-up. lstat keeps a link a link, so links are not followed; an
    // entry that cannot be examined is left out.
    void sendItem(const std::string& path, uint64_t session)
    {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0)
            return;
        ZVPFileMessageSessionItem item;
        // The part behind the last slash: "/r/a" gives "a". Without a slash, npos + 1 wraps to 0
        // and the whole path is the name.
        item.m_name = NString::stringWithStdString(path.substr(path.find_last_of('/') + 1));
        item.m_attributes = attributesOf(status);
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
            item.m_kind = ZVPFileMessageSessionItem::kSymbolicLink;
            // readlink adds no terminating zero, so the length has to come from its result; a
            // failure (-1) gives an empty target.
            item.m_target = NString::stringWithStdString(std::string(target, length > 0 ? size_t(length) : 0));
            send(&item, session);
        } else if (S_ISDIR(status.st_mode)) {
            item.m_kind = ZVPFileMessageSessionItem::kFolder;
            send(&item, session);
            // The names are collected and the folder closed before descending, so a deep tree does
            // not hold one open directory per level.
            std::vector<std::string> names;
            if (DIR* folder = ::opendir(path.c_str())) {
                while (struct dirent* entry = ::readdir(folder)) {
                    const std::string name = entry->d_name;
                    // Following these two entries would make the recursion circle through the same
                    // folder and its parent.
                    if (name != "." && name != "..")
                        names.push_back(name);
                }
                ::closedir(folder);
            }
            for (const std::string& name : names)
                sendItem(path + "/" + name, session);
            // Also sent for an empty or unreadable folder, because the receiver entered it on the
            // item above.
            ZVPFileMessageSessionLevelUp levelUp;
            send(&levelUp, session);
        } else {
            item.m_kind = ZVPFileMessageSessionItem::kFile;
            item.m_size = status.st_size;
            send(&item, session);
            NSmartPtr<NFileHandle> file;
            if (ZVPFileLocal::openForSending(path, file) < 0)
                return;
            std::vector<uint8_t> buffer(kPiece);
            // A file of 600000 bytes goes out as 262144, 262144 and 75712; an empty one sends no
            // data message.
            for (uint64_t offset = 0; offset < uint64_t(status.st_size);) {
                uint64_t count = 0;
                if (ZVPFileLocal::readAt(file.get(), offset, buffer.data(), kPiece, &count) < 0 || count == 0)
                    return;
                drain();
                ZVPFileMessageSessionData data;
                // The message only points into the buffer, which the next read overwrites; send()
                // encodes it before that.
                data.m_bytes = buffer.data();
                data.m_length = count;
                send(&data, session);
                offset += count;
            }
        }
    }

    const std::string m_root;
    ZVPFileTreeWriter m_writer;
    // Bytes of the current incoming file still to arrive.
    uint64_t m_left = 0;
    uint64_t m_id = 0;
    std::thread m_sender;
};

// Both transports are borrowed: main() owns them and declares them first, so they outlive this
// object.
class Server final : public NObject {
    N_CLASS_NAME(Server)
public:
    N_QUERY_INTERFACE(NObject)
    Server(std::string root, ZVPTransportSrc* source, ZVPTransportDest* destination)
        : m_root(std::move(root))
        , m_source(source)
        , m_destination(destination)
    {
    }
    void onControl(uint32_t type, const uint8_t* bytes, uint64_t length)
    {
        if (type != kZVPMessageChannelOpen)
            return;
        NReadByteBuffer reader { bytes, length, 0 };
        ZVPMessageChannelOpen open;
        if (open.decode(reader) < 0 || open.m_name != "FILE")
            return;
        m_channel = nMake<FileTreeChannel>(m_root);
        // The handler and the outgoing stream are in place before the confirmation is sent, so the
        // client's first message on the channel finds a receiver that can reply.
        m_source->addChannelHandler(open.m_channel, m_channel.get(), NData::dataWithBytes("FILE", 4).get());
        m_channel->setChannelStream(m_destination->multichannelDest()->openChannel(open.m_channel).get());
        ZVPMessageOpenConfirm confirm;
        confirm.m_channel = open.m_channel;
        (void)m_destination->sendControlMessage(kZVPMessageOpenConfirm, &confirm);
    }

    NSmartPtr<FileTreeChannel> m_channel;

private:
    std::string m_root;
    ZVPTransportSrc* m_source;
    ZVPTransportDest* m_destination;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: FileTreeServer ROOT\n");
        return 2;
    }
    // Port 0 lets the system choose a free port, which is why it has to be printed.
    NSmartPtr<NServerSocket> listener
        = NServerSocket::createBound(NSocketEndpoint::createWithString(NSTR("127.0.0.1"), 0).get(), true);
    if (!listener || listener->listen(1) < 0)
        return 1;
    std::printf("listening %lld\n", static_cast<long long>(listener->localEndpoint()->port()));
    // Standard output to a pipe is buffered in blocks, so without the flush a waiting parent would
    // not see the port.
    std::fflush(stdout);
    NSmartPtr<NSocket> socket;
    if (listener->acceptWithTimeout(&socket, 600) < 0 || !socket)
        return 1;
    auto destination = nMake<ZVPTransportDest>();
    auto source = nMake<ZVPTransportSrc>(destination.get());
    source->setInputStream(NSocketInputStream::create(socket).get());
    destination->setOutputStream(NSocketOutputStream::create(socket).get(), false);
    // Both directions must use the same framing before the first byte is read or written.
    source->enableVarintFraming();
    destination->enableVarintFraming();
    source->startMultichannel();
    destination->startMultichannel();
    auto server = nMake<Server>(argv[1], source.get(), destination.get());
    source->withEvents([&](ZVPTransportSrc::Events& events) { events.control.add(server.get(), &Server::onControl); });
    // Until the client closes the connection.
    while (source->readOnce(1.0) >= 0) { }
    destination->cancel();
    source->cancel();
    return 0;
}
