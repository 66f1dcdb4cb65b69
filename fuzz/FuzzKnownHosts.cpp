// The program's known_hosts file, which anybody with the account's folder may have edited: a few hosts looked up in
// the text and a key accepted for one of them. Nothing crashes; the accepted key is then the one key of its host,
// and accepting it again changes nothing.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "net/NSSHKnownHosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    static const char* const kHosts[] = { "h", "H", "127.0.0.1", "::1", "server.example", "h,x", "" };
    const std::string host = kHosts[input.takeByte() % (sizeof kHosts / sizeof *kHosts)];
    const int64_t port = input.takeByte() % 2 == 0 ? 22 : 2222;
    NSSHKnownHosts::Key key = { 0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32 };
    key.resize(key.size() + 32, input.takeByte());
    const std::string text(reinterpret_cast<const char*>(input.bytes), input.length);

    for (const std::string& lookedUp : { host, std::string("other") })
        for (const NSSHKnownHosts::Key& found : NSSHKnownHosts::keysFor(text, lookedUp, port))
            ZV_FUZZ_CHECK(!NSSHKnownHosts::keyType(found).empty());
    const std::string accepted = NSSHKnownHosts::withKey(text, host, port, key);
    const std::vector<NSSHKnownHosts::Key> keys = NSSHKnownHosts::keysFor(accepted, host, port);
    if (accepted != text) {
        ZV_FUZZ_CHECK(keys.size() == 1 && keys.front() == key);
        ZV_FUZZ_CHECK(NSSHKnownHosts::withKey(accepted, host, port, key) == accepted);
    }
    (void)NSSHKnownHosts::fingerprint(key);
    return 0;
}
