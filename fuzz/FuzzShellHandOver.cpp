// What a later start sends the running instance: the hand-over message, and each argument (or the whole input)
// as a URL through the log redaction.
#include <string>
#include <vector>

#include "app/shell/ZVHandOverMessage.h"
#include "app/shell/ZVRedactedURL.h"
#include "fuzz/FuzzSupport.h"

namespace {

void redact(const std::string& text)
{
    const std::string shown = ZVRedactedURLText(text);
    // Redacting what was already redacted changes nothing.
    ZV_FUZZ_CHECK(ZVRedactedURLText(shown) == shown);
    // After the scheme of a URL, a fragment is only ever shown redacted.
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return;
    const size_t hash = shown.find('#', schemeEnd + 3);
    ZV_FUZZ_CHECK(hash == std::string::npos || shown.compare(hash, std::string::npos, "#<REDACTED>") == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    if (ZVHandOverMessage::decode(input, arguments)) {
        ZV_FUZZ_CHECK(ZVHandOverMessage::encode(arguments) == input);
        for (const std::string& argument : arguments)
            redact(argument);
    }
    redact(input);
    return 0;
}
