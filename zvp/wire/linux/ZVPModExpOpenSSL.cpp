// Big numbers through OpenSSL 3: BN_mod_exp with the exponent flagged constant-time.
#include <openssl/bn.h>

#include <memory>

#include "CvShared/core/NResult.h"
#include "zvp/wire/ZVPModExp.h"

namespace {

struct BNFree {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
struct CtxFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using BigNumber = std::unique_ptr<BIGNUM, BNFree>;

BigNumber fromBytes(const ZVPBigEndian& bytes)
{
    return BigNumber(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

} // namespace

int32_t ZVPModExp(
    const ZVPBigEndian& base, const ZVPBigEndian& exponent, const ZVPBigEndian& modulus, ZVPBigEndian* result)
{
    std::unique_ptr<BN_CTX, CtxFree> context(BN_CTX_new());
    BigNumber b = fromBytes(base);
    BigNumber e = fromBytes(exponent);
    BigNumber m = fromBytes(modulus);
    BigNumber r(BN_new());
    if (!context || !b || !e || !m || !r || BN_is_zero(m.get()))
        return kNResultFail;
    BN_set_flags(e.get(), BN_FLG_CONSTTIME);
    if (BN_mod_exp(r.get(), b.get(), e.get(), m.get(), context.get()) != 1)
        return kNResultFail;
    result->assign(static_cast<size_t>(BN_num_bytes(r.get())), 0);
    if (!result->empty())
        (void)BN_bn2bin(r.get(), result->data());
    return kNResultOK;
}

bool ZVPIsInOpenRange(const ZVPBigEndian& value, const ZVPBigEndian& modulus)
{
    BigNumber v = fromBytes(value);
    BigNumber m = fromBytes(modulus);
    BigNumber upper(BN_new());
    if (!v || !m || !upper || BN_copy(upper.get(), m.get()) == nullptr || BN_sub_word(upper.get(), 2) != 1)
        return false;
    return BN_cmp(v.get(), BN_value_one()) > 0 && BN_cmp(v.get(), upper.get()) <= 0 && !BN_is_negative(upper.get());
}
