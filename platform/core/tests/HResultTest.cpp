/*
 * Pins the mapping between Win32 error codes and HRESULTs in both directions, their texts and
 * names, and the translation of exceptions at a boundary. boundary() runs a piece of work and
 * turns whatever it throws into an HRESULT, so callers behind it see codes only.
 */
#include "platform/core/HResult.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace kf::core;

namespace {

TEST(HResult, WrapsWin32CodesAndTellsSuccessFromFailure)
{
    struct Case { DWORD error; HRESULT expected; };
    constexpr Case cases[] = {
        {ERROR_SUCCESS, S_OK},
        {ERROR_FILE_NOT_FOUND, makeHResult(0x80070002)},
        {ERROR_ACCESS_DENIED, E_ACCESSDENIED},
        {ERROR_INVALID_PARAMETER, E_INVALIDARG},
        {ERROR_MORE_DATA, makeHResult(0x800700EA)},
        {ERROR_NO_MORE_ITEMS, makeHResult(0x80070103)},
        {ERROR_TOO_MANY_POSTS, makeHResult(0x8007012A)},
    };
    for (const auto& c : cases) {
        // A non-zero code goes into the low 16 bits under 0x80070000: 234 is 0xEA and gives
        // 0x800700EA. Zero is the exception and maps to S_OK.
        EXPECT_EQ(HRESULT_FROM_WIN32(c.error), c.expected) << c.error;
        EXPECT_EQ(win32FromHResult(c.expected), c.error);
    }
    // S_FALSE is 1, and success is decided by the sign bit, not by equality with S_OK.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_FALSE(FAILED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    // E_FAIL does not belong to the Win32 facility, so there is no code to extract and the answer
    // is 0.
    EXPECT_EQ(win32FromHResult(E_FAIL), 0u);
}

TEST(HResult, GivesMessageTextsAndNames)
{
    EXPECT_EQ(messageForHResult(E_ACCESSDENIED), "Access is denied.");
    EXPECT_EQ(messageForWin32(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
    EXPECT_EQ(nameForHResult(REGDB_E_CLASSNOTREG), "REGDB_E_CLASSNOTREG");
    EXPECT_EQ(nameForHResult(makeHResult(0x8123ABCD)), "0x8123ABCD");
    EXPECT_NE(messageForHResult(makeHResult(0x8123ABCD)).find("0x8123ABCD"), std::string::npos);
}

TEST(HResult, TurnsAnyExceptionIntoAnHResultAtTheBoundary)
{
    const auto call = [](auto work) { return boundary("test", work); };
    EXPECT_EQ(call([] { throw HResultError(MK_E_SYNTAX, "bad"); }), MK_E_SYNTAX);
    EXPECT_EQ(call([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(call([] { throw std::runtime_error("x"); }), E_FAIL);
    EXPECT_EQ(call([] { throw 42; }), E_FAIL);
    // The errno value is translated first: ENOENT becomes ERROR_FILE_NOT_FOUND, which is then
    // wrapped as 0x80070002.
    EXPECT_EQ(call([] { throwErrno(ENOENT, "open"); }), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // This lambda returns nothing, so completing without an exception counts as S_OK; the S_FALSE
    // passed inside is not a failure and is not handed on.
    EXPECT_EQ(call([] { throwIfFailed(S_FALSE); }), S_OK);
    EXPECT_EQ(call([]() -> HRESULT { return S_FALSE; }), S_FALSE) << "work that answers an HRESULT is answered as it stands";
}

} // namespace
