/*
 * Entry point; run starts the application and ends the process itself.
 */
#include "shell/gtk/desktop_app.hpp"

int main(int argc, char** argv) {
  return zelvo::shell::gtk::run(argc, argv);
}
