// The log-on entry: the Run value's text, and turning it on and off.
#include <gtest/gtest.h>

#include <random>

#include "platform/windows/autostart.h"
#include "platform/windows/text.h"

#include <shellapi.h>

namespace tidemark::testing {
namespace {

using windows::WinAutostart;

TEST(WindowsAutostart, RunValueQuotesTheProgramAndTheArgumentsThatNeedIt) {
  const struct {
    const wchar_t* program;
    std::vector<std::string> args;
    const wchar_t* command;
  } cases[] = {
      {L"C:\\Program Files\\tidemark\\tidemark.exe", {"--autostart"},
       L"\"C:\\Program Files\\tidemark\\tidemark.exe\" --autostart"},
      {L"C:\\apps\\tidemark.exe", {"--autostart"}, L"\"C:\\apps\\tidemark.exe\" --autostart"},
      {L"C:\\Users\\张三\\AppData\\Local\\tidemark\\tidemark.exe", {"--autostart"},
       L"\"C:\\Users\\张三\\AppData\\Local\\tidemark\\tidemark.exe\" --autostart"},
      {L"C:\\t.exe", {}, L"\"C:\\t.exe\""},
      {L"C:\\t.exe", {"a b", ""}, L"\"C:\\t.exe\" \"a b\" \"\""},
      {L"C:\\t.exe", {"say \"hi\"", "C:\\dir\\", "C:\\my dir\\"},
       L"\"C:\\t.exe\" \"say \\\"hi\\\"\" C:\\dir\\ \"C:\\my dir\\\\\""},
  };
  for (const auto& c : cases) {
    const std::wstring command = WinAutostart::run_command(c.program, c.args);
    EXPECT_EQ(command, c.command);
    // Windows splits it back into the same program and arguments.
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(command.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, static_cast<int>(c.args.size()) + 1) << windows::to_utf8(command);
    EXPECT_EQ(std::wstring(argv[0]), c.program);
    for (std::size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(windows::to_utf8(argv[i + 1]), c.args[i]);
    LocalFree(argv);
  }
}

std::wstring read_value(const std::wstring& key, const wchar_t* name) {
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return {};
  return buf;
}

// Turning it on and off is the contract suite's; here, what the value says.
TEST(WindowsAutostart, EnableWritesTheValueAndDisableRemovesIt) {
  const std::wstring parent = L"Software\\tidemark-test-" + std::to_wstring(std::random_device{}());
  const std::wstring key = parent + L"\\Run";
  WinAutostart a(L"C:\\Users\\张三\\tidemark.exe", {"--autostart"}, key);
  ASSERT_TRUE(a.enable().ok());
  EXPECT_EQ(read_value(key, WinAutostart::VALUE_NAME), L"\"C:\\Users\\张三\\tidemark.exe\" --autostart");
  ASSERT_TRUE(a.enable().ok());  // again: the same single value
  EXPECT_EQ(read_value(key, WinAutostart::VALUE_NAME), L"\"C:\\Users\\张三\\tidemark.exe\" --autostart");
  ASSERT_TRUE(a.disable().ok());
  EXPECT_EQ(read_value(key, WinAutostart::VALUE_NAME), L"");
  RegDeleteTreeW(HKEY_CURRENT_USER, parent.c_str());
}

TEST(WindowsAutostart, OwnProgramIsTheRunningExecutable) {
  const std::wstring path = WinAutostart::own_program();
  ASSERT_GT(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), L".exe");
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tidemark::testing
