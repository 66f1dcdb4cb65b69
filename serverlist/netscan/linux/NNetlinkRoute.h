// The route look-up of the kernel's routing socket: a request for the route to one IPv4
// address, and the answer read from the bytes the kernel sends back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace NNetlinkRoute {

// What an answer says about the route.
enum Answer : int32_t { kNoAnswer = -1, kNoRoute = 0, kRoute = 1 };

// An RTM_GETROUTE request for the address (network byte order) with the sequence number.
std::vector<uint8_t> routeRequest(uint32_t ipv4, uint32_t sequence);

// The answer to the request of that sequence among the messages in the bytes: kRoute for a unicast
// route, kNoRoute for an error or a route that discards (unreachable, blackhole, prohibit), kNoAnswer
// when the bytes hold no complete answer to that request. Malformed messages end the walk.
Answer parseRouteAnswer(const uint8_t* bytes, size_t length, uint32_t sequence);

} // namespace NNetlinkRoute
