#pragma once

// The program's own 26 commands: the name is matched whole, the parameters are read from the
// call's JSON object before the command's window gate, nine commands answer on the main thread
// and seventeen run as detached tasks on the worker pool.

#include <span>
#include <string_view>

#include "shell/shell.hpp"

namespace zelvo::shell {

enum class Runs { MainThread, Task };

struct CommandSpec {
  std::string_view name;
  Runs runs;
  // Reads the parameters, then gates, works and answers the call.
  void (*run)(AppState& app, Invocation& call);
};

// Every command this build serves, in table order.
std::span<const CommandSpec> command_table();

// Main thread. True when the name is one of the commands: the call has been answered (main
// thread) or its task started (task). False for any other name: the call is left untouched and
// the caller answers it with not_found_text.
bool dispatch_command(AppState& app, Invocation& call);

}  // namespace zelvo::shell
