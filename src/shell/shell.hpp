#pragma once

// What the shell's logic sees of the desktop and of a call, so the dispatcher, the setup order
// and the window rules run in tests without a display.

#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "secure_vault/secure_vault.hpp"
#include "shell/binary_arguments.hpp"
#include "shell/reply.hpp"
#include "shell/worker_pool.hpp"

#if __has_include("pairing_client/pairing_client.hpp")
#include "pairing_client/pairing_client.hpp"
#define ZELVO_SHELL_HAS_PAIRING_CLIENT 1
#else
#define ZELVO_SHELL_HAS_PAIRING_CLIENT 0
#endif

namespace zelvo::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kAvatarLabel = "avatar";

// The application handle commands and tasks borrow. `show_window` may be called from any thread;
// `emit_to` only on the main thread.
class Desktop : public quorvane_client::DesktopHandle {
 public:
  // Sends an event to every window with that label; false when the shell cannot send it.
  virtual bool emit_to(std::string_view label, std::string_view event,
                       const json::Json& payload) = 0;
};

// The three long-lived state objects, each made once by `run`, and what commands borrow.
struct AppState {
  secure_vault::SecureVaultState& vault;
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
  pairing_client::PairingTransportState& pairing;
#endif
  quorvane_client::QuorvaneConnectionState& quorvane;
  Desktop& desktop;
  TaskRunner& tasks;
};

// One call from a page.
struct Invocation {
  std::string command;
  // The JSON text of the arguments object as the page sent it; read by the command itself, in
  // its task when it has one. Empty means no arguments.
  std::string arguments;
  // The label of the window whose web view sent the call.
  std::string caller;
  Reply reply;
  // Bytes the page sent ahead of the call, put in place when the arguments are read.
  std::vector<BinaryArgument> binary = {};
};

// The shell's own refusal of a name nobody handles.
std::string not_found_text(std::string_view command);

}  // namespace zelvo::shell
