/*
 * Checks common::Result and Status. A function returning Result yields either its value or the
 * text given to common::error. A move-only value can be moved out of an rvalue Result, and a
 * default-built Status counts as success.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

common::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return common::error("not a digit");
  return c - '0';
}

TEST(Result, CarriesValueOrErrorText) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);

  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit");
}

TEST(Result, MovesOnlyValuesOut) {
  common::Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 3);
}

TEST(Status, DefaultIsSuccess) {
  common::Status fine;
  EXPECT_TRUE(fine.ok());
  common::Status failed = common::error("写配置失败");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "写配置失败");
}

}  // namespace
