/*
 * Plays the compositor for data-control clients from inside the test process. The constructor
 * opens a socket, offers the globals and starts a thread that runs the display's loop; from then
 * on the request handlers run on that thread and share State, until the destructor stops and joins
 * it. A client makes a source, names its types and sets it on a device; the server then cancels
 * the source it replaces and sends the devices an offer. A read of an offer is forwarded to the
 * source as a file descriptor, so the copied bytes never pass through this code.
 */
#include "wayland_test_server.h"

#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tidemark::contract {

namespace {

// Event numbers, alike in both protocols.
enum : std::uint32_t {
  // Events are numbered from zero within each interface, so one number means different events on a
  // device, a source and an offer.
  DEVICE_DATA_OFFER = 0,
  DEVICE_SELECTION = 1,
  SOURCE_SEND = 0,
  SOURCE_CANCELLED = 1,
  OFFER_OFFER = 0,
};

struct Protocol {
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
  std::uint32_t version;
};
const Protocol EXT = {&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                      &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1};
const Protocol WLR = {&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                      &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 2};

// A source's types, shared with the offers made of it: a source destroyed
// while offers remain leaves them answering nothing.
struct SourceData {
  // Null once the source's resource is destroyed; checked before an event is posted to it.
  wl_resource* resource = nullptr;
  const Protocol* protocol = nullptr;
  std::vector<std::string> types;
  bool used = false;
};

}  // namespace

// While the thread runs, the devices and the selection belong to it and have no lock. The name is
// settled before the thread starts, so another thread may read it.
struct DataControlServer::State {
  wl_display* display = nullptr;
  std::string name;
  std::thread thread;
  // Not owned: a device's destroy callback takes it out, or set_selection would post to a freed
  // resource.
  std::vector<wl_resource*> devices;
  std::shared_ptr<SourceData> selection;

  void send_selection(wl_resource* device);
  void set_selection(std::shared_ptr<SourceData> source);
};

