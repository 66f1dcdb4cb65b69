// zevolan-clipboard-helper: owns the X11 CLIPBOARD selection for the program that starts it. Messages on standard
// input: one command byte, a 4-byte little-endian length and the data. 0x34 carries a binary property list
// {target: data} that is then served; 0x12 an array of promised targets, announced at once and fetched when a paste
// asks (the byte i + 1 on standard output, i the target's index). The byte 0 says the selection was taken. After
// the end of input or SIGTERM it serves what it owns until another owner takes the selection.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NString.h"

namespace {

constexpr uint8_t kCommandPromises = 0x12;
constexpr uint8_t kCommandPasteboard = 0x34;
// Below the five seconds after which Qt's requestors give up.
constexpr int kPromiseWaitMilliseconds = 4000;
// A message larger than this is not one of ours.
constexpr uint32_t kMaxMessageLength = 512u * 1024 * 1024;

int gStopPipe[2] = { -1, -1 };

using Clock = std::chrono::steady_clock;

struct Request {
    xcb_window_t requestor;
    xcb_atom_t selection;
    xcb_atom_t target;
    xcb_atom_t property;
    xcb_timestamp_t time;
};

struct HeldRequest {
    Request request;
    Clock::time_point deadline;
};

struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string data;
    size_t offset = 0;
    Clock::time_point deadline;
};

class Helper {
public:
    ~Helper()
    {
        for (auto* event : m_deferred)
            std::free(event);
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool start()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        m_window = xcb_generate_id(m_connection);
        uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_timestamp = atom("TIMESTAMP");
        m_incr = atom("INCR");
        m_atomType = XCB_ATOM_ATOM;
        m_stamp = atom("_ZV_HELPER_STAMP");
        // Requests and the INCR chunks stay well inside what the server takes in one request.
        uint32_t maximum = xcb_get_maximum_request_length(m_connection) * 4;
        m_chunk = std::max<size_t>(4096, std::min<size_t>(maximum > 1024 ? maximum - 1024 : 4096, 1u << 20));
        xcb_flush(m_connection);
        return true;
    }

