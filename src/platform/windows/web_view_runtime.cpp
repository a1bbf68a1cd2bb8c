#include "platform/windows/web_view_runtime.h"

#include <windows.h>

#include <iostream>

#include "platform/windows/log.h"
#include "platform/windows/text.h"

namespace tidemark::windows {
namespace fs = std::filesystem;

namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

template <typename Fn>
Fn function_of(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

fs::path webview_loader_path() {
  const std::wstring program = own_program_path();
  return program.empty() ? fs::path(L"WebView2Loader.dll") : fs::path(program).parent_path() / L"WebView2Loader.dll";
}

WebViewRuntime find_webview_runtime(const fs::path& loader_path) {
  WebViewRuntime out;
  // By its full path: never a loader found elsewhere on the search path.
  HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader) {
    const DWORD code = GetLastError();
    out.problem = to_utf8(loader_path.wstring()) + ": " + system_message(code);
    return out;
  }
  // The loader stays for the life of the process.
  auto create = function_of<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions");
  auto version_of = function_of<GetVersion>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  if (!create || !version_of) {
    out.problem = to_utf8(loader_path.wstring()) + ": not a WebView2 loader";
    return out;
  }
  LPWSTR version = nullptr;
  const HRESULT hr = version_of(nullptr, &version);
  if (FAILED(hr) || !version) {
    CoTaskMemFree(version);
    // The loader answers "file not found" when no runtime is installed.
    out.problem = "the loader finds no runtime (" + hresult_code(hr) + ": " +
                  system_message(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr)) +
                  ")";
    return out;
  }
  out.version = version;
  CoTaskMemFree(version);
  out.factory = [create](const std::wstring& user_data_folder,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
    return create(nullptr, user_data_folder.c_str(), nullptr, completed);
  };
  return out;
}

RuntimeCheck check_webview_runtime(bool automation_build) {
  WebViewRuntime runtime = find_webview_runtime(webview_loader_path());
  if (runtime.factory) return {std::move(runtime.factory), std::nullopt};
  log_line("WebView2 runtime missing: " + runtime.problem + (automation_build ? "; running on without a page" : ""));
  if (automation_build) return {};
  MessageBoxW(nullptr, MISSING_RUNTIME_TEXT, MISSING_RUNTIME_TITLE, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return {nullptr, 2};
}

}  // namespace tidemark::windows
