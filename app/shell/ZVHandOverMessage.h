// What a later start sends the running instance: a 4-byte big-endian length, then the arguments, each ended by a
// zero byte; at most 64 KiB in all.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ZVHandOverMessage {

inline constexpr size_t kMaxMessage = 65536;

std::string encode(const std::vector<std::string>& arguments);
// False when the bytes are not a whole, well-formed message of at most kMaxMessage bytes.
bool decode(const std::string& message, std::vector<std::string>& arguments);

} // namespace ZVHandOverMessage
