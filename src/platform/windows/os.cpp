#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/os.h"
#include "platform/windows/text.h"

namespace tidemark::os {
namespace fs = std::filesystem;

namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng is where Windows 10 and later keep the system's generator; it
// is looked up at run time because older systems and Wine lack it.
ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = [] {
    HMODULE dll = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return ProcessPrngFn{};
    return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, "ProcessPrng")));
  }();
  return fn;
}

[[noreturn]] void random_source_failed(const char* what, unsigned long code) {
  std::fprintf(stderr, "%s failed: %s\n", what, windows::system_message(code).c_str());
  std::abort();
}

Error last_error() { return Error{error_text(static_cast<int>(GetLastError()))}; }

// Virus scanners and indexers open freshly written files for a moment; a
// replace that meets one is tried again a few times before it fails. The
// caller holds the state lock, so the whole wait stays short.
constexpr int REPLACE_ATTEMPTS = 6;
constexpr DWORD REPLACE_FIRST_DELAY_MS = 10;
constexpr auto REPLACE_BUDGET = std::chrono::milliseconds(500);

}  // namespace

void random_bytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  if (ProcessPrngFn prng = process_prng()) {
    // Documented never to fail.
    if (!prng(p, n)) random_source_failed("ProcessPrng", GetLastError());
    return;
  }
  while (n > 0) {
    const ULONG chunk = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
    const NTSTATUS status = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) random_source_failed("BCryptGenRandom", static_cast<unsigned long>(status));
    p += chunk;
    n -= chunk;
  }
}

std::optional<fs::path> app_data_parent() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && folder && folder[0]) out = fs::path(folder);
  CoTaskMemFree(folder);
  return out;
}

std::string error_text(int code) {
  return windows::system_message(static_cast<unsigned long>(code)) + " (os error " + std::to_string(code) + ")";
}

void create_private_dirs(const fs::path& dir) {
  // The roaming profile is already private to its user; what we create
  // inside it inherits that.
  std::error_code ec;
  fs::create_directories(dir, ec);
}

bool path_exists(const fs::path& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

Result<std::string> read_file(const fs::path& p) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      Error e = last_error();
      CloseHandle(h);
      return e;
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  CloseHandle(h);
  return out;
}

Result<void> write_file_durable(const fs::path& p, std::string_view bytes) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) {
      Error e = last_error();
      CloseHandle(h);
      return e;
    }
    data += written;
    left -= written;
  }
  if (!FlushFileBuffers(h)) {
    Error e = last_error();
    CloseHandle(h);
    return e;
  }
  if (!CloseHandle(h)) return last_error();
  return success();
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
  const auto deadline = std::chrono::steady_clock::now() + REPLACE_BUDGET;
  DWORD delay = REPLACE_FIRST_DELAY_MS;
  for (int attempt = 1;; ++attempt) {
    // Write-through: the call returns once the rename is on the disk.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return success();
    const DWORD code = GetLastError();
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
    if (!held || attempt == REPLACE_ATTEMPTS || std::chrono::steady_clock::now() + std::chrono::milliseconds(delay) > deadline)
      return Error{error_text(static_cast<int>(code))};
    Sleep(delay);
    delay *= 2;
  }
}

}  // namespace tidemark::os
