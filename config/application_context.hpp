#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/application_description.hpp"
#include "config/assets/embedded_assets.hpp"
#include "config/permission_table.hpp"
#include "config/semantic_version.hpp"
#include "config/updater_settings.hpp"

namespace zelvo::config {

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Raw RGBA, 8 bits a channel, rows from the top.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ApplicationConfig {
  Identity identity;
  std::vector<WindowDefinition> windows;  // `main`, then `avatar`
  WebViewSecurity security;
  // Settings of the platform services that take any, by service name.
  std::map<std::string, nlohmann::json> services;
  std::vector<std::string_view> bundle_icons;
  std::string_view frontend_dist;
  std::string_view dev_server_address;
  HttpAddress dev_server;
};

// Everything the shell builds the application from. Built once, before any window exists, and
// read-only afterwards.
struct ApplicationContext {
  ApplicationConfig config;
  PackageInfo package_info;
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  std::optional<Icon> tray_icon;
  EmbeddedAssets assets;
  PagePattern pattern = PagePattern::kBrownfield;
  RuntimeAuthority authority;
  std::vector<std::string> plugin_script_snippets;
};

// Assembles the context from the compiled-in constants and the embedded asset table. Its inputs
// are constants, so an error means a defect in them; the text says which.
std::expected<ApplicationContext, std::string> build_application_context(EmbeddedAssets assets);

// ---- Start-up thread ------------------------------------------------------------------------

// The context is built on a thread of its own whose stack size is fixed here, whatever limit the
// main thread was started with.
inline constexpr std::size_t kStartupThreadStackSize = 8 * 1024 * 1024;
inline constexpr std::string_view kStartupThreadFailure = "unable to create thread with 8MiB stack";

// Runs `body` on a new thread with the given stack size and joins it. The error is the pthread
// error number. `body` must not throw.
std::expected<void, int> run_on_startup_thread(const std::function<void()>& body,
                                               std::size_t stack_size = kStartupThreadStackSize);

enum class ContextFailure : std::uint8_t { kThreadStart, kBuild };

struct ContextError {
  ContextFailure kind;
  std::string detail;
  // The line written to standard error before the process stops.
  std::string message() const;
};

using ContextBuilder =
    std::function<std::expected<ApplicationContext, std::string>(EmbeddedAssets)>;

// Runs the builder on the start-up thread and waits for it; nothing else runs meanwhile.
std::expected<ApplicationContext, ContextError> build_application_context_on_startup_thread(
    EmbeddedAssets assets, const ContextBuilder& builder = build_application_context);

// Process exit status when the context cannot be had.
inline constexpr int kContextFailureExitStatus = 101;

// What `run` calls: the context, or the failure's message on standard error and an exit with
// status 101.
ApplicationContext obtain_application_context(
    EmbeddedAssets assets, const ContextBuilder& builder = build_application_context);

}  // namespace zelvo::config
