/*
 * Builds the application's runtime context from built-in constants and runs that build on a thread
 * of its own with a chosen stack size. build_application_context checks the version, the
 * development-server address and the window grants, and returns the first failure as text. It then
 * fills the config, package data and authority. The startup-thread wrapper turns exceptions thrown
 * by a builder into failed builds and tells a failed thread start apart from a failed build.
 * obtain_application_context prints the error and exits the process instead of returning a
 * failure.
 */
#include "config/application_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace zelvo::config {
namespace {

// Thread start routine: arg points at the caller's std::function, which stays alive because the
// caller joins before it returns.
void* run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

nlohmann::json deep_link_settings() {
  nlohmann::json schemes = nlohmann::json::array();
  for (std::string_view scheme : kDeepLinkSchemes)
    schemes.push_back(std::string(scheme));
  nlohmann::json desktop = nlohmann::json::object();
  desktop["schemes"] = std::move(schemes);
  nlohmann::json settings = nlohmann::json::object();
  settings["desktop"] = std::move(desktop);
  return settings;
}

nlohmann::json updater_settings() {
  nlohmann::json settings = nlohmann::json::object();
  settings["endpoints"] = nlohmann::json::array({release_endpoint_template()});
  settings["pubkey"] = std::string(updater_public_key());
  return settings;
}

}  // namespace

// Each check returns at once, so a bad version is reported even if the address and grants are also
// bad.
std::expected<ApplicationContext, std::string> build_application_context(EmbeddedAssets assets) {
  auto version = parse_semantic_version(kIdentity.version);
  if (!version) return std::unexpected("the version is not a semantic version");
  auto dev_server = parse_http_address(kDevServerAddress);
  if (!dev_server) return std::unexpected("the development-server address: " + dev_server.error());
  ManifestMap manifests = built_in_manifests();
  auto table = resolve_capabilities(manifests, kCapabilities);
  if (!table) return std::unexpected("the window grants: " + table.error());

  ApplicationConfig config{
      .identity = kIdentity,
      .windows = {kWindowDefinitions.begin(), kWindowDefinitions.end()},
      .security = kWebViewSecurity,
      .services = {},
      .bundle_icons = {kBundleIcons.begin(), kBundleIcons.end()},
      .frontend_dist = kFrontendDist,
      .dev_server_address = kDevServerAddress,
      .dev_server = std::move(*dev_server),
  };
  // services starts empty in the initializer, so both entries are inserted; emplace would keep an
  // earlier entry of the same name.
  config.services.emplace(kDeepLinkServiceName, deep_link_settings());
  config.services.emplace(kUpdaterServiceName, updater_settings());

  PackageInfo package{
      .name = std::string(kIdentity.product_name),
      .version = std::move(*version),
      .authors = std::string(kPackageAuthors),
      .description = std::string(kPackageDescription),
      .package_name = std::string(kPackageName),
  };

  // manifests and the resolved table are moved into the authority only after every check has
  // passed, so a failed build returns before they are used.
  return ApplicationContext{
      .config = std::move(config),
      .package_info = std::move(package),
      .default_window_icon = {.rgba = default_window_icon_rgba(),
                              .width = kDefaultWindowIconSize,
                              .height = kDefaultWindowIconSize},
      .app_icon = std::nullopt,
      .tray_icon = std::nullopt,
      .assets = std::move(assets),
      .pattern = kWebViewSecurity.pattern,
      .authority = RuntimeAuthority(std::move(manifests), std::move(*table)),
      .plugin_script_snippets = {},
  };
}

// Returns the pthread error code of the first call that fails; attr is destroyed on every path
// after a successful init.
std::expected<void, int> run_on_startup_thread(const std::function<void()>& body,
                                               std::size_t stack_size) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(rc);
  // If the stack size is refused, for example because it is below the system minimum, no thread is
  // created and that code is returned.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(&thread, &attr, run_body,
                        const_cast<void*>(static_cast<const void*>(&body)));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  if (int joined = pthread_join(thread, nullptr); joined != 0) return std::unexpected(joined);
  return {};
}

std::string ContextError::message() const {
  if (kind == ContextFailure::kThreadStart) return std::string(kStartupThreadFailure);
  return "the generated application context failed during its creation: " + detail;
}

std::expected<ApplicationContext, ContextError> build_application_context_on_startup_thread(
    EmbeddedAssets assets, const ContextBuilder& builder) {
  std::optional<std::expected<ApplicationContext, std::string>> built;
  // The lambda captures built and assets by reference. The thread writes built exactly once, and
  // it is read only after the join.
  const std::function<void()> body = [&]() noexcept {
    // An exception must not leave the thread's start routine; it becomes a failed build.
    try {
      built.emplace(builder(std::move(assets)));
    } catch (const std::exception& e) {
      built.emplace(std::unexpected(std::string(e.what())));
    } catch (...) {
      built.emplace(std::unexpected(std::string("unknown failure")));
    }
  };
  if (auto started = run_on_startup_thread(body); !started) {
    return std::unexpected(ContextError{ContextFailure::kThreadStart, {}});
  }
  // built stays empty only if the body never ran; that case reports "no result" as its detail.
  if (!built || !*built) {
    return std::unexpected(
        ContextError{ContextFailure::kBuild, built ? built->error() : "no result"});
  }
  return std::move(**built);
}

ApplicationContext obtain_application_context(EmbeddedAssets assets,
                                              const ContextBuilder& builder) {
  auto context = build_application_context_on_startup_thread(std::move(assets), builder);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().message().c_str());
    // The process ends here on any failure, so callers always receive a usable context.
    std::exit(kContextFailureExitStatus);
  }
  return std::move(*context);
}

}  // namespace zelvo::config
