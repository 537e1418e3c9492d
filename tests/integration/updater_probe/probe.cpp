// A stand-in for the installed program in the restart test: it updates itself from the release
// endpoint it is given, then restarts into the installed file, which prints its version.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "updater/updater.hpp"

int main(int argc, char** argv) {
  using namespace zelvo::updater;
  const auto self = installed_executable();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("zelvo-probe %s\n", ZELVO_PROBE_VERSION);
    return 0;
  }
  if (args.size() != 4 || args[0] != "--update") return 64;

  UpdaterSettings settings;
  settings.endpoint = args[1];
  std::ifstream ca(args[2]);
  settings.trusted_roots_pem =
      std::string(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());
  settings.public_key = args[3];
  settings.current_version = ZELVO_PROBE_VERSION;
  settings.executable = self;

  const auto release = check(settings);
  if (!release) {
    std::printf("check: %s\n", describe(release.error()).c_str());
    return 2;
  }
  if (!*release) {
    std::printf("no update\n");
    return 3;
  }
  const auto installed = download_and_install(settings, **release, [](const DownloadEvent&) {});
  if (!installed) {
    std::printf("install: %s\n", describe(installed.error()).c_str());
    return 2;
  }
  std::fflush(stdout);
  const std::string restart_args[] = {"--version"};
  std::printf("restart: %s\n", describe(restart(self, restart_args)).c_str());
  return 4;
}
