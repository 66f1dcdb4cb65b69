// The program's connection result codes for what a server reports: Set Error Info codes, NTSTATUS logon
// failures and the instance's connect errors.
#pragma once

#include <cstdint>

inline constexpr int32_t kRdpResultLogonFailure = -2050;

// A Set Error Info code, an NTSTATUS value or a connect error (10001 and up) as a result code; -1 for others.
int32_t rdp_error_to_result_code(uint32_t error);
