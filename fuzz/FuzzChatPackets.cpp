// What the chat service sends: a binary property list holding an array of chat packets, each handed to a
// logged-in chat manager as the transport would, with the user's actions between them.
#include "CvShared/text/NPropertyList.h"
#include "CvShared/threads/NTimer.h"
#include "features/chat/ZVChat.h"
#include "fuzz/FuzzSupport.h"

namespace {

class FuzzTransport final : public NObject, public MZVChatDelegate {
    N_CLASS_NAME(FuzzTransport)
public:
    N_QUERY_INTERFACE(NObject, MZVChatDelegate)

    bool isConnected() override { return true; }
    bool isLoggedIn() override { return loggedIn; }
    int32_t sendMessage(const NDictionary* packet) override { return packet != nullptr ? 0 : -1; }

    bool loggedIn = true;
};

uint64_t itemCount(const NDictionary* packet)
{
    auto content = packet->objectForKeyAs<NArray>(NSTR("content"));
    return content != nullptr ? content->count() : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NObject> root = NPropertyList::read(NData::dataWithBytes(data, size));
    auto* packets = queryInterfaceAs<NArray>(root);
    if (packets == nullptr)
        return 0;
    NTimer::setTestTime(1000);
    auto transport = nMake<FuzzTransport>();
    auto chat = nMake<ZVChat>();
    chat->setDelegate(transport);
    uint64_t items = 0;
    for (uint64_t i = 0; i < packets->count(); ++i) {
        auto* packet = queryInterfaceAs<NDictionary>(packets->rawObjectAtIndex(i));
        if (packet == nullptr)
            continue;
        items += itemCount(packet);
        chat->transportPacketReceived(packet);
        NTimer::setTestTime(1000 + 3.0 * double(i + 1));
        NMutableArray* dialogs = chat->dialogs();
        for (uint64_t d = 0; d < dialogs->count(); ++d) {
            auto* dialog = static_cast<ZVChatDialog*>(dialogs->rawObjectAtIndex(d));
            // Every row is a message or a date marker, and there are at most two markers per message.
            ZV_FUZZ_CHECK(dialog->rowCount() <= 3 * (items + 2 * i + 2));
            for (uint64_t row = 0; row < dialog->rowCount(); ++row) {
                NSmartPtr<NObject> value = dialog->rowAtIndex(row);
                ZV_FUZZ_CHECK(queryInterfaceAs<NDictionary>(value.get()) != nullptr
                    || queryInterfaceAs<NDate>(value.get()) != nullptr);
                (void)dialog->isFirstMessageOfGroup(row);
            }
            (void)dialog->statusSubtitle();
            dialog->markAsRead();
            dialog->requestHistory();
            if (i % 2 == 0)
                dialog->sendMessage(NSTR("x"));
        }
        (void)chat->dialogsMatchingSearch(NSTR("a"));
        (void)chat->users();
    }
    // A lost login keeps the unconfirmed messages; the next one resends them.
    transport->loggedIn = false;
    chat->transportStateChanged();
    transport->loggedIn = true;
    chat->transportStateChanged();
    chat->setDelegate(nullptr);
    NTimer::setTestTime(1e6);
    NTimer::clearTestTime();
    return 0;
}
