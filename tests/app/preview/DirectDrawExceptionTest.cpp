/*
 * Checks that CHECK_HRESULT passes non-negative results through unchanged and throws a
 * DirectDrawException, caught as a DrawingContextException, for a negative one. The exception
 * carries the code, the text "Name: description" and the file, line and function where the macro
 * was used. The last test checks that every known DrawResult has a name and a description longer
 * than ten characters, and that unknown negative codes are named Unknown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/preview/DirectDrawException.h"
#include "foundation/FormatableBuffer.h"
#include "platform/draw/DrawResult.h"

namespace vorlan {
namespace {

TEST(DirectDrawExceptionTest, CheckPassesResultsThatAreNotNegative) {
    EXPECT_EQ(0, CHECK_HRESULT(DrawResult::Ok));
    // A positive result such as 7 comes back as itself and is not collapsed to Ok.
    EXPECT_EQ(7, CHECK_HRESULT(7));
}

TEST(DirectDrawExceptionTest, CheckRaisesTheResultWithItsNameAndDescription) {
    int raisingLine = 0;
    try {
        // Set to the line just below, so it matches the line the macro records in the exception.
        raisingLine = __LINE__ + 1;
        CHECK_HRESULT(DrawResult::SurfaceLost);
        FAIL() << "nothing thrown";
    } catch (const DrawingContextException& e) {
        EXPECT_STREQ("DirectDrawException", e.name());
        EXPECT_EQ(DrawResult::SurfaceLost, e.code());
        EXPECT_STREQ("SurfaceLost: Access to the surface is refused because its memory is gone; restore it.",
                     e.message());
        EXPECT_STREQ("tests/app/preview/DirectDrawExceptionTest.cpp", e.file());
        EXPECT_EQ(raisingLine, e.line());
        // Only containment is checked, leaving room for whatever text surrounds the test's name.
        EXPECT_NE(nullptr, std::strstr(e.function(), "CheckRaisesTheResultWithItsNameAndDescription"));
        FormatableBuffer<512> text;
        // toString writes the name, the message, a tab, and then function(file:line).
        e.toString(text);
        EXPECT_EQ(std::string("DirectDrawException: ") + e.message() + "\tat " + e.function() + "(" +
                      e.file() + ":" + std::to_string(raisingLine) + ")",
                  text.text());
    }
}

TEST(DirectDrawExceptionTest, EveryResultHasANameAndUnknownOnesSayUnknown) {
    const struct {
        int32_t result;
        const char* name;
    } cases[] = {
        {DrawResult::SurfaceLost, "SurfaceLost"},
        {DrawResult::WrongMode, "WrongMode"},
        {DrawResult::InvalidParams, "InvalidParams"},
        {DrawResult::OutOfVideoMemory, "OutOfVideoMemory"},
        {DrawResult::NoDevice, "NoDevice"},
        {DrawResult::InvalidPixelFormat, "InvalidPixelFormat"},
        {DrawResult::InvalidRect, "InvalidRect"},
        {DrawResult::SurfaceBusy, "SurfaceBusy"},
        {DrawResult::NotLocked, "NotLocked"},
        {DrawResult::Unsupported, "Unsupported"},
        {DrawResult::NoCooperativeLevel, "NoCooperativeLevel"},
        {DrawResult::NoClipList, "NoClipList"},
        {-13, "Unknown"},
        {-1000, "Unknown"},
    };
    for (const auto& c : cases) {
        // The exception is built directly with a dummy location so its message can be checked for
        // each code, including the unknown ones.
        DirectDrawException e("file", 1, "function", c.result);
        EXPECT_STREQ(c.name, DrawResult::name(c.result));
        const std::string message = e.message();
        EXPECT_EQ(std::string(c.name) + ": " + DrawResult::description(c.result), message);
        EXPECT_GT(std::strlen(DrawResult::description(c.result)), 10u) << c.name;
    }
}

}  // namespace
}  // namespace vorlan
