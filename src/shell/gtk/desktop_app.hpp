#pragma once

namespace zelvo::shell::gtk {

// Starts the program: services, state objects, hooks, the application from the configuration,
// then the event loop on this thread. Returns only when the process exits.
int run(int argc, char** argv);

}  // namespace zelvo::shell::gtk
