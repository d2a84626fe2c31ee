/*
 * Checks that an error made as one result type survives being handed on as another. parse_digit
 * creates the errors, check_digit passes them on, and the test compares both ends.
 */
#include "runtime/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veldra_desktop {
namespace {

// Fails in two ways: with a kind given, and with text alone, which the test expects to count as
// ErrorKind::Other.
Result<int> parse_digit(const std::string& text) {
  if (text.size() != 1) return fail(ErrorKind::Refused, "not one character: " + text);
  if (text[0] < '0' || text[0] > '9') return fail("not a digit: " + text);
  return text[0] - '0';
}

// Hands an error on to a caller of another result type.
Status check_digit(const std::string& text) {
  Result<int> digit = parse_digit(text);
  if (!digit) return digit.failure();
  return {};
}

TEST(ResultTest, AnErrorKeepsItsKindAndTextWhenHandedOn) {
  struct Case {
    std::string input;
    ErrorKind kind;
    std::string text;
  };
  for (const Case& c : {Case{"12", ErrorKind::Refused, "not one character: 12"},
                        Case{"x", ErrorKind::Other, "not a digit: x"}}) {
    Result<int> direct = parse_digit(c.input);
    ASSERT_FALSE(direct);
    Status handed_on = check_digit(c.input);
    ASSERT_FALSE(handed_on);
    // The same checks run on the original error and on the one handed on.
    for (auto [kind, text] : {std::pair{direct.error_kind(), direct.error()},
                              std::pair{handed_on.error_kind(), handed_on.error()}}) {
      EXPECT_EQ(kind, c.kind) << c.input;
      EXPECT_EQ(text, c.text);
    }
  }
  EXPECT_TRUE(check_digit("7"));
}

}  // namespace
}  // namespace veldra_desktop
