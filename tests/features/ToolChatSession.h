// zvtool chat: the chat manager driven by one JSON object a line, answering with one JSON object a line
// per packet handed to the transport, per event of the manager and of its dialogs, and per dump or search.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChatJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NTimer.h"
#include "ZvTool.h"
#include "features/chat/ZVChat.h"

namespace chattool {

inline void printLine(NObject* object)
{
    std::string line = chatjson::text(object) + "\n";
    zvtool::writeStdout(line);
    std::fflush(stdout);
}

inline NSmartPtr<NMutableDictionary> eventLine(const char* name, ZVChatDialog* dialog)
{
    NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
    line->setObject(NString::stringWithUTF8String(name), NSTR("event"));
    if (dialog != nullptr)
        line->setOrRemoveObject(dialog->chatUID(), NSTR("chat"));
    return line;
}

inline NSmartPtr<NMutableArray> indexArray(const NIndexSet* set)
{
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (uint64_t i = 0; set != nullptr && i < set->rangeCount(); ++i) {
        const NRange range = set->rangeAt(i);
        for (uint64_t k = range.location; k < range.location + range.length; ++k)
            out->addObject(NNumber::numberWithUnsignedInt64(k));
    }
    return out;
}

// The transport of `chat run`: its state comes from the script and every packet is printed.
class ScriptedTransport final : public NObject, public MZVChatDelegate {
    N_CLASS_NAME(ScriptedTransport)
public:
    N_QUERY_INTERFACE(NObject, MZVChatDelegate)

    bool isConnected() override { return m_connected; }
    bool isLoggedIn() override { return m_loggedIn; }
    int32_t sendMessage(const NDictionary* packet) override
    {
        if (packet == nullptr)
            return -1;
        NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
        line->setObject(const_cast<NDictionary*>(packet), NSTR("out"));
        printLine(line);
        return 0;
    }
    void setState(bool connected, bool loggedIn)
    {
        m_connected = connected;
        m_loggedIn = loggedIn;
        onChatStateChanged.invokeAll();
    }

private:
    bool m_connected = false;
    bool m_loggedIn = false;
};

class Session final : public NObject {
    N_CLASS_NAME(Session)
public:
    N_QUERY_INTERFACE(NObject)

    // `scripted` is the transport of `chat run`, null for `chat live`.
    Session(ZVChat* chat, ScriptedTransport* scripted)
        : m_chat(chat)
        , m_scripted(scripted)
        , m_watched(NMutableArray::array())
    {
        chat->stateChanged.add(this, &Session::chatState);
        chat->unreadCountChanged.add(this, &Session::chatUnread);
        chat->textMessageReceived.add(this, &Session::chatMessage);
    }

    void close()
    {
        for (uint64_t i = 0; i < m_watched->count(); ++i)
            unwatch(queryInterfaceAs<ZVChatDialog>(m_watched->rawObjectAtIndex(i)));
        m_watched->removeAllObjects();
        m_chat->stateChanged.removeTarget(this);
        m_chat->unreadCountChanged.removeTarget(this);
        m_chat->textMessageReceived.removeTarget(this);
    }

