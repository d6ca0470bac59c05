/*
 * Checks how each exception kind fills in its name, code, message and raising site, and the
 * one-line text that toString gives, read back through text(). VorlanException maps its code
 * through a fixed table. SystemException takes errno and its strerror text and keeps its own copy
 * of that text. StandardException keeps the what() text of the exception it wraps. CHECK_ASSERT
 * evaluates and throws only while the global assertionsEnabled switch is on, which
 * AssertionsEnabledScope turns on for one scope.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/AssertionFailException.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/IOException.h"
#include "foundation/StandardException.h"
#include "foundation/SystemException.h"
#include "foundation/UnknownException.h"
#include "foundation/VorlanException.h"

namespace vorlan {
namespace {

std::string text(const IStringConvertable& object) {
    FormatableBuffer<256> out;
    object.toString(out);
    return out.text();
}

TEST(VorlanExceptionTest, MessagesFollowTheErrorTable) {
    const struct {
        int32_t code;
        const char* message;
    } cases[] = {
        {1, "Write error"},          {11, "Storage corrupted"},      {12, "Overwrite error"},
        {13, "Journal error"},       {14, "PageLink error"},         {15, "PageLoad error"},
        {16, "MediaID error"},       {17, "Bad Page Full"},          {21, "Not enough space"},
        {22, "Repository is mismatch"}, {23, "Invalid storage"},     {24, "Page overwritten"},
        {0, "Unknown exception"},    {2, "Unknown exception"},       {10, "Unknown exception"},
        {18, "Unknown exception"},   {20, "Unknown exception"},      {25, "Unknown exception"},
        {-1, "Unknown exception"},
    };
    // Codes missing from the table, including 0, negatives and gaps such as 2 or 18, all fall back
    // to "Unknown exception". The text form is "name: message\tat function(file:line)".
    for (const auto& c : cases) {
        VorlanException e("VorlanException", "vorlan/Storage.cpp", 7, "void vorlan::Storage::f()", c.code);
        EXPECT_STREQ(c.message, e.message()) << "code " << c.code;
        EXPECT_EQ(c.code, e.code());
        EXPECT_EQ(std::string("VorlanException: ") + c.message + "\tat void vorlan::Storage::f()(vorlan/Storage.cpp:7)",
                  text(e));
    }
}

TEST(VorlanExceptionTest, ThrowMacroRecordsTheRaisingSite) {
    int raisingLine = 0;
    try {
        // The macro sits on the next line, so __LINE__ + 1 is the line it must record.
        raisingLine = __LINE__ + 1;
        THROW_VORLAN(VorlanError::PageLoadError);
        FAIL() << "nothing thrown";
    } catch (const Exception& e) {
        EXPECT_STREQ("VorlanException", e.name());
        EXPECT_EQ(VorlanError::PageLoadError, e.code());
        EXPECT_STREQ("tests/foundation/ExceptionTest.cpp", e.file());
        EXPECT_EQ(raisingLine, e.line());
        // The function name is matched as a substring because its decorated form depends on the
        // compiler.
        EXPECT_NE(nullptr, std::strstr(e.function(), "ThrowMacroRecordsTheRaisingSite"));
    }
}

TEST(ExceptionTest, TextFormsOfEachKind) {
    AssertionFailException assertion("..\\util\\StorageCorrector.cpp", 118,
                                     "void vorlan::StorageCorrector::correctTrack(const PageType&)",
                                     "type != PageType::Null");
    // The assertion's message is its source condition, and the file is printed exactly as given,
    // backslashes included.
    EXPECT_EQ("AssertionFailException: type != PageType::Null\tat void "
              "vorlan::StorageCorrector::correctTrack(const PageType&)(..\\util\\StorageCorrector.cpp:118)",
              text(assertion));
    EXPECT_EQ(0, assertion.code());

    // An UnknownException prints only its name, with no message or site, though its accessors
    // still return placeholder texts.
    EXPECT_EQ("UnknownException", text(UnknownException()));
    EXPECT_STREQ("unknown_message", UnknownException().message());
    EXPECT_STREQ("unknown_file", UnknownException().file());

    std::runtime_error cause("disk on fire");
    // A wrapped standard exception prints its what() text and no site.
    EXPECT_EQ("StandardException: disk on fire", text(StandardException(cause)));

    // Null texts print as empty strings.
    Exception empty(nullptr, nullptr, 3, nullptr, 0, nullptr);
    EXPECT_EQ(": \tat (:3)", text(empty));
}

TEST(ExceptionTest, StandardExceptionWithoutWhatTextHasEmptyMessage) {
    struct Silent : std::exception {
        const char* what() const noexcept override { return nullptr; }
    };
    StandardException e{Silent()};
    EXPECT_STREQ("", e.message());
    EXPECT_EQ("StandardException: ", text(e));
    EXPECT_STREQ("unknown_function", e.function());
    EXPECT_EQ(0, e.line());
}

TEST(ExceptionTest, StandardExceptionOutlivesItsCause) {
    auto cause = std::make_unique<std::runtime_error>("short-lived");
    StandardException e(*cause);
    // The cause is destroyed before the copy is read, so this passes only if the exception holds
    // the text itself.
    cause.reset();
    StandardException copy(e);
    EXPECT_STREQ("short-lived", copy.message());
}

TEST(SystemExceptionTest, TakesErrnoAndItsText) {
    // With no code argument the constructor reads errno, so errno is set just before the call.
    errno = ENOENT;
    SystemException e("SystemException", "f.cpp", 1, "g()");
    EXPECT_EQ(ENOENT, e.code());
    EXPECT_STREQ(std::strerror(ENOENT), e.message());
    EXPECT_EQ(std::string("SystemException: ") + std::strerror(ENOENT) + "\tat g()(f.cpp:1)", text(e));
}

TEST(SystemExceptionTest, CopyOwnsItsText) {
    auto original = std::make_unique<SystemException>("SystemException", "f.cpp", 1, "g()", ENOSPC);
    SystemException copy(*original);
    // Distinct pointers show that the copy has its own message buffer, which stays readable after
    // the original is destroyed.
    EXPECT_NE(original->message(), copy.message());
    original.reset();
    EXPECT_STREQ(std::strerror(ENOSPC), copy.message());

    SystemException assigned("SystemException", "h.cpp", 2, "i()", EIO);
    {
        SystemException source("SystemException", "f.cpp", 1, "g()", EACCES);
        // The source dies at the end of the block, so assignment must replace both the code and
        // the owned text.
        assigned = source;
    }
    EXPECT_STREQ(std::strerror(EACCES), assigned.message());
    EXPECT_EQ(EACCES, assigned.code());
}

TEST(SystemExceptionTest, IOExceptionCarriesTheRequest) {
    errno = EIO;
    // The offset needs more than 32 bits, which checks that offsets keep their full 64-bit width.
    IOException e("aio/AIOContext.cpp", 9, "void f()", 7, 0x123456789ULL, 524288);
    EXPECT_STREQ("IOException", e.name());
    EXPECT_EQ(EIO, e.code());
    EXPECT_EQ(7, e.handle());
    EXPECT_EQ(0x123456789ULL, e.offset());
    EXPECT_EQ(524288u, e.length());
    IOException copy(e);
    EXPECT_EQ(0x123456789ULL, copy.offset());
    EXPECT_STREQ(std::strerror(EIO), copy.message());
    // Caught as its base like any other system failure.
    try {
        throw copy;
    } catch (const SystemException& caught) {
        EXPECT_EQ(EIO, caught.code());
    }
}

// Counts how often its condition is evaluated, so a test can tell whether CHECK_ASSERT ran the
// expression at all.
class Checker {
public:
    int evaluations = 0;
    bool failing() {
        ++evaluations;
        return false;
    }
    // The string literal is always true, so the condition is false whenever failing() is reached.
    // The literal also appears in the captured source text.
    void check() { CHECK_ASSERT(failing() && "never"); }
};

TEST(AssertionTest, DisabledChecksEvaluateNothing) {
    ASSERT_FALSE(assertionsEnabled.load());
    Checker checker;
    EXPECT_NO_THROW(checker.check());
    // Zero evaluations shows that the disabled macro skips its expression entirely, not just the
    // throw.
    EXPECT_EQ(0, checker.evaluations);
}

TEST(AssertionTest, EnabledCheckThrowsWithTheSourceText) {
    Checker checker;
    {
        AssertionsEnabledScope enabled;
        try {
            checker.check();
            FAIL() << "nothing thrown";
        } catch (const AssertionFailException& e) {
            EXPECT_STREQ("failing() && \"never\"", e.message());
            EXPECT_NE(nullptr, std::strstr(e.function(), "Checker::check"));
            EXPECT_STREQ("tests/foundation/ExceptionTest.cpp", e.file());
        }
        try {
            // Negating a string literal gives false, so this condition always fails.
            CHECK_ASSERT(false || !"Overflow Case");
            FAIL() << "nothing thrown";
        } catch (const AssertionFailException& e) {
            EXPECT_STREQ("false || !\"Overflow Case\"", e.message());
        }
        // The throwing check above evaluated failing() exactly once, so this true condition passes
        // without a throw.
        EXPECT_NO_THROW(CHECK_ASSERT(checker.evaluations == 1));
    }
    EXPECT_FALSE(assertionsEnabled.load());
}

TEST(AssertionTest, ScopeRestoresTheSwitchWhenUnwinding) {
    try {
        AssertionsEnabledScope enabled;
        // The throw leaves the scope by unwinding, and the scope's destructor must still turn
        // assertions back off.
        CHECK_ASSERT(1 + 1 == 3);
    } catch (const AssertionFailException&) {
    }
    EXPECT_FALSE(assertionsEnabled.load());
}

}  // namespace
}  // namespace vorlan
