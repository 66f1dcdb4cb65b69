/*
 * Pins three separate pieces that touch the platform: the mapping of errno and status values to
 * result codes, the description of the processor, and the loading of libraries with symbol lookup.
 * The expected codes stand as plain numbers, so renumbering a constant fails here.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "CvShared/core/NResult.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/platform/NCPUInfo.h"
#include "CvShared/platform/NDLL.h"
#include "CvShared/text/NString.h"

TEST(NResultPosix, MapsErrnoValuesToResultCodes)
{
    struct Case {
        int errorNumber;
        int32_t code;
    } cases[] = {
        { EPERM, -8 },
        { ENOENT, -506 },
        { EIO, -500 },
        { EBADF, -14 },
        { EACCES, -501 },
        { EBUSY, -502 },
        { EEXIST, -503 },
        { EFBIG, -508 },
        { ENOSPC, -509 },
        { EROFS, -504 },
        { EPIPE, -109 },
        { EINPROGRESS, -101 },
        { EADDRINUSE, -100 },
        { EADDRNOTAVAIL, -113 },
        { ENETDOWN, -111 },
        { ENETUNREACH, -112 },
        { ECONNRESET, -106 },
        { ENOBUFS, -110 },
        { ENOTCONN, -108 },
        { ETIMEDOUT, -2 },
        { ECONNREFUSED, -104 },
        { EHOSTDOWN, -107 },
        { EHOSTUNREACH, -105 },
        { EDQUOT, -507 },
        { EOPNOTSUPP, -114 },
        { EAGAIN, -1 },
        { ENAMETOOLONG, -1 },
        { ELOOP, -1 },
        { ENOTEMPTY, -1 },
        { 0, -1 },
        { 123456, -1 },
    };
    // Numbers without a code of their own, such as ELOOP or 123456, become -1. So does 0:
    // fromErrno is for failures only, whereas fromStatus maps 0 to 0.
    for (const auto& [errorNumber, code] : cases)
        EXPECT_EQ(NResultPosix::fromErrno(errorNumber), code) << errorNumber;
    // Set directly before lastError, because a library call in between could overwrite errno.
    errno = ETIMEDOUT;
    EXPECT_EQ(NResultPosix::lastError(), kNResultTimeout);
    EXPECT_EQ(NResultPosix::fromStatus(0), 0);
    EXPECT_EQ(NResultPosix::fromStatus(7), -1);
    EXPECT_STREQ(NResultText(NResultPosix::fromErrno(ENOENT)), "File: no such file or directory");
}

TEST(NCPUInfo, AnswersTheBuildsProcessor)
{
    auto info = NCPUInfo::shared();
    ASSERT_TRUE(info);
    // Repeated calls must hand out the same object, not an equal one.
    EXPECT_EQ(info.get(), NCPUInfo::shared().get());
    EXPECT_STREQ(info->kindName()->UTF8String(), NCPUInfo::nameOfKind(info->kind()));
    EXPECT_TRUE(info->hasFPU());
#if defined(__x86_64__)
    EXPECT_EQ(info->kind(), kNCPUKindX86_64);
    EXPECT_TRUE(info->hasSSE2()); // every x86-64 processor has it
    EXPECT_FALSE(info->hasNEON());
#elif defined(__aarch64__)
    EXPECT_EQ(info->kind(), kNCPUKindARM64);
    EXPECT_TRUE(info->hasNEON());
#endif
    // Numbers outside the known kinds, negative ones included, get a text rather than a null
    // pointer.
    for (int32_t kind : { 0, 6, -1 })
        EXPECT_STREQ(NCPUInfo::nameOfKind(kind), "Unknown");
    EXPECT_STREQ(NCPUInfo::nameOfKind(4), "ARM64");
}

TEST(NDLL, LoadsLibrariesAndFindsSymbols)
{
    auto program = NDLL::create();
    EXPECT_EQ(program->symbolWithName(NSTR("div")), nullptr); // nothing loaded yet
    ASSERT_EQ(program->load(NString::emptyString()).m_code, 0);
    // The same name gave null before the load; div comes from the C library that the process
    // already uses.
    EXPECT_NE(program->symbolWithName(NSTR("div")), nullptr);
    EXPECT_EQ(program->symbolWithName(NSTR("no_such_symbol_anywhere")), nullptr);
    EXPECT_EQ(program->symbolWithName(nullptr), nullptr);

    auto math = NDLL::create();
    // This is the file name of the maths library under glibc on Linux; elsewhere the load would
    // not find it.
    ASSERT_EQ(math->load(NSTR("libm.so.6")).m_code, 0);
    using Cosine = double (*)(double);
    // The lookup returns a bare address, so the type in the cast must match the real signature of
    // cos; the compiler cannot check it.
    auto cosine = reinterpret_cast<Cosine>(math->symbolWithName(NSTR("cos")));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);

    EXPECT_EQ(NDLL::create()->load(NSTR("/nonexistent/libnothing.so")).m_code, -1);
}