    // False with a message for a line that is not one of the commands.
    bool handle(const std::string& text, std::string& error)
    {
        NSmartPtr<NObject> parsed = chatjson::parse(text);
        auto* line = queryInterfaceAs<NDictionary>(parsed.get());
        if (line == nullptr || line->count() != 1) {
            error = "not a JSON object with one command";
            return false;
        }
        NSmartPtr<NString> command = line->allKeys()->firstString();
        if (command == nullptr) {
            error = "not a command";
            return false;
        }
        const std::string name = command->stdString();
        NSmartPtr<NObject> value = line->objectForKey(command);
        auto* array = queryInterfaceAs<NArray>(value.get());
        auto* string = queryInterfaceAs<NString>(value.get());
        auto* number = queryInterfaceAs<NNumber>(value.get());
        if (m_scripted != nullptr && name == "state") {
            if (array == nullptr || array->count() != 2
                || queryInterfaceAs<NNumber>(array->rawObjectAtIndex(0)) == nullptr
                || queryInterfaceAs<NNumber>(array->rawObjectAtIndex(1)) == nullptr) {
                error = "state takes [CONNECTED, LOGGEDIN]";
                return false;
            }
            m_scripted->setState(queryInterfaceAs<NNumber>(array->rawObjectAtIndex(0))->boolValue(),
                queryInterfaceAs<NNumber>(array->rawObjectAtIndex(1))->boolValue());
            watchDialogs();
            return true;
        }
        if (m_scripted != nullptr && name == "clock") {
            if (number == nullptr) {
                error = "clock takes SECONDS";
                return false;
            }
            NTimer::setTestTime(number->doubleValue());
            return true;
        }
        if (name == "in") {
            auto* packet = queryInterfaceAs<NDictionary>(value.get());
            if (packet == nullptr) {
                error = "in takes a packet";
                return false;
            }
            m_chat->transportPacketReceived(packet);
            watchDialogs();
            return true;
        }
        if (name == "search") {
            if (string == nullptr && queryInterfaceAs<NNull>(value.get()) == nullptr) {
                error = "search takes TEXT";
                return false;
            }
            NSmartPtr<NMutableArray> found = m_chat->dialogsMatchingSearch(string);
            NSmartPtr<NMutableArray> titles = NMutableArray::array();
            for (uint64_t i = 0; i < found->count(); ++i)
                titles->addObject(queryInterfaceAs<ZVChatDialog>(found->rawObjectAtIndex(i))->title());
            printLine(NDictionary::dictionaryWithObject(titles, NSTR("titles")));
            return true;
        }
        if (name == "select") {
            if (string == nullptr && queryInterfaceAs<NNull>(value.get()) == nullptr) {
                error = "select takes CHAT or null";
                return false;
            }
            if (string != nullptr)
                m_chat->selectDialogWithUID(string);
            else
                m_chat->clearSelectedDialog();
            return true;
        }
        if (name == "send" || name == "autoread") {
            if (array == nullptr || array->count() != 2
                || queryInterfaceAs<NString>(array->rawObjectAtIndex(0)) == nullptr
                || (name == "send" && queryInterfaceAs<NString>(array->rawObjectAtIndex(1)) == nullptr)
                || (name == "autoread" && queryInterfaceAs<NNumber>(array->rawObjectAtIndex(1)) == nullptr)) {
                error = name + " takes [CHAT, " + (name == "send" ? "TEXT]" : "BOOL]");
                return false;
            }
            ZVChatDialog* dialog = dialogFor(queryInterfaceAs<NString>(array->rawObjectAtIndex(0)));
            if (dialog == nullptr)
                return true;
            if (name == "send")
                dialog->sendMessage(queryInterfaceAs<NString>(array->rawObjectAtIndex(1)));
            else
                dialog->setAutoRead(queryInterfaceAs<NNumber>(array->rawObjectAtIndex(1))->boolValue());
            return true;
        }
        if (name == "typing" || name == "read" || name == "history" || name == "dump") {
            if (string == nullptr) {
                error = name + " takes CHAT";
                return false;
            }
            ZVChatDialog* dialog = dialogFor(string);
            if (dialog == nullptr)
                return true;
            if (name == "typing")
                dialog->sendTyping();
            else if (name == "read")
                dialog->markAsRead();
            else if (name == "history")
                dialog->requestHistory();
            else
                dump(dialog);
            return true;
        }
        error = "unknown command " + name;
        return false;
    }

    // Every dialog of the table gets its events watched; dropped ones are let go.
    void watchDialogs()
    {
        NMutableArray* dialogs = m_chat->dialogs();
        for (uint64_t i = m_watched->count(); i-- > 0;) {
            NObject* dialog = m_watched->rawObjectAtIndex(i);
            if (!dialogs->containsObject(dialog)) {
                unwatch(queryInterfaceAs<ZVChatDialog>(dialog));
                m_watched->removeObjectAtIndex(i);
            }
        }
        for (uint64_t i = 0; i < dialogs->count(); ++i) {
            auto* dialog = queryInterfaceAs<ZVChatDialog>(dialogs->rawObjectAtIndex(i));
            if (m_watched->containsObject(dialog))
                continue;
            dialog->rowsInserted.add(this, &Session::rowsInserted);
            dialog->rowsUpdated.add(this, &Session::rowsUpdated);
            dialog->typingChanged.add(this, &Session::typingChanged);
            dialog->onlineStatusChanged.add(this, &Session::onlineChanged);
            dialog->unreadCountChanged.add(this, &Session::dialogUnread);
            m_watched->addObject(dialog);
        }
    }

private:
    void unwatch(ZVChatDialog* dialog)
    {
        dialog->rowsInserted.removeTarget(this);
        dialog->rowsUpdated.removeTarget(this);
        dialog->typingChanged.removeTarget(this);
        dialog->onlineStatusChanged.removeTarget(this);
        dialog->unreadCountChanged.removeTarget(this);
    }

    ZVChatDialog* dialogFor(const NString* chatUID)
    {
        ZVChatDialog* dialog = m_chat->dialogWithUID(chatUID);
        if (dialog == nullptr) {
            NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
            line->setObject(NSTR("no dialog"), NSTR("error"));
            line->setObject(const_cast<NString*>(chatUID), NSTR("chat"));
            printLine(line);
        }
        return dialog;
    }

