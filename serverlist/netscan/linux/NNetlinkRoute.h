// Requests to the kernel's routing socket and what is read from its answers: the route to one
// IPv4 address, and the aliases of the links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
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

// An RTM_GETLINK dump request with the sequence number.
std::vector<uint8_t> linkDumpRequest(uint32_t sequence);

// Adds the alias of every link message of that sequence in the bytes to the map (interface name to
// alias; links without an alias are left out). True once the end of the dump (or an error) was seen.
// Malformed messages and attributes end the walk.
bool parseLinkAliases(
    const uint8_t* bytes, size_t length, uint32_t sequence, std::map<std::string, std::string>& aliases);

} // namespace NNetlinkRoute
