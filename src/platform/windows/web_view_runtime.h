#pragma once
// The WebView2 runtime on this machine, found through WebView2Loader.dll
// beside the program, before start-up loads or saves anything.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/windows/web_view.h"

namespace tidemark::windows {

// The words the shipped program has for a machine without the runtime.
inline constexpr const wchar_t* MISSING_RUNTIME_TITLE = L"tidemark";
inline constexpr const wchar_t* MISSING_RUNTIME_TEXT =
    L"缺少 Microsoft Edge WebView2 运行时，无法显示界面。请安装后重新启动本程序："
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

struct WebViewRuntime {
  // Creates environments through the loader; empty without a runtime.
  EnvironmentFactory factory;
  std::wstring version;
  // Why there is no page: the loader is missing, or no runtime is installed.
  std::string problem;
};

// Asks the loader at loader_path (LoadLibrary, then its
// GetAvailableCoreWebView2BrowserVersionString) for the installed runtime.
WebViewRuntime find_webview_runtime(const std::filesystem::path& loader_path);
// The loader beside the program.
std::filesystem::path webview_loader_path();

// The check at start. With a runtime, answers its factory. Without one, the
// shipped program shows MISSING_RUNTIME_TEXT in one message box and answers
// the exit status 2; the test build (automation_build) writes the reason on
// stderr and runs on without a page (no factory, no exit status).
struct RuntimeCheck {
  EnvironmentFactory factory;
  std::optional<int> exit_code;
};
RuntimeCheck check_webview_runtime(bool automation_build);

}  // namespace tidemark::windows