    void dump(ZVChatDialog* dialog)
    {
        NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
        line->setOrRemoveObject(dialog->chatUID(), NSTR("dialog"));
        line->setOrRemoveObject(dialog->title(), NSTR("title"));
        line->setOrRemoveObject(dialog->subtitle(), NSTR("subtitle"));
        line->setOrRemoveObject(dialog->statusSubtitle(), NSTR("status"));
        line->setObject(NNumber::numberWithBool(dialog->isOnline()), NSTR("online"));
        line->setObject(NNumber::numberWithUnsignedInt64(dialog->unreadCount()), NSTR("unread"));
        line->setObject(NNumber::numberWithBool(dialog->isTyping()), NSTR("typing"));
        NSmartPtr<NMutableArray> rows = NMutableArray::array();
        for (uint64_t i = 0; i < dialog->rowCount(); ++i) {
            NSmartPtr<NObject> row = dialog->rowAtIndex(i);
            if (auto* date = queryInterfaceAs<NDate>(row.get())) {
                rows->addObject(NDictionary::dictionaryWithObject(
                    NString::stringWithStdString(chatjson::isoString(date)), NSTR("date")));
                continue;
            }
            auto* message = queryInterfaceAs<NDictionary>(row.get());
            NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
            for (const char* key : { "uid", "tmpuid", "status", "from", "body" }) {
                NSmartPtr<NString> name = NString::stringWithUTF8String(key);
                NSmartPtr<NObject> item = message != nullptr ? message->objectForKey(name) : nullptr;
                entry->setObject(item != nullptr ? item.get() : NNull::null(), name);
            }
            rows->addObject(entry);
        }
        line->setObject(rows, NSTR("rows"));
        printLine(line);
    }

    void chatState(ZVChat*)
    {
        watchDialogs();
        printLine(eventLine("state", nullptr));
    }
    void chatUnread(ZVChat*, uint64_t total)
    {
        NSmartPtr<NMutableDictionary> line = eventLine("unread", nullptr);
        line->setObject(NNumber::numberWithUnsignedInt64(total), NSTR("total"));
        printLine(line);
    }
    void chatMessage(ZVChatDialog* dialog, NDictionary* description)
    {
        NSmartPtr<NMutableDictionary> line = eventLine("message", dialog);
        line->setOrRemoveObject(description->objectForKey(NSTR("isNew")), NSTR("isNew"));
        line->setOrRemoveObject(description->objectForKey(NSTR("from")), NSTR("from"));
        line->setOrRemoveObject(description->objectForKey(NSTR("text")), NSTR("text"));
        printLine(line);
    }
    void rowsInserted(ZVChatDialog* dialog, NIndexSet* rows)
    {
        NSmartPtr<NMutableDictionary> line = eventLine("rows", dialog);
        line->setObject(indexArray(rows), NSTR("inserted"));
        printLine(line);
    }
    void rowsUpdated(ZVChatDialog* dialog, NIndexSet* rows, NDictionary* map)
    {
        NSmartPtr<NMutableDictionary> line = eventLine("updated", dialog);
        line->setObject(indexArray(rows), NSTR("rows"));
        // JSON keys are texts: the temporary ids in decimal.
        NSmartPtr<NMutableDictionary> pairs = NMutableDictionary::dictionary();
        NSmartPtr<NMutableArray> keys = map->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            if (auto* tmpuid = queryInterfaceAs<NNumber>(key))
                pairs->setObject(
                    map->objectForKey(key), NString::stringWithCFormat("%lld", (long long)tmpuid->int64Value()));
        }
        line->setObject(pairs, NSTR("map"));
        printLine(line);
    }
    void typingChanged(ZVChatDialog* dialog, bool on)
    {
        NSmartPtr<NMutableDictionary> line = eventLine("typing", dialog);
        line->setObject(NNumber::numberWithBool(on), NSTR("on"));
        printLine(line);
    }
    void onlineChanged(ZVChatDialog* dialog) { printLine(eventLine("online", dialog)); }
    void dialogUnread(ZVChatDialog* dialog, uint64_t count)
    {
        NSmartPtr<NMutableDictionary> line = eventLine("dialogUnread", dialog);
        line->setObject(NNumber::numberWithUnsignedInt64(count), NSTR("count"));
        printLine(line);
    }

    NSmartPtr<ZVChat> m_chat;
    ScriptedTransport* m_scripted;
    NSmartPtr<NMutableArray> m_watched;
};

// Feeds the session one line of standard input at a time until its end or a malformed line, whose number
// goes into the usage error (status 2). With `serveLoop` the main loop runs between lines, so that
// replies and pushed updates arrive meanwhile.
inline int runLines(Session* session, bool serveLoop)
{
    auto lines = std::make_shared<std::deque<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    if (serveLoop) {
        std::thread reader([lines, mutex, ended] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard<std::mutex> lock(*mutex);
                lines->push_back(line);
            }
            *ended = true;
        });
        reader.detach(); // a blocked read of standard input ends with the process
    }
    NSmartPtr<NRunLoop> loop = serveLoop ? NMainThreadLoop::mainRunLoop() : nullptr;
    uint64_t number = 0;
    for (;;) {
        std::string line;
        if (!serveLoop) {
            if (!std::getline(std::cin, line))
                return 0;
        } else {
            bool have = false;
            {
                std::lock_guard<std::mutex> lock(*mutex);
                if (!lines->empty()) {
                    line = lines->front();
                    lines->pop_front();
                    have = true;
                } else if (*ended) {
                    return 0;
                }
            }
            if (!have) {
                (void)loop->runForInterval(0.01);
                continue;
            }
        }
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        std::string error;
        if (!session->handle(line, error))
            return zvtool::usageError("line " + std::to_string(number) + ": " + error);
    }
}

} // namespace chattool