namespace {

// For device resources only: the other kinds keep something else, or nothing, as their user data.
DataControlServer::State* state_of(wl_resource* r) {
  return static_cast<DataControlServer::State*>(wl_resource_get_user_data(r));
}
// Destroying the resource runs the callback given with its implementation, where the cleanup is
// done; a client's disconnection takes the same path.
void destroy_resource(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

// Offers.
struct OfferRequests {
  // libwayland picks a handler by its slot, so the members of these request tables must keep the
  // order of the protocol's requests.
  void (*receive)(wl_client*, wl_resource*, const char*, int32_t);
  void (*destroy)(wl_client*, wl_resource*);
};
const OfferRequests OFFER_REQUESTS = {
    [](wl_client*, wl_resource* offer, const char* type, int32_t fd) {
      auto* source = static_cast<std::shared_ptr<SourceData>*>(wl_resource_get_user_data(offer));
      // Posting duplicates the descriptor into the message, so the close below drops only the
      // server's copy. With the source gone nothing is posted, and the reader meets end of file
      // once its own write end is closed.
      if ((*source)->resource) wl_resource_post_event((*source)->resource, SOURCE_SEND, type, fd);
      ::close(fd);
    },
    destroy_resource,
};

// Sources.
struct SourceRequests {
  void (*offer)(wl_client*, wl_resource*, const char*);
  void (*destroy)(wl_client*, wl_resource*);
};
const SourceRequests SOURCE_REQUESTS = {
    [](wl_client*, wl_resource* source, const char* type) {
      // A type added after the source was selected is missing from the offers already announced.
      static_cast<std::shared_ptr<SourceData>*>(wl_resource_get_user_data(source))->get()->types.emplace_back(type);
    },
    destroy_resource,
};

std::shared_ptr<SourceData>& source_data(wl_resource* source) {
  return *static_cast<std::shared_ptr<SourceData>*>(wl_resource_get_user_data(source));
}

// Devices.
struct DeviceRequests {
  void (*set_selection)(wl_client*, wl_resource*, wl_resource*);
  void (*destroy)(wl_client*, wl_resource*);
  void (*set_primary_selection)(wl_client*, wl_resource*, wl_resource*);
};
const DeviceRequests DEVICE_REQUESTS = {
    [](wl_client*, wl_resource* device, wl_resource* source) {
      // A null source clears the selection; otherwise the copy made here shares ownership with the
      // source's resource.
      state_of(device)->set_selection(source ? source_data(source) : nullptr);
    },
    destroy_resource,
    // The primary selection is not kept: no test needs one here.
    [](wl_client*, wl_resource*, wl_resource*) {},
};

// The manager.
struct ManagerRequests {
  void (*create_data_source)(wl_client*, wl_resource*, uint32_t);
  void (*get_data_device)(wl_client*, wl_resource*, uint32_t, wl_resource*);
  void (*destroy)(wl_client*, wl_resource*);
};

// Freed with its manager. Sources and devices copy the pointers they need out of it, so they can
// outlive the manager that made them.
struct ManagerData {
  DataControlServer::State* state;
  const Protocol* protocol;
};

const ManagerRequests MANAGER_REQUESTS = {
    [](wl_client* client, wl_resource* manager, uint32_t id) {
      auto* m = static_cast<ManagerData*>(wl_resource_get_user_data(manager));
      wl_resource* r = wl_resource_create(client, m->protocol->source, wl_resource_get_version(manager), id);
      // User data is a single raw pointer, so the resource's share of the data is itself put on
      // the heap.
      auto* data = new std::shared_ptr<SourceData>(std::make_shared<SourceData>());
      (*data)->resource = r;
      (*data)->protocol = m->protocol;
      // The pointer is cleared before the share is dropped, because the selection and offers may
      // still hold the data, and without them the delete frees it.
      wl_resource_set_implementation(r, &SOURCE_REQUESTS, data, [](wl_resource* r) {
        auto* data = static_cast<std::shared_ptr<SourceData>*>(wl_resource_get_user_data(r));
        (*data)->resource = nullptr;
        delete data;
      });
    },
    [](wl_client* client, wl_resource* manager, uint32_t id, wl_resource*) {
      auto* m = static_cast<ManagerData*>(wl_resource_get_user_data(manager));
      wl_resource* r = wl_resource_create(client, m->protocol->device, wl_resource_get_version(manager), id);
      wl_resource_set_implementation(r, &DEVICE_REQUESTS, m->state, [](wl_resource* r) {
        auto& devices = state_of(r)->devices;
        devices.erase(std::remove(devices.begin(), devices.end(), r), devices.end());
      });
      m->state->devices.push_back(r);
      // A client that connects after a copy learns of it here, or gets a null selection if there
      // is none.
      m->state->send_selection(r);
    },
    destroy_resource,
};

// A global's callback carries one data pointer, which is the State, so the lambdas at
// wl_global_create add the protocol. The version is the one the client bound, and the objects made
// through the manager inherit it.
void bind_manager(wl_client* client, void* data, uint32_t version, uint32_t id, const Protocol* protocol) {
  auto* state = static_cast<DataControlServer::State*>(data);
  wl_resource* r = wl_resource_create(client, protocol->manager, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &MANAGER_REQUESTS, new ManagerData{state, protocol},
                                 [](wl_resource* r) { delete static_cast<ManagerData*>(wl_resource_get_user_data(r)); });
}

// A seat whose requests make nothing: data-control only names it.
struct SeatRequests {
  // Three slots are enough because the seat is offered at version 1, which has no release request.
  void (*get_pointer)(wl_client*, wl_resource*, uint32_t);
  void (*get_keyboard)(wl_client*, wl_resource*, uint32_t);
  void (*get_touch)(wl_client*, wl_resource*, uint32_t);
};
const SeatRequests SEAT_REQUESTS = {[](wl_client*, wl_resource*, uint32_t) {}, [](wl_client*, wl_resource*, uint32_t) {},
                                    [](wl_client*, wl_resource*, uint32_t) {}};

}  // namespace

// The order of events is fixed by the protocol: data_offer introduces the new object, its types
// follow, and only then does selection name it.
void DataControlServer::State::send_selection(wl_resource* device) {
  if (!selection) {
    wl_resource_post_event(device, DEVICE_SELECTION, nullptr);
    return;
  }
  // An offer speaks the protocol of the device it goes to.
  const wl_interface* offer_interface =
      wl_resource_instance_of(device, EXT.device, &DEVICE_REQUESTS) ? EXT.offer : WLR.offer;
  // Id 0 has libwayland allocate one from the server's range.
  wl_resource* offer =
      wl_resource_create(wl_resource_get_client(device), offer_interface, wl_resource_get_version(device), 0);
  wl_resource_set_implementation(offer, &OFFER_REQUESTS, new std::shared_ptr<SourceData>(selection), [](wl_resource* r) {
    delete static_cast<std::shared_ptr<SourceData>*>(wl_resource_get_user_data(r));
  });
  wl_resource_post_event(device, DEVICE_DATA_OFFER, offer);
  for (const auto& type : selection->types) wl_resource_post_event(offer, OFFER_OFFER, type.c_str());
  wl_resource_post_event(device, DEVICE_SELECTION, offer);
}

// With A selected, setting B cancels A and then offers B to every listed device, the setter's own
// included. Setting A again cancels nothing but sends fresh offers; setting null cancels A and
// sends null selections.
void DataControlServer::State::set_selection(std::shared_ptr<SourceData> source) {
  if (selection && selection != source && selection->resource)
    wl_resource_post_event(selection->resource, SOURCE_CANCELLED);
  selection = std::move(source);
  for (wl_resource* device : devices) send_selection(device);
}

DataControlServer::DataControlServer(bool ext, bool wlr) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.display = wl_display_create();
  // Names of its own, apart from the compositors' wayland-N.
  static std::atomic<int> servers{0};
  // The counter is shared by the servers of this process, while another process may hold the same
  // names: if tidemark-test-0 is taken, the next try is tidemark-test-1.
  for (int tries = 0; s.name.empty() && tries < 100; ++tries) {
    const std::string name = "tidemark-test-" + std::to_string(servers++);
    if (wl_display_add_socket(s.display, name.c_str()) == 0) s.name = name;
  }
  if (s.name.empty()) throw std::runtime_error("the test server found no free socket name");
  wl_global_create(s.display, &wl_seat_interface, 1, &s, [](wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* r = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &SEAT_REQUESTS, nullptr, nullptr);
  });
  // wlr first: a client that prefers ext must not settle for the first it sees.
  if (wlr)
    wl_global_create(s.display, WLR.manager, static_cast<int>(WLR.version), &s,
                     [](wl_client* c, void* d, uint32_t v, uint32_t id) { bind_manager(c, d, v, id, &WLR); });
  if (ext)
    wl_global_create(s.display, EXT.manager, static_cast<int>(EXT.version), &s,
                     [](wl_client* c, void* d, uint32_t v, uint32_t id) { bind_manager(c, d, v, id, &EXT); });
  // Started last, so no handler runs while the globals are still being made. A client that
  // connects earlier waits in the socket's queue.
  s.thread = std::thread([&s] { wl_display_run(s.display); });
}

// The join comes before the cleanup because the handlers use the same state. Destroying the
// clients runs the device callbacks, which edit the device list, so State has to outlive this
// body, as a member does.
DataControlServer::~DataControlServer() {
  wl_display_terminate(state_->display);
  state_->thread.join();
  state_->selection.reset();
  wl_display_destroy_clients(state_->display);
  wl_display_destroy(state_->display);
}

const std::string& DataControlServer::display_name() const { return state_->name; }

}  // namespace tidemark::contract
