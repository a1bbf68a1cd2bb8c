/*
 * Drives the clipboard store functions on a bare StoreData in memory, with no application around
 * it, then checks ids, the clock and UTF-8 repair on their own. SetUp binds the store's clock to a
 * global number, so a test decides each time stamp by assigning that global before the call that
 * uses it. The assertions separate two orders: the stored one, which captures rearrange and the
 * cap cuts from the end, and the sorted one, which is computed for display and leaves the stored
 * list as it was. Favourites are tested the same way, through results that carry either success or
 * a user-facing message.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "state/clip_store.h"
#include "common/utf8.h"

namespace tidemark {
namespace {

// Outlives a single test, so SetUp puts it back to 1000; without that, a value left by one test
// would shift the stamps in the next.
std::uint64_t g_now = 1000;
std::uint64_t test_clock() { return g_now; }

struct StoreTest : ::testing::Test {
  StoreData s;
  void SetUp() override {
    g_now = 1000;
    s.clock = test_clock;
  }
  // Lists texts in stored order, where a new capture stands at the front; sorted_texts gives the
  // display order instead, and the two differ as soon as something is pinned.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& it : s.clipboard_history) out.push_back(it.text);
    return out;
  }
  std::vector<std::string> sorted_texts() const {
    std::vector<std::string> out;
    for (const auto& it : sorted_history(s)) out.push_back(it.text);
    return out;
  }
  // The reference points into the history vector, so a capture, delete or clear can leave it
  // dangling. Look the item up again after such a call, or copy what is needed. A missing text
  // throws, which fails the test instead of reading past the end.
  const ClipboardItem& item(const std::string& text) const {
    for (const auto& it : s.clipboard_history)
      if (it.text == text) return it;
    throw std::runtime_error("no item " + text);
  }
};

TEST_F(StoreTest, RecaptureMovesToFrontKeepingIdAndRenewingTime) {
  EXPECT_EQ(capture_text(s, "a"), CaptureOutcome::Inserted);
  // Copied rather than referenced, because the captures below rearrange the vector and index 0
  // then holds another item.
  const std::string id_a = s.clipboard_history[0].id;
  g_now = 2000;
  EXPECT_EQ(capture_text(s, "b"), CaptureOutcome::Inserted);
  g_now = 3000;
  EXPECT_EQ(capture_text(s, "a"), CaptureOutcome::Moved);
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(item("a").id, id_a);
  EXPECT_EQ(item("a").created_at, 3000u);
}

TEST_F(StoreTest, RecapturedPinnedItemKeepsPinAndPinTime) {
  capture_text(s, "x");
  capture_text(s, "y");
  capture_text(s, "z");
  g_now = 1500;
  toggle_pin(s, item("x").id);
  g_now = 1600;
  toggle_pin(s, item("z").id);
  g_now = 5000;
  EXPECT_EQ(capture_text(s, "x"), CaptureOutcome::Moved);
  // The re-capture moves a pinned item to the front of the stored list too; pinning affects the
  // sorted view, not this position.
  EXPECT_EQ(s.clipboard_history[0].text, "x");
  EXPECT_TRUE(item("x").pinned);
  EXPECT_EQ(item("x").pinned_at, 1500u);
  EXPECT_EQ(item("x").created_at, 5000u);
  // Among pinned items the order is by pin time, unchanged by the re-capture.
  EXPECT_EQ(sorted_texts(), (std::vector<std::string>{"z", "x", "y"}));
}

// After the loop the stored order runs from t19 down to t0. The twenty-first text goes in at the
// front and t0 falls off the back, its pin giving no protection.
TEST_F(StoreTest, CapOfTwentyDropsTheLastItemEvenWhenPinned) {
  for (int i = 0; i < 20; ++i) capture_text(s, "t" + std::to_string(i));
  toggle_pin(s, item("t0").id);  // t0 is last in stored order
  // Guards the premise: had pinning moved t0 away from the back, the rest of the test would prove
  // nothing about pinned items.
  ASSERT_EQ(s.clipboard_history.back().text, "t0");
  EXPECT_EQ(capture_text(s, "new"), CaptureOutcome::Inserted);
  EXPECT_EQ(s.clipboard_history.size(), MAX_ITEMS);
  EXPECT_EQ(s.clipboard_history.front().text, "new");
  for (const auto& it : s.clipboard_history) EXPECT_NE(it.text, "t0");
  // Re-capturing never removes anything.
  EXPECT_EQ(capture_text(s, "t5"), CaptureOutcome::Moved);
  EXPECT_EQ(s.clipboard_history.size(), MAX_ITEMS);
}

// The limit is inclusive: MAX_TEXT_BYTES bytes are stored and one more is refused. The Chinese
// text has 3 bytes per character, so a check that counted characters would see 4000 instead of
// 12000.
TEST_F(StoreTest, LengthLimitCountsUtf8Bytes) {
  EXPECT_EQ(capture_text(s, std::string(MAX_TEXT_BYTES, 'a')), CaptureOutcome::Inserted);
  EXPECT_EQ(capture_text(s, std::string(MAX_TEXT_BYTES + 1, 'b')), CaptureOutcome::TooLong);
  std::string chinese;
  for (int i = 0; i < 4000; ++i) chinese += "中";  // 4000 characters, 12000 bytes
  EXPECT_EQ(capture_text(s, chinese), CaptureOutcome::TooLong);
  // Refused texts leave no entry behind, so just the first capture counts.
  EXPECT_EQ(s.clipboard_history.size(), 1u);
}

// A trailing space or a different case makes a different text. Captures are not trimmed, unlike
// the names and texts of favourites.
TEST_F(StoreTest, TextsCompareByteForByte) {
  for (const char* t : {"abc", "abc ", "ABC"}) EXPECT_EQ(capture_text(s, t), CaptureOutcome::Inserted);
  EXPECT_EQ(s.clipboard_history.size(), 3u);
}

TEST_F(StoreTest, SortedHistoryOrdersPinnedByPinTimeThenByCaptureTime) {
  // The last two values of a row are the capture time and the pin time, the latter 0 for unpinned
  // items.
  s.clipboard_history = {
      {"1", "c1", false, 1, 0}, {"2", "p5", true, 2, 5}, {"3", "c3", false, 3, 0},
      {"4", "p9", true, 4, 9},  {"5", "tie-a", false, 7, 0}, {"6", "tie-b", false, 7, 0},
  };
  // Pin time 9 precedes 5, then capture times run 7, 7, 3, 1. The two items at 7 keep their stored
  // order, so the sort has to be stable.
  EXPECT_EQ(sorted_texts(), (std::vector<std::string>{"p9", "p5", "tie-a", "tie-b", "c3", "c1"}));
  EXPECT_EQ(s.clipboard_history[0].text, "c1");  // the stored order is untouched
}

TEST_F(StoreTest, PinThenUnpin) {
  capture_text(s, "X");
  capture_text(s, "Y");
  capture_text(s, "u");
  g_now = 2000;
  toggle_pin(s, item("X").id);
  g_now = 2001;
  toggle_pin(s, item("Y").id);
  EXPECT_EQ(sorted_texts(), (std::vector<std::string>{"Y", "X", "u"}));
  toggle_pin(s, item("X").id);
  EXPECT_FALSE(item("X").pinned);
  EXPECT_EQ(item("X").pinned_at, 0u);
  // All three were captured at 1000, so once X is unpinned it ties with u and falls back to the
  // stored order u, Y, X.
  EXPECT_EQ(sorted_texts(), (std::vector<std::string>{"Y", "u", "X"}));
}

TEST_F(StoreTest, UnknownIdsChangeNothing) {
  capture_text(s, "a");
  const auto before = s.clipboard_history;
  toggle_pin(s, "nope");
  delete_item(s, "nope");
  delete_favorite(s, "nope");
  EXPECT_EQ(s.clipboard_history, before);
}

// The stored order is d, c, b, a, so the survivors read c, a. The second clear shows that
// repeating it changes nothing.
TEST_F(StoreTest, ClearKeepsPinnedItemsInOrder) {
  for (const char* t : {"a", "b", "c", "d"}) capture_text(s, t);
  toggle_pin(s, item("c").id);
  toggle_pin(s, item("a").id);
  clear_unpinned(s);
  EXPECT_EQ(texts(), (std::vector<std::string>{"c", "a"}));
  clear_unpinned(s);
  EXPECT_EQ(texts(), (std::vector<std::string>{"c", "a"}));
}

// Ids are not assumed unique: deletion must not stop at the first match.
TEST_F(StoreTest, DeleteRemovesEveryItemWithTheId) {
  s.clipboard_history = {{"x", "1", false, 1, 0}, {"y", "2", false, 1, 0}, {"x", "3", false, 1, 0}};
  delete_item(s, "x");
  EXPECT_EQ(texts(), (std::vector<std::string>{"2"}));
}

TEST_F(StoreTest, FavouritesAreTrimmedByUnicodeWhiteSpace) {
  struct Case {
    std::string name, text;
    bool ok;
    std::string stored_name, stored_text;
  } cases[] = {
      {"  ", "x", false, "", ""},
      {"n", "\t\n", false, "", ""},
      {"\xE3\x80\x80", "x", false, "", ""},  // ideographic space only
      {" 名字 ", " 内容 ", true, "名字", "内容"},
      {"\xC2\xA0name\xE2\x80\xA8", "\xE2\x80\x83text\xC2\x85", true, "name", "text"},
      {"a b", "x\u200By", true, "a b", "x\u200By"},  // zero-width space is no White_Space
  };
  // Runs each pair through an add and an edit, on separate stores, so both paths must apply the
  // same trimming and refusal.
  for (const auto& c : cases) {
    StoreData fresh;
    fresh.clock = test_clock;
    auto r = add_favorite(fresh, c.name, c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "名字和内容都不能为空");
      EXPECT_TRUE(fresh.favorites.empty());
    } else {
      ASSERT_EQ(fresh.favorites.size(), 1u);
      EXPECT_EQ(fresh.favorites[0].name, c.stored_name);
      EXPECT_EQ(fresh.favorites[0].text, c.stored_text);
    }

    // An edit takes the same pair the same way.
    const FavoriteItem old{"f", "old", "old", 5};
    StoreData edited;
    edited.favorites = {old};
    auto e = update_favorite(edited, "f", c.name, c.text);
    EXPECT_EQ(e.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(e.error(), "名字和内容都不能为空");
      EXPECT_EQ(edited.favorites[0], old);
    } else {
      // The creation time stays 5: an edit replaces name and text but does not renew the time.
      EXPECT_EQ(edited.favorites[0], (FavoriteItem{"f", c.stored_name, c.stored_text, 5}));
    }
  }
}

TEST_F(StoreTest, EditChangesEveryFavouriteWithTheIdOrRefusesAnUnknownOne) {
  s.favorites = {{"x", "1", "1", 1}, {"y", "2", "2", 2}, {"x", "3", "3", 3}};
  ASSERT_TRUE(update_favorite(s, "x", "n", "t").ok());
  EXPECT_EQ(s.favorites, (std::vector<FavoriteItem>{{"x", "n", "t", 1}, {"y", "2", "2", 2}, {"x", "n", "t", 3}}));
  const auto before = s.favorites;
  auto r = update_favorite(s, "z", "n", "t");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "找不到这条常用文本，可能已被删除");
  EXPECT_EQ(s.favorites, before);
}

TEST_F(StoreTest, FavouritesNewestFirstAndStableOnEqualTimes) {
  ASSERT_TRUE(add_favorite(s, "first", "1").ok());
  ASSERT_TRUE(add_favorite(s, "second", "2").ok());  // same clock value
  // Turns the clock back, so the favourite added last gets the oldest stamp and must sort last.
  // The two stamped 1000 list the later addition first.
  g_now = 500;
  ASSERT_TRUE(add_favorite(s, "older-clock", "3").ok());
  auto sorted = sorted_favorites(s);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].name, "second");
  EXPECT_EQ(sorted[1].name, "first");
  EXPECT_EQ(sorted[2].name, "older-clock");
  // Duplicates are allowed.
  ASSERT_TRUE(add_favorite(s, "first", "1").ok());
  EXPECT_EQ(s.favorites.size(), 4u);
}

TEST(Ids, AreVersion4UuidsInLowerCase) {
  // The fixed 4 is the version digit, and [89ab] holds the variant bits of a random UUID.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_item_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Clock, NowMillisIsTheSystemTime) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const auto t = now_millis();
  EXPECT_GE(t, static_cast<std::uint64_t>(before));
  // The five seconds of slack keep a slow or paused machine from failing the test.
  EXPECT_LT(t, static_cast<std::uint64_t>(before) + 5000);
}

// A cut-off but so far valid prefix becomes one U+FFFD, while bytes that cannot continue the
// sequence are replaced singly, so the encoded surrogate gives three. The literal before "b" is
// split because b would otherwise be read as another hex digit.
TEST(Utf8, RepairReplacesEachIllFormedSequenceOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},                         // truncated 3-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong
      {"中\xF0\x9F\x98", "中\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::repair(c.in), c.out);
    EXPECT_TRUE(utf8::is_valid(utf8::repair(c.in)));
  }
  EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));
  EXPECT_TRUE(utf8::is_valid("😀"));
}

}  // namespace
}  // namespace tidemark
