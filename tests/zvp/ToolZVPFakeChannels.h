// The fake channel clients of zvtool session connect --fake-channels, for the other zvtool commands that
// drive own-protocol sessions: they open their channels on the wire under their real names, and the fake
// VIDEO reports remote displays of the given sizes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Registers the fakes ahead of the real channel clients; once per run.
void zvtoolUseFakeChannels(const std::vector<std::pair<int64_t, int64_t>>& displays);
