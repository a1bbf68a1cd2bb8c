#pragma once
// What every platform's clipboard does, told once and run per platform.
//
// A platform's fixture (one class, default-constructible) offers:
//   static constexpr const char* NAME;
//   Clipboard& clipboard();                          the implementation under test
//   void write_elsewhere(std::string_view bytes);    another program copies these bytes as text
//   void write_elsewhere_without_text();             another program copies something that is no text
// Both writes return once the other program has the clipboard.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "eventually.h"
#include "platform/platform.h"
#include "state/clip_store.h"

namespace tidemark::contract {

template <typename T>
class ClipboardContract : public ::testing::Test {
 protected:
  Clipboard& clipboard() { return fixture.clipboard(); }

  // Makes a change with `write` and answers what a read gives once the
  // clipboard has told of it by its sequence number.
  template <typename Write>
  std::optional<std::string> read_after(Write write) {
    Clipboard& c = clipboard();
    const std::uint32_t before = c.sequence_number();
    write();
    EXPECT_TRUE(eventually([&] { return c.sequence_number() != before; })) << "the sequence number never changed";
    return c.read_text();
  }
  std::optional<std::string> read_after_our_write(const std::string& text) {
    return read_after([&] { EXPECT_TRUE(clipboard().write_text(text).ok()); });
  }
  std::optional<std::string> read_after_their_write(const std::string& text) {
    return read_after([&] { fixture.write_elsewhere(text); });
  }

  T fixture;
};

TYPED_TEST_SUITE_P(ClipboardContract);

TYPED_TEST_P(ClipboardContract, MultiByteTextMakesTheRoundTrip) {
  const std::string cases[] = {
      "plain ASCII",
      "中文剪贴板历史",
      "emoji 😀 and a skin tone 👍🏽",
      "mixed 中文, 😀\r\nsecond line\tafter a tab",
      "   ",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(this->read_after_our_write(text), text);
    EXPECT_EQ(this->read_after_their_write(text), text);
  }
}

TYPED_TEST_P(ClipboardContract, TextEndsAtItsFirstNul) {
  using namespace std::string_literals;
  const struct {
    std::string copied;
    std::string read;
  } cases[] = {
      {"before\0after"s, "before"},
      {"中文\0😀"s, "中文"},
      {"\0all of it hidden"s, ""},
      {"two\0nuls\0here"s, "two"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(this->read_after_their_write(c.copied), c.read) << "copied by another program";
    EXPECT_EQ(this->read_after_our_write(c.copied), c.read) << "written by us";
  }
}

TYPED_TEST_P(ClipboardContract, AReadStopsJustPastTheLargestText) {
  // Exactly the largest text, of three-byte characters up to the last byte: read whole.
  std::string largest;
  while (largest.size() + 3 <= MAX_TEXT_BYTES) largest += "中";
  largest.append(MAX_TEXT_BYTES - largest.size(), 'a');
  EXPECT_EQ(this->read_after_our_write(largest), largest);

  // Far more: a read gives a start of it, still too long to capture, never all of it.
  std::string huge;
  while (huge.size() < 8 * MAX_TEXT_BYTES) huge += "0123456789abcdef";
  const auto got = this->read_after_our_write(huge);
  ASSERT_TRUE(got.has_value());
  EXPECT_GT(got->size(), MAX_TEXT_BYTES);
  // Each UTF-16 unit a system may count by gives at most three bytes.
  EXPECT_LE(got->size(), 3 * (MAX_TEXT_BYTES + 1));
  EXPECT_EQ(huge.compare(0, got->size(), *got), 0) << "not a start of the text";
}

TYPED_TEST_P(ClipboardContract, AnotherProgramsCopyChangesTheSequenceAndReadingDoesNot) {
  Clipboard& c = this->clipboard();
  const std::uint32_t before = c.sequence_number();
  this->fixture.write_elsewhere("copied in another program");
  ASSERT_TRUE(eventually([&] { return c.sequence_number() != before; }));
  EXPECT_EQ(c.read_text(), "copied in another program");

  const std::uint32_t after = c.sequence_number();
  EXPECT_EQ(c.read_text(), "copied in another program");
  EXPECT_EQ(c.sequence_number(), after);
}

TYPED_TEST_P(ClipboardContract, ACopyWithoutTextReadsAsNothing) {
  EXPECT_EQ(this->read_after([&] { this->fixture.write_elsewhere_without_text(); }), std::nullopt);
  // Text again afterwards.
  EXPECT_EQ(this->read_after_their_write("text again"), "text again");
}

REGISTER_TYPED_TEST_SUITE_P(ClipboardContract, MultiByteTextMakesTheRoundTrip, TextEndsAtItsFirstNul,
                            AReadStopsJustPastTheLargestText, AnotherProgramsCopyChangesTheSequenceAndReadingDoesNot,
                            ACopyWithoutTextReadsAsNothing);

}  // namespace tidemark::contract
