#include "rdp/core/errors.h"

#include "CvShared/core/NLogger.h"

namespace {

// NTSTATUS values of failed logons.
constexpr uint32_t STATUS_LOGON_FAILURE = 0xC000006D;
constexpr uint32_t STATUS_WRONG_PASSWORD = 0xC000006A;
constexpr uint32_t STATUS_NO_SUCH_USER = 0xC0000064;
constexpr uint32_t STATUS_PASSWORD_EXPIRED = 0xC0000071;
constexpr uint32_t STATUS_PASSWORD_MUST_CHANGE = 0xC0000224;
constexpr uint32_t STATUS_NO_LOGON_SERVERS = 0xC000005E;
constexpr uint32_t STATUS_TRUSTED_DOMAIN_FAILURE = 0xC000018C;
constexpr uint32_t STATUS_TRUSTED_RELATIONSHIP_FAILURE = 0xC000018D;
constexpr uint32_t STATUS_TRUST_FAILURE = 0xC0000190;
constexpr uint32_t STATUS_ACCOUNT_DISABLED = 0xC0000072;
constexpr uint32_t STATUS_ACCOUNT_LOCKED_OUT = 0xC0000234;
constexpr uint32_t STATUS_ACCOUNT_RESTRICTION = 0xC000006E;

int32_t resultOf(uint32_t error)
{
    switch (error) {
    case 1: // idle timeout, logon timeout, disconnected by another connection, out of memory, denied
    case 2:
    case 3:
    case 4:
    case 5:
        return -3000 - int32_t(error);
    case 7:
        return -3006;
    case 9:
        return -3007;
    case 0xA:
        return -3008;
    case 0xB:
        return -3009;
    case 0xC:
        return -3010;
    case STATUS_LOGON_FAILURE:
    case STATUS_WRONG_PASSWORD:
    case STATUS_NO_SUCH_USER:
        return kRdpResultLogonFailure;
    case STATUS_PASSWORD_EXPIRED:
        return -3209;
    case STATUS_PASSWORD_MUST_CHANGE:
        return -3012;
    case STATUS_NO_LOGON_SERVERS:
        return -3014;
    case STATUS_TRUSTED_DOMAIN_FAILURE:
    case STATUS_TRUSTED_RELATIONSHIP_FAILURE:
    case STATUS_TRUST_FAILURE:
        return -3027;
    case STATUS_ACCOUNT_DISABLED:
        return -3206;
    case STATUS_ACCOUNT_LOCKED_OUT:
        return -3207;
    case STATUS_ACCOUNT_RESTRICTION:
        return -3208;
    case 10011: // licensing failed
        return -3011;
    case 10010: // the gateway's
        return -3030;
    default:
        // Licensing errors of the Set Error Info PDU.
        if (error >= 0x100 && error <= 0x10A)
            return -3011;
        return -1;
    }
}

} // namespace

int32_t rdp_error_to_result_code(uint32_t error)
{
    int32_t result = resultOf(error);
    NLog("rdp", nullptr, kNLogDebug, "rdp err %d", result);
    return result;
}
