#include "platform/wayland/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "common/utf8.h"
#include "platform/portable.h"
#include "platform/wayland/event_thread.h"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tidemark::wayland_shell {

namespace {

using Clock = std::chrono::steady_clock;

// The two protocols number their messages alike, so one set of opcodes and
// one set of listeners serve both; the compiler checks that they still agree.
enum : std::uint32_t {
  MANAGER_CREATE_DATA_SOURCE = 0,
  MANAGER_GET_DATA_DEVICE = 1,
  MANAGER_DESTROY = 2,
  DEVICE_SET_SELECTION = 0,
  DEVICE_DESTROY = 1,
  SOURCE_OFFER = 0,
  SOURCE_DESTROY = 1,
  OFFER_RECEIVE = 0,
  OFFER_DESTROY = 1,
};
static_assert(MANAGER_CREATE_DATA_SOURCE == EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
              MANAGER_CREATE_DATA_SOURCE == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(MANAGER_GET_DATA_DEVICE == EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
              MANAGER_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(MANAGER_DESTROY == EXT_DATA_CONTROL_MANAGER_V1_DESTROY &&
              MANAGER_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(DEVICE_SET_SELECTION == EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
              DEVICE_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(DEVICE_DESTROY == EXT_DATA_CONTROL_DEVICE_V1_DESTROY && DEVICE_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(SOURCE_OFFER == EXT_DATA_CONTROL_SOURCE_V1_OFFER && SOURCE_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(SOURCE_DESTROY == EXT_DATA_CONTROL_SOURCE_V1_DESTROY && SOURCE_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(OFFER_RECEIVE == EXT_DATA_CONTROL_OFFER_V1_RECEIVE && OFFER_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(OFFER_DESTROY == EXT_DATA_CONTROL_OFFER_V1_DESTROY && OFFER_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

struct DeviceListener {
  void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*finished)(void* data, wl_proxy* device);
  void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct SourceListener {
  void (*send)(void* data, wl_proxy* source, const char* mime_type, int32_t fd);
  void (*cancelled)(void* data, wl_proxy* source);
};
struct OfferListener {
  void (*offer)(void* data, wl_proxy* offer, const char* mime_type);
};
static_assert(sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener) &&
              sizeof(DeviceListener) == sizeof(zwlr_data_control_device_v1_listener));
static_assert(sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener) &&
              sizeof(SourceListener) == sizeof(zwlr_data_control_source_v1_listener));
static_assert(sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener) &&
              sizeof(OfferListener) == sizeof(zwlr_data_control_offer_v1_listener));

struct Protocol {
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
  std::uint32_t version;  // the newest we speak
};
// In order of preference: ext is the standard one, wlr is being dropped.
const Protocol PROTOCOLS[] = {
    {&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
     &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1},
    {&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
     &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 2},
};

constexpr const char* PASSWORD_HINT = "x-kde-passwordManagerHint";
// Text types, best first; the last two are X11's names, offered by XWayland.
constexpr const char* TEXT_TYPES[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};
// What our own copies offer: UTF-8 under every name readers look for.
constexpr const char* OUR_TEXT_TYPES[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT"};
// How long a reader may take to take our data before we stop serving it.
constexpr auto SERVE_TIMEOUT = std::chrono::seconds(10);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(5);

// MIME types compare without case and spaces: "text/plain; charset=UTF-8"
// is the same type as "text/plain;charset=utf-8".
std::string type_key(std::string_view t) {
  std::string key = utf8::ascii_lower(t);
  std::erase(key, ' ');
  return key;
}
bool same_type(std::string_view a, std::string_view b) { return type_key(a) == type_key(b); }

// Reads at most `limit` bytes from a selection's pipe and closes it. Nothing
// when the owner neither finished nor sent enough before the deadline.
std::optional<std::string> read_pipe(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string out;
  char buf[16384];
  bool complete = false;
  while (out.size() < limit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!complete && out.size() < limit) return std::nullopt;
  return out;
}

// Writes our data to a reader on a thread of its own, so that a slow or
// stuck reader holds up neither the event thread nor the next read. A reader
// that stops early (ours stops just past the largest text) must not kill the
// process with SIGPIPE: the signal is blocked on this thread alone.
void serve(int fd, std::shared_ptr<const std::string> bytes) {
  try {
    std::thread([fd, bytes] {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      const auto deadline = Clock::now() + SERVE_TIMEOUT;
      for (std::size_t off = 0; off < bytes->size();) {
        const ssize_t n = ::write(fd, bytes->data() + off, bytes->size() - off);
        if (n > 0) {
          off += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      }
      ::close(fd);
    }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

}  // namespace

// Everything Wayland: created on the caller's thread, then owned by the
// event thread, which alone touches the protocol objects. Other threads hand
// it work through `call`.
struct WaylandClipboard::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_proxy* seat = nullptr;
  wl_proxy* manager = nullptr;
  wl_proxy* device = nullptr;
  const Protocol* protocol = nullptr;
  std::string protocol_name;

  // Offers introduced but not yet named as a selection, with their types.
  std::map<wl_proxy*, std::vector<std::string>> offers;
  wl_proxy* selection = nullptr;
  std::vector<std::string> selection_types;
  std::uint64_t selection_generation = 0;
  // Our own selections, served until cancelled.
  std::map<wl_proxy*, std::vector<WaylandClipboard::Offered>> sources;

  std::atomic<std::uint32_t> changes{0};
  bool counting = false;  // the selection at connect time is no change
  std::mutex changed_mutex;
  std::function<void()> changed;

  EventThread events;

  bool connect(const std::string& name);
  void stop();
  bool call(std::function<void()> task) { return events.call(std::move(task)); }

  // Event thread only.
  int receive(std::uint64_t generation, const std::string& type);
  wl_proxy* create_source(const std::vector<WaylandClipboard::Offered>& offers);
  void forget_selection();
};

namespace {

void registry_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* c = static_cast<WaylandClipboard::Connection*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0) {
    if (!c->seat)  // the first seat: a desktop has one
      c->seat = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    return;
  }
  for (const Protocol& p : PROTOCOLS) {
    if (std::strcmp(interface, p.manager->name) != 0) continue;
    // A preferred protocol replaces a later one that came first.
    if (c->protocol && c->protocol <= &p) return;
    if (c->manager)
      wl_proxy_marshal_flags(c->manager, MANAGER_DESTROY, nullptr, wl_proxy_get_version(c->manager),
                             WL_MARSHAL_FLAG_DESTROY);
    c->protocol = &p;
    c->protocol_name = p.manager->name;
    c->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, p.manager, std::min(version, p.version)));
  }
}

void registry_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {registry_global, registry_global_remove};

void offer_type(void* data, wl_proxy* offer, const char* mime_type) {
  auto* c = static_cast<WaylandClipboard::Connection*>(data);
  auto it = c->offers.find(offer);
  if (it != c->offers.end()) it->second.emplace_back(mime_type);
}

const OfferListener OFFER_LISTENER = {offer_type};

void destroy_offer(wl_proxy* offer) {
  wl_proxy_marshal_flags(offer, OFFER_DESTROY, nullptr, wl_proxy_get_version(offer), WL_MARSHAL_FLAG_DESTROY);
}

void device_data_offer(void* data, wl_proxy*, wl_proxy* offer) {
  auto* c = static_cast<WaylandClipboard::Connection*>(data);
  c->offers[offer];
  wl_proxy_add_listener(offer, reinterpret_cast<void (**)(void)>(const_cast<OfferListener*>(&OFFER_LISTENER)), c);
}

void device_selection(void* data, wl_proxy*, wl_proxy* offer) {
  auto* c = static_cast<WaylandClipboard::Connection*>(data);
  c->forget_selection();
  if (offer) {
    c->selection = offer;
    auto it = c->offers.find(offer);
    if (it != c->offers.end()) {
      c->selection_types = std::move(it->second);
      c->offers.erase(it);
    }
  }
  ++c->selection_generation;
  if (!c->counting) return;
  c->changes.fetch_add(1, std::memory_order_relaxed);
  std::function<void()> changed;
  {
    std::lock_guard lock(c->changed_mutex);
    changed = c->changed;
  }
  if (changed) changed();
}

// The primary selection (select to copy, middle click to paste) is no copy.
void device_primary_selection(void* data, wl_proxy*, wl_proxy* offer) {
  auto* c = static_cast<WaylandClipboard::Connection*>(data);
  if (!offer) return;
  c->offers.erase(offer);
  destroy_offer(offer);
}

void device_finished(void* data, wl_proxy* device) {
  auto* c = static_cast<WaylandClipboard::Connection*>(data);
  std::cerr << "clipboard: the compositor ended this program's data-control device (its seat is gone)" << std::endl;
  c->forget_selection();
  wl_proxy_marshal_flags(device, DEVICE_DESTROY, nullptr, wl_proxy_get_version(device), WL_MARSHAL_FLAG_DESTROY);
  c->device = nullptr;
}

const DeviceListener DEVICE_LISTENER = {device_data_offer, device_selection, device_finished, device_primary_selection};

void source_send(void* data, wl_proxy* source, const char* mime_type, int32_t fd) {
  auto* c = static_cast<WaylandClipboard::Connection*>(data);
  auto it = c->sources.find(source);
  if (it != c->sources.end()) {
    for (const auto& offered : it->second) {
      if (offered.mime_type == mime_type) {
        serve(fd, std::make_shared<const std::string>(offered.bytes));
        return;
      }
    }
  }
  ::close(fd);
}

void source_cancelled(void* data, wl_proxy* source) {
  auto* c = static_cast<WaylandClipboard::Connection*>(data);
  c->sources.erase(source);
  wl_proxy_marshal_flags(source, SOURCE_DESTROY, nullptr, wl_proxy_get_version(source), WL_MARSHAL_FLAG_DESTROY);
}

const SourceListener SOURCE_LISTENER = {source_send, source_cancelled};

}  // namespace

bool WaylandClipboard::Connection::connect(const std::string& name) {
  display = wl_display_connect(name.empty() ? nullptr : name.c_str());
  if (!display) {
    std::cerr << "clipboard: cannot connect to the Wayland compositor" << std::endl;
    return false;
  }
  registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, this);
  if (wl_display_roundtrip(display) < 0 || !manager || !seat) {
    std::cerr << "clipboard: the compositor offers "
              << (!seat ? "no seat" : "neither ext_data_control_manager_v1 nor zwlr_data_control_manager_v1")
              << ", so the clipboard cannot be watched" << std::endl;
    return false;
  }
  device = wl_proxy_marshal_flags(manager, MANAGER_GET_DATA_DEVICE, protocol->device, wl_proxy_get_version(manager), 0,
                                  nullptr, seat);
  wl_proxy_add_listener(device, reinterpret_cast<void (**)(void)>(const_cast<DeviceListener*>(&DEVICE_LISTENER)), this);
  // The device tells of the current selection at once; that one is no change.
  if (wl_display_roundtrip(display) < 0) return false;
  counting = true;
  return true;
}

void WaylandClipboard::Connection::stop() {
  events.stop();
  if (!display) return;
  forget_selection();
  for (auto& [offer, types] : offers) destroy_offer(offer);
  offers.clear();
  for (auto& [source, offered] : sources)
    wl_proxy_marshal_flags(source, SOURCE_DESTROY, nullptr, wl_proxy_get_version(source), WL_MARSHAL_FLAG_DESTROY);
  sources.clear();
  if (device) wl_proxy_marshal_flags(device, DEVICE_DESTROY, nullptr, wl_proxy_get_version(device), WL_MARSHAL_FLAG_DESTROY);
  if (manager)
    wl_proxy_marshal_flags(manager, MANAGER_DESTROY, nullptr, wl_proxy_get_version(manager), WL_MARSHAL_FLAG_DESTROY);
  if (seat) wl_proxy_destroy(seat);
  if (registry) wl_registry_destroy(registry);
  wl_display_flush(display);
  wl_display_disconnect(display);
  display = nullptr;
}

void WaylandClipboard::Connection::forget_selection() {
  if (selection) destroy_offer(selection);
  selection = nullptr;
  selection_types.clear();
}

int WaylandClipboard::Connection::receive(std::uint64_t generation, const std::string& type) {
  if (!selection || generation != selection_generation) return -1;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return -1;
  // The request carries a copy of the write end; ours is closed so that the
  // reader sees the end of the data when the owner closes its copy.
  wl_proxy_marshal_flags(selection, OFFER_RECEIVE, nullptr, wl_proxy_get_version(selection), 0, type.c_str(), p[1]);
  ::close(p[1]);
  return p[0];
}

wl_proxy* WaylandClipboard::Connection::create_source(const std::vector<WaylandClipboard::Offered>& offered) {
  wl_proxy* source = wl_proxy_marshal_flags(manager, MANAGER_CREATE_DATA_SOURCE, protocol->source,
                                            wl_proxy_get_version(manager), 0, nullptr);
  wl_proxy_add_listener(source, reinterpret_cast<void (**)(void)>(const_cast<SourceListener*>(&SOURCE_LISTENER)), this);
  for (const auto& o : offered)
    wl_proxy_marshal_flags(source, SOURCE_OFFER, nullptr, wl_proxy_get_version(source), 0, o.mime_type.c_str());
  sources[source] = offered;
  return source;
}

WaylandClipboard::WaylandClipboard(std::string display_name) : display_name_(std::move(display_name)) {}

WaylandClipboard::~WaylandClipboard() {
  if (connection_) connection_->stop();
}

WaylandClipboard::Connection& WaylandClipboard::connection() {
  std::call_once(connect_once_, [this] {
    connection_ = std::make_unique<Connection>();
    if (connection_->connect(display_name_)) connection_->events.start(connection_->display, "clipboard");
  });
  return *connection_;
}

std::string WaylandClipboard::protocol() {
  Connection& c = connection();
  return c.events.alive() ? c.protocol_name : std::string();
}

bool WaylandClipboard::watch_changes(std::function<void()> changed) {
  if (polling_forced("clipboard")) {
    std::cerr << "clipboard: change events turned off by TIDEMARK_POLL; the change count is polled" << std::endl;
    return false;
  }
  Connection& c = connection();
  if (!c.events.alive()) return false;  // connecting said why
  std::lock_guard lock(c.changed_mutex);
  c.changed = std::move(changed);
  return true;
}

std::uint32_t WaylandClipboard::sequence_number() { return connection().changes.load(std::memory_order_relaxed); }

std::optional<std::string> WaylandClipboard::read_text() {
  Connection& c = connection();
  std::uint64_t generation = 0;
  std::vector<std::string> types;
  if (!c.call([&] {
        if (!c.selection) return;
        generation = c.selection_generation;
        types = c.selection_types;
      }))
    return std::nullopt;
  if (types.empty()) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(READ_TIMEOUT_MS);
  const auto has = [&](std::string_view t) {
    return std::any_of(types.begin(), types.end(), [&](const std::string& s) { return same_type(s, t); });
  };
  // Reading happens here, off the event thread: the owner may be this very
  // connection, whose send events the event thread must stay free to serve.
  const auto fetch = [&](const std::string& type, std::size_t limit) -> std::optional<std::string> {
    int fd = -1;
    if (!c.call([&] { fd = c.receive(generation, type); }) || fd < 0) return std::nullopt;
    return read_pipe(fd, limit, deadline);
  };

  // Password managers mark their copies so that histories leave them out. A
  // mark that cannot be read is taken at its word.
  if (has(PASSWORD_HINT)) {
    const auto hint = fetch(PASSWORD_HINT, 64);
    if (!hint || utf8::trim_white_space(*hint) == "secret") return std::nullopt;
  }
  for (const char* wanted : TEXT_TYPES) {
    const auto it = std::find_if(types.begin(), types.end(), [&](const std::string& s) { return same_type(s, wanted); });
    if (it == types.end()) continue;
    auto bytes = fetch(*it, READ_LIMIT);
    if (!bytes) return std::nullopt;
    std::string_view text(*bytes);
    text = text.substr(0, text.find('\0'));
    if (same_type(wanted, "STRING")) return utf8::latin1_to_utf8(text);
    return utf8::repair(text);
  }
  return std::nullopt;
}

Result<void> WaylandClipboard::set_selection(std::vector<Offered> offers) {
  Connection& c = connection();
  struct Sync {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto sync = std::make_shared<Sync>();
  static const wl_callback_listener SYNC_LISTENER = {[](void* data, wl_callback* callback, uint32_t) {
    auto* s = static_cast<std::shared_ptr<Sync>*>(data);
    {
      std::lock_guard lock((*s)->m);
      (*s)->done = true;
      (*s)->cv.notify_all();
    }
    delete s;
    wl_callback_destroy(callback);
  }};
  bool set = false;
  if (!c.call([&] {
        if (!c.device) return;
        wl_proxy* source = c.create_source(offers);
        wl_proxy_marshal_flags(c.device, DEVICE_SET_SELECTION, nullptr, wl_proxy_get_version(c.device), 0, source);
        // Answered once the compositor has handled the selection.
        wl_callback_add_listener(wl_display_sync(c.display), &SYNC_LISTENER, new std::shared_ptr<Sync>(sync));
        set = true;
      }) ||
      !set)
    return Error{"the Wayland compositor offers this program no data-control clipboard"};
  std::unique_lock lock(sync->m);
  if (!sync->cv.wait_for(lock, WRITE_TIMEOUT, [&] { return sync->done; }))
    return Error{"the Wayland compositor did not answer while the clipboard was being set"};
  return success();
}

Result<void> WaylandClipboard::write_text(std::string_view text) {
  std::vector<Offered> offers;
  for (const char* type : OUR_TEXT_TYPES) offers.push_back({type, std::string(text)});
  return set_selection(std::move(offers));
}

}  // namespace tidemark::wayland_shell
