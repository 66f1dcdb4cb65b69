// What a VNC server sends during the security handshake: its type list, VeNCrypt's version, status and
// subtypes, the security result with its reason, then ServerInit. The first byte chooses the type the
// client takes (the offered one at that position) and, for VeNCrypt, the subtype; TLS subtypes fail in
// the TLS handshake over the fuzzer's bytes. Whatever the bytes, the handshake ends with a result code.
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDataOutputStream.h"
#include "fuzz/FuzzSupport.h"
#include "vnc/RFBClientEngine.h"

namespace {

class Owner final : public MRFBClientEngineOwner {
public:
    explicit Owner(uint8_t choice)
        : m_choice(choice)
    {
    }
    int32_t chooseSecurityType(const std::vector<uint8_t>& offered) override
    {
        return offered.empty() ? -1 : offered[m_choice % offered.size()];
    }
    int32_t chooseVeNCryptSubtype(const std::vector<int32_t>& subtypes, const std::vector<uint8_t>&) override
    {
        return subtypes.empty() ? -1 : subtypes[(m_choice >> 4) % subtypes.size()];
    }
    std::string userName() override { return "user"; }
    std::string password() override { return "password"; }

private:
    uint8_t m_choice;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    Owner owner(input.takeByte());
    RFBClientOptions options;
    options.maxDimension = 256;
    std::string script = "RFB 003.008\n";
    script.append(reinterpret_cast<const char*>(input.bytes), input.length);
    NSmartPtr<NData> bytes = NData::dataWithBytes(script.data(), script.size());
    NSmartPtr<NMutableData> sent = NMutableData::dataWithLength(0);
    auto engine = nMake<RFBClientEngine>(NDataInputStream::inputStreamWithData(bytes.get()).get(),
        NDataOutputStream::outputStreamWithData(sent.get()).get(), &owner, options);
    const int32_t result = engine->handshake();
    ZV_FUZZ_CHECK(result <= 0);
    if (result == 0) {
        NIntSize screen = engine->framebuffer()->size();
        ZV_FUZZ_CHECK(screen.width >= 1 && screen.width <= 256 && screen.height >= 1 && screen.height <= 256);
    }
    return 0;
}
