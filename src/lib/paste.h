#pragma once
// "paste_text": the text goes to the clipboard, the launcher out of the way,
// and a moment later Ctrl+V into the window the user was in.
#include "lib/app.h"

namespace tidemark {

inline constexpr std::uint64_t PASTE_DELAY_PINNED_MS = 60;
inline constexpr std::uint64_t PASTE_DELAY_HIDDEN_MS = 120;
inline constexpr std::uint64_t PASTE_FOCUS_WAIT_MS = 150;
inline constexpr std::uint64_t PASTE_KEY_GAP_MS = 30;
// A busy desktop may take longer than the focus wait to bring the target to
// the front: it is asked again in these steps, up to the patience.
inline constexpr std::uint64_t PASTE_FOCUS_RETRY_MS = 50;
inline constexpr std::uint64_t PASTE_FOCUS_PATIENCE_MS = 1000;

// Where no key can be typed: how long the launcher shows that the entry is
// on the clipboard before it hides.
inline constexpr std::uint64_t COPY_ONLY_NOTICE_MS = 1200;
inline constexpr const char* COPY_ONLY_EVENT = "paste-copy-only";

// Answers once the clipboard is written and the launcher hidden; the keys
// follow on a thread of their own.
Result<void> paste_text(App& app, const std::string& text);
void inject_paste(Platform& platform, std::uint64_t delay_ms, WindowHandle target);
// Where windows cannot be followed: the keys go to whatever has the focus
// once the hidden launcher has given it back.
void inject_paste_blind(Platform& platform, std::uint64_t delay_ms);

}  // namespace tidemark