    int run()
    {
        std::string input;
        while (true) {
            if (m_inputEnded && !m_owned)
                return 0;
            std::vector<pollfd> watched;
            watched.push_back({ xcb_get_file_descriptor(m_connection), POLLIN, 0 });
            watched.push_back({ gStopPipe[0], POLLIN, 0 });
            if (!m_inputEnded)
                watched.push_back({ 0, POLLIN, 0 });
            int ready = ::poll(watched.data(), nfds_t(watched.size()), timeout());
            if (ready < 0 && errno != EINTR)
                return 1;
            if (watched[1].revents & POLLIN) {
                char byte;
                [[maybe_unused]] ssize_t count = ::read(gStopPipe[0], &byte, 1);
                // What was written before the signal is still taken: a sender that stops us right after its
                // last message means that message too.
                if (!m_inputEnded)
                    drainInput(input);
                m_inputEnded = true;
            }
            if (!m_inputEnded && watched.size() > 2 && (watched[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[65536];
                ssize_t count = ::read(0, buffer, sizeof buffer);
                if (count <= 0 && !(count < 0 && errno == EINTR)) {
                    m_inputEnded = true;
                } else if (count > 0) {
                    input.append(buffer, size_t(count));
                    if (!takeMessages(input))
                        m_inputEnded = true;
                }
            }
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                handle(event);
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection))
                return 1;
            expire();
            xcb_flush(m_connection);
        }
    }

private:
    xcb_atom_t atom(const std::string& name)
    {
        auto found = m_atoms.find(name);
        if (found != m_atoms.end())
            return found->second;
        auto cookie = xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.c_str());
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        m_atoms[name] = value;
        return value;
    }

    int timeout() const
    {
        Clock::time_point next = Clock::time_point::max();
        for (const auto& held : m_held)
            next = std::min(next, held.deadline);
        for (const auto& transfer : m_transfers)
            next = std::min(next, transfer.deadline);
        if (next == Clock::time_point::max())
            return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        return int(std::max<int64_t>(0, left + 1));
    }

    void drainInput(std::string& input)
    {
        while (true) {
            pollfd watched { 0, POLLIN, 0 };
            if (::poll(&watched, 1, 0) <= 0 || (watched.revents & POLLIN) == 0)
                break;
            char buffer[65536];
            ssize_t count = ::read(0, buffer, sizeof buffer);
            if (count <= 0)
                break;
            input.append(buffer, size_t(count));
        }
        takeMessages(input);
    }

    // False when the input is no stream of our messages.
    bool takeMessages(std::string& input)
    {
        while (input.size() >= 5) {
            uint8_t command = uint8_t(input[0]);
            uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length |= uint32_t(uint8_t(input[size_t(1 + i)])) << (8 * i);
            if (length > kMaxMessageLength)
                return false;
            if (input.size() < 5 + size_t(length))
                return true;
            auto data = NData::dataWithBytes(reinterpret_cast<const uint8_t*>(input.data()) + 5, length);
            input.erase(0, 5 + size_t(length));
            if (command == kCommandPasteboard)
                takeContent(data);
            else if (command == kCommandPromises)
                takePromises(data);
        }
        return true;
    }

    void takeContent(const NData* data)
    {
        auto object = NPropertyList::read(data);
        auto dictionary = object.as<NDictionary>();
        if (!dictionary)
            return;
        std::map<std::string, std::string> content;
        NDictionaryIterator iterator(dictionary, true);
        NSmartPtr<NObject> value;
        while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
            auto target = key.as<NString>();
            auto bytes = value.as<NData>();
            if (!target || target->length() == 0)
                continue;
            content[target->stdString()] = bytes
                ? std::string(reinterpret_cast<const char*>(bytes->bytes()), size_t(bytes->length()))
                : std::string();
        }
        bool delivery = m_owned && !m_promised.empty() && !content.empty();
        for (const auto& [target, bytes] : content)
            delivery = delivery && std::find(m_promised.begin(), m_promised.end(), target) != m_promised.end();
        if (delivery) {
            // The data of promised targets: kept for later pastes, and the waiting ones are answered.
            for (auto& [target, bytes] : content)
                m_content[target] = bytes;
            for (auto held = m_held.begin(); held != m_held.end();) {
                auto name = atomName(held->request.target);
                if (m_content.count(name) != 0) {
                    answer(held->request);
                    held = m_held.erase(held);
                } else {
                    ++held;
                }
            }
            return;
        }
        refuseHeld();
        m_content = std::move(content);
        m_promised.clear();
        m_asked.clear();
        own();
    }

    void takePromises(const NData* data)
    {
        auto array = NPropertyList::read(data).as<NArray>();
        if (!array)
            return;
        refuseHeld();
        m_content.clear();
        m_promised.clear();
        m_asked.clear();
        for (uint64_t i = 0; i < array->count(); ++i) {
            auto target = array->objectAtIndex(i).as<NString>();
            m_promised.push_back(target ? target->stdString() : std::string());
        }
        own();
    }

    xcb_timestamp_t serverTime()
    {
        // A zero-length append brings a PropertyNotify that carries the server's time.
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, m_stamp, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(m_connection);
        while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
            uint8_t type = event->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY) {
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->window == m_window && notify->atom == m_stamp) {
                    xcb_timestamp_t time = notify->time;
                    std::free(event);
                    return time;
                }
            }
            m_deferred.push_back(event);
        }
        return XCB_CURRENT_TIME;
    }

    void own()
    {
        m_ownTime = serverTime();
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, m_ownTime);
        auto cookie = xcb_get_selection_owner(m_connection, m_clipboard);
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(m_connection, cookie, nullptr);
        m_owned = reply && reply->owner == m_window;
        std::free(reply);
        for (auto* event : m_deferred) {
            handle(event);
            std::free(event);
        }
        m_deferred.clear();
    }

    std::string atomName(xcb_atom_t value)
    {
        for (const auto& [name, known] : m_atoms) {
            if (known == value)
                return name;
        }
        auto cookie = xcb_get_atom_name(m_connection, value);
        xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(m_connection, cookie, nullptr);
        std::string name;
        if (reply)
            name.assign(xcb_get_atom_name_name(reply), size_t(xcb_get_atom_name_name_length(reply)));
        std::free(reply);
        if (!name.empty())
            m_atoms[name] = value;
        return name;
    }

    void notify(const Request& request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t event {};
        event.response_type = XCB_SELECTION_NOTIFY;
        event.time = request.time;
        event.requestor = request.requestor;
        event.selection = request.selection;
        event.target = request.target;
        event.property = property;
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&event));
    }

    void answer(const Request& request)
    {
        auto found = m_content.find(atomName(request.target));
        if (found == m_content.end()) {
            notify(request, XCB_ATOM_NONE);
            return;
        }
        const std::string& data = found->second;
        if (data.size() > m_chunk) {
            uint32_t size = uint32_t(data.size());
            uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, m_incr,
                32, 1, &size);
            m_transfers.push_back({ request.requestor, request.property, request.target, data, 0,
                Clock::now() + std::chrono::seconds(30) });
        } else {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                request.target, 8, uint32_t(data.size()), data.data());
        }
        notify(request, request.property);
    }

    void selectionRequest(const xcb_selection_request_event_t* event)
    {
        Request request { event->requestor, event->selection, event->target,
            event->property == XCB_ATOM_NONE ? event->target : event->property, event->time };
        if (!m_owned || event->selection != m_clipboard || event->owner != m_window) {
            notify(request, XCB_ATOM_NONE);
            return;
        }
        if (event->target == m_targets) {
            std::vector<xcb_atom_t> list { m_targets, m_timestamp };
            for (const auto& [target, bytes] : m_content)
                list.push_back(atom(target));
            for (const auto& target : m_promised) {
                xcb_atom_t value = atom(target);
                if (!target.empty() && std::find(list.begin(), list.end(), value) == list.end())
                    list.push_back(value);
            }
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                m_atomType, 32, uint32_t(list.size()), list.data());
            notify(request, request.property);
            return;
        }
        if (event->target == m_timestamp) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                XCB_ATOM_INTEGER, 32, 1, &m_ownTime);
            notify(request, request.property);
            return;
        }
        std::string name = atomName(event->target);
        if (m_content.count(name) != 0) {
            answer(request);
            return;
        }
        auto promised = std::find(m_promised.begin(), m_promised.end(), name);
        if (name.empty() || promised == m_promised.end()) {
            notify(request, XCB_ATOM_NONE);
            return;
        }
        // Asked once; later pastes of the same target wait for the same answer.
        if (std::find(m_asked.begin(), m_asked.end(), name) == m_asked.end()) {
            m_asked.push_back(name);
            uint8_t byte = uint8_t(std::distance(m_promised.begin(), promised) + 1);
            writeByte(byte);
        }
        m_held.push_back({ request, Clock::now() + std::chrono::milliseconds(kPromiseWaitMilliseconds) });
    }

    void propertyNotify(const xcb_property_notify_event_t* event)
    {
        if (event->state != XCB_PROPERTY_DELETE)
            return;
        for (auto transfer = m_transfers.begin(); transfer != m_transfers.end(); ++transfer) {
            if (transfer->requestor != event->window || transfer->property != event->atom)
                continue;
            size_t length = std::min(m_chunk, transfer->data.size() - transfer->offset);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property,
                transfer->type, 8, uint32_t(length), transfer->data.data() + transfer->offset);
            transfer->deadline = Clock::now() + std::chrono::seconds(30);
            if (length == 0) {
                m_transfers.erase(transfer);
            } else {
                transfer->offset += length;
            }
            return;
        }
    }

    void handle(xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            selectionRequest(reinterpret_cast<xcb_selection_request_event_t*>(event));
            break;
        case XCB_SELECTION_CLEAR: {
            auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
            if (clear->selection == m_clipboard && m_owned) {
                m_owned = false;
                refuseHeld();
                m_content.clear();
                m_promised.clear();
                m_asked.clear();
                writeByte(0);
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY:
            propertyNotify(reinterpret_cast<xcb_property_notify_event_t*>(event));
            break;
        default:
            break;
        }
    }

    void refuseHeld()
    {
        for (const auto& held : m_held)
            notify(held.request, XCB_ATOM_NONE);
        m_held.clear();
    }

    void expire()
    {
        auto now = Clock::now();
        for (auto held = m_held.begin(); held != m_held.end();) {
            if (held->deadline <= now) {
                notify(held->request, XCB_ATOM_NONE);
                held = m_held.erase(held);
            } else {
                ++held;
            }
        }
        m_transfers.erase(std::remove_if(m_transfers.begin(), m_transfers.end(),
                              [now](const Transfer& transfer) { return transfer.deadline <= now; }),
            m_transfers.end());
    }

    void writeByte(uint8_t byte)
    {
        if (m_inputEnded)
            return;
        while (::write(1, &byte, 1) < 0 && errno == EINTR) { }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_targets = 0, m_timestamp = 0, m_incr = 0, m_atomType = 0, m_stamp = 0;
    xcb_timestamp_t m_ownTime = XCB_CURRENT_TIME;
    size_t m_chunk = 65536;
    bool m_owned = false;
    bool m_inputEnded = false;
    std::map<std::string, xcb_atom_t> m_atoms;
    std::map<std::string, std::string> m_content;
    std::vector<std::string> m_promised;
    std::vector<std::string> m_asked;
    std::vector<HeldRequest> m_held;
    std::vector<Transfer> m_transfers;
    std::vector<xcb_generic_event_t*> m_deferred;
};

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction action {};
    action.sa_handler = [](int) {
        char byte = 0;
        [[maybe_unused]] ssize_t count = ::write(gStopPipe[1], &byte, 1);
    };
    sigaction(SIGTERM, &action, nullptr);
    Helper helper;
    if (!helper.start())
        return 1;
    return helper.run();
}
