#pragma once
// What every platform's log-on start registrar does, told once and run per platform.
//
// A platform's fixture (one class, default-constructible) offers:
//   static constexpr const char* NAME;
//   Autostart& autostart();   the implementation under test, over a place of its own
//                             that the fixture removes when it ends
#include <gtest/gtest.h>

#include "eventually.h"
#include "platform/platform.h"

namespace tidemark::contract {

template <typename T>
class AutostartContract : public ::testing::Test {
 protected:
  T fixture;
};

TYPED_TEST_SUITE_P(AutostartContract);

TYPED_TEST_P(AutostartContract, EnableIsEnabledAndDisable) {
  Autostart& a = this->fixture.autostart();
  EXPECT_EQ(a.is_enabled().value(), false);
  EXPECT_TRUE(a.disable().ok()) << "nothing to remove is no error";
  ASSERT_TRUE(a.enable().ok());
  EXPECT_EQ(a.is_enabled().value(), true);
  ASSERT_TRUE(a.enable().ok()) << "again";
  EXPECT_EQ(a.is_enabled().value(), true);
  ASSERT_TRUE(a.disable().ok());
  EXPECT_EQ(a.is_enabled().value(), false);
  EXPECT_TRUE(a.disable().ok()) << "again";
  EXPECT_EQ(a.is_enabled().value(), false);
  ASSERT_TRUE(a.enable().ok()) << "and on once more";
  EXPECT_EQ(a.is_enabled().value(), true);
}

REGISTER_TYPED_TEST_SUITE_P(AutostartContract, EnableIsEnabledAndDisable);

}  // namespace tidemark::contract
