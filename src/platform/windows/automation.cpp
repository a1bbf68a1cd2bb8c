/*
 * Offers the page bridge to local programs over TCP: one line in is one call, and its answer goes
 * back as one line. start() listens on a loopback port chosen by the system and writes its number
 * to a file in the given directory. One thread accepts connections and each client gets a thread
 * that cuts its input into lines and runs them on the event loop. Answers and broadcasts share a
 * client's socket, so each line is written under that client's `write_mutex`.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/automation.h"

#include <iostream>
#include <thread>

#include "lib/bridge.h"
#include "platform/windows/text.h"

namespace tidemark::windows {

namespace fs = std::filesystem;

// Shared by the client list, its serving thread and any broadcast underway. Once `closed` is set
// nothing more is sent; the socket handle itself is closed only in drop(), after the reading has
// ended.
struct WinAutomation::Client {
  SOCKET socket = INVALID_SOCKET;
  std::mutex write_mutex;
  bool closed = false;  // guarded by write_mutex
};

namespace {

// A client that stops reading must not stall the event loop for long.
constexpr DWORD SEND_TIMEOUT_MS = 2000;

// The code is read first, before another system call can overwrite it.
std::string socket_error(const char* what) {
  const int code = WSAGetLastError();
  return std::string(what) + ": " + system_message(static_cast<unsigned long>(code)) + " (os error " +
         std::to_string(code) + ")";
}

// Not handed to programs this one starts (a restart keeps the port free).
void keep_private(SOCKET s) { SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

// Written whole under another name first: a test never reads half a number.
Result<void> write_port_file(const fs::path& dir, int port) {
  const fs::path target = dir / "automation-port";
  const fs::path temp = dir / "automation-port.tmp";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error{"cannot write " + to_utf8(temp.wstring()) + ": " + system_message(GetLastError())};
  const std::string text = std::to_string(port) + "\n";
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  // Opened without sharing, the file could not be renamed while this handle is open, so it is
  // closed before the move.
  CloseHandle(file);
  if (!ok || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
    return Error{"cannot write " + to_utf8(target.wstring()) + ": " + system_message(GetLastError())};
  return success();
}

// send() may take only part of the bytes, so the loop goes on from where it stopped. A timeout
// counts as failure like any other error.
bool send_all(SOCKET s, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void write_line(WinAutomation::Client& client, const std::string& line) {
  std::lock_guard<std::mutex> g(client.write_mutex);
  if (client.closed) return;
  // After a failed send the client may hold half a line, and anything sent later would run into
  // it, so the connection is given up. The shutdown ends the recv() in serve(), which then drops
  // the client.
  if (!send_all(client.socket, line + "\n")) {
    client.closed = true;
    shutdown(client.socket, SD_BOTH);
  }
}

}  // namespace

WinAutomation::WinAutomation(EventLoop& loop, PageBridge& bridge) : loop_(loop), bridge_(bridge), listener_(INVALID_SOCKET) {}

Result<std::unique_ptr<WinAutomation>> WinAutomation::start(EventLoop& loop, PageBridge& bridge, const fs::path& dir) {
  WSADATA wsa{};
  if (int code = WSAStartup(MAKEWORD(2, 2), &wsa); code != 0)
    return Error{"cannot start Windows sockets: " + system_message(static_cast<unsigned long>(code))};
  std::unique_ptr<WinAutomation> channel(new WinAutomation(loop, bridge));
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Error{socket_error("cannot open the automation socket")};
  // Stored at once, so that the destructor closes the socket on each error return below.
  channel->listener_ = s;
  keep_private(s);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname() below tells which. The file is written
  // after listen(), so whoever reads the number can already connect.
  address.sin_port = 0;
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return Error{socket_error("cannot bind the automation socket")};
  if (listen(s, SOMAXCONN) != 0) return Error{socket_error("cannot listen on the automation socket")};
  int length = sizeof(address);
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return Error{socket_error("cannot read the automation port")};
  channel->port_ = ntohs(address.sin_port);
  if (auto written = write_port_file(dir, channel->port_); !written) return Error{written.error()};
  WinAutomation* self = channel.get();
  std::thread([self] { self->accept_loop(); }).detach();
  return channel;
}

WinAutomation::~WinAutomation() {
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  std::lock_guard<std::mutex> g(clients_mutex_);
  for (auto& client : clients_) {
    std::lock_guard<std::mutex> w(client->write_mutex);
    client->closed = true;
    shutdown(client->socket, SD_BOTH);
  }
}

void WinAutomation::accept_loop() {
  for (;;) {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      // A connection reset by its client before it was accepted must not end the listening for the
      // others.
      if (WSAGetLastError() == WSAEINTR || WSAGetLastError() == WSAECONNRESET) continue;
      return;  // the listener was closed
    }
    keep_private(s);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&SEND_TIMEOUT_MS), sizeof(SEND_TIMEOUT_MS));
    auto client = std::make_shared<Client>();
    client->socket = s;
    {
      std::lock_guard<std::mutex> g(clients_mutex_);
      // Listed before its thread starts: a client that leaves at once is then surely in the list
      // when drop() looks for it.
      clients_.push_back(client);
    }
    std::thread([this, client] { serve(client); }).detach();
  }
}

void WinAutomation::serve(std::shared_ptr<Client> client) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const int n = recv(client->socket, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // One recv() may bring several lines or part of one: after "ab\r\ncd", "ab" is handled and
    // "cd" waits in `pending` for its newline.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      // Answered where the page's calls are: on the event loop.
      std::string answer;
      try {
        // The lambda borrows `answer` and `line` from this stack, so run_on_loop must return only
        // once it has run. The next line waits until then, which keeps a client's answers in the
        // order of its calls.
        loop_.run_on_loop([&] { answer = bridge_.handle(line); });
      } catch (const std::exception& e) {
        answer = bridge_answer(nullptr, Result<json>(Error{std::string("the call failed: ") + e.what()}));
      }
      if (!answer.empty()) write_line(*client, answer);
    }
  }
  drop(client);
}

// Taken off the list first, so that no new broadcast picks it up. One that already copied the list
// finds `closed` set and leaves the handle alone, whose number Windows may give to another socket.
void WinAutomation::drop(const std::shared_ptr<Client>& client) {
  {
    std::lock_guard<std::mutex> g(clients_mutex_);
    std::erase(clients_, client);
  }
  std::lock_guard<std::mutex> w(client->write_mutex);
  client->closed = true;
  closesocket(client->socket);
}

// Sends from a copy of the list, so a slow client does not hold `clients_mutex_` and block
// accepting or dropping others. The clients are served in turn, so a stalled one delays those
// after it until its send times out.
void WinAutomation::broadcast(const std::string& message) {
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> g(clients_mutex_);
    clients = clients_;
  }
  for (auto& client : clients) write_line(*client, message);
}

}  // namespace tidemark::windows
