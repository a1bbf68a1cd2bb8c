#pragma once
// A Wayland server of our own that offers a seat and data-control, and
// nothing else: the protocols a compositor here does not offer (sway 1.7 has
// no ext data-control) can still be tried against a server that follows
// their documentation. It keeps one selection and forwards reads to its
// source, which is all a clipboard needs.
#include <memory>
#include <string>

namespace tidemark::contract {

class DataControlServer {
 public:
  // Which data-control globals it offers.
  DataControlServer(bool ext, bool wlr);
  ~DataControlServer();
  DataControlServer(const DataControlServer&) = delete;
  DataControlServer& operator=(const DataControlServer&) = delete;

  // The socket's name in XDG_RUNTIME_DIR, for wl_display_connect.
  const std::string& display_name() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tidemark::contract
