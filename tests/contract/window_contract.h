/*
 * Drives a launcher window through the Window interface alone, once for its visibility and focus
 * and once for its size. A window system may apply a change after the call has returned, so the
 * tests check the call's own result at once and poll for its effect with eventually().
 */
#pragma once
// What every platform's launcher window does, told once and run per platform.
//
// A platform's fixture (one class, default-constructible) offers:
//   static constexpr const char* NAME;
//   Window& window();   the launcher window under test, made hidden
#include <gtest/gtest.h>

#include <cmath>

#include "eventually.h"
#include "platform/platform.h"

namespace tidemark::contract {

// gtest builds a new object per test, so each test starts with its own fixture.
template <typename T>
class WindowContract : public ::testing::Test {
 protected:
  bool visible() { return fixture.window().is_visible().value(); }
  bool focused() { return fixture.window().is_focused().value(); }
  T fixture;
};

TYPED_TEST_SUITE_P(WindowContract);

TYPED_TEST_P(WindowContract, ShowFocusAndHide) {
  Window& w = this->fixture.window();
  EXPECT_FALSE(this->visible()) << "made hidden";
  // The second round shows that a hidden window can be shown and focused again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(w.show().ok());
    EXPECT_TRUE(eventually([&] { return this->visible(); })) << "round " << round;
    ASSERT_TRUE(w.set_focus().ok());
    EXPECT_TRUE(eventually([&] { return this->focused(); })) << "round " << round;
    ASSERT_TRUE(w.hide().ok());
    EXPECT_TRUE(eventually([&] { return !this->visible() && !this->focused(); })) << "round " << round;
  }
}

TYPED_TEST_P(WindowContract, TheSizeIsTheLogicalSizeTimesTheScale) {
  Window& w = this->fixture.window();
  const auto scale_factor = w.scale_factor();
  ASSERT_TRUE(scale_factor.ok()) << scale_factor.error();
  const double scale = scale_factor.value();
  ASSERT_GT(scale, 0.0);
  ASSERT_TRUE(w.show().ok());
  const struct {
    double width, height;
  } cases[] = {{360, 480}, {360, 300}, {420.0, 650.0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(w.set_size_logical(c.width, c.height).ok());
    // lround takes halves away from zero: at scale 1.25, 420 x 650 becomes 525 x 812.5 and so 525
    // x 813.
    const PhysicalSize want{static_cast<std::uint32_t>(std::lround(c.width * scale)),
                            static_cast<std::uint32_t>(std::lround(c.height * scale))};
    // Keeps the last size read, so a failure can report it.
    PhysicalSize got;
    EXPECT_TRUE(eventually([&] {
      auto size = w.outer_size();
      if (size.ok()) got = *size;
      return got.width == want.width && got.height == want.height;
    })) << c.width << "x" << c.height << " logical came out as " << got.width << "x" << got.height << " at scale "
        << scale;
  }
  EXPECT_TRUE(w.hide().ok());
}

// gtest reports a test of the suite that is defined but not listed here.
REGISTER_TYPED_TEST_SUITE_P(WindowContract, ShowFocusAndHide, TheSizeIsTheLogicalSizeTimesTheScale);

}  // namespace tidemark::contract
