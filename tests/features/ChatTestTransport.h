// The chat transport of the chat tests: its state set by the test, packets received from JSON and every packet
// handed to it kept as a deep copy.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ChatJSON.h"
#include "features/chat/MZVChatDelegate.h"

namespace chattest {

class ScriptedTransport final : public NObject, public MZVChatDelegate {
    N_CLASS_NAME(ScriptedTransport)
public:
    N_QUERY_INTERFACE(NObject, MZVChatDelegate)

    bool isConnected() override { return connected; }
    bool isLoggedIn() override { return loggedIn; }
    int32_t sendMessage(const NDictionary* packet) override
    {
        if (packet == nullptr)
            return -1;
        // A deep copy: the pending array of a resend changes after it left.
        sent.push_back(chatjson::parse(chatjson::text(const_cast<NDictionary*>(packet))).as<NDictionary>());
        return 0;
    }

    void setState(bool isConnected, bool isLoggedIn)
    {
        connected = isConnected;
        loggedIn = isLoggedIn;
        onChatStateChanged.invokeAll();
    }
    void receive(const std::string& json)
    {
        NSmartPtr<NObject> packet = chatjson::parse(json);
        ASSERT_NE(packet, nullptr) << json;
        onChatMessage.invokeAll(queryInterfaceAs<NDictionary>(packet));
    }
    std::vector<NSmartPtr<NDictionary>> take()
    {
        std::vector<NSmartPtr<NDictionary>> out;
        out.swap(sent);
        return out;
    }

    bool connected = false;
    bool loggedIn = false;
    std::vector<NSmartPtr<NDictionary>> sent;
};

} // namespace chattest
