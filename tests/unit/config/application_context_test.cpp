/*
 * Tests the start-up path that builds the application context: the body runs on its own thread
 * with the requested stack size, the built context has the expected configuration, package data,
 * icons, assets and permission authority, and a builder's error or exception becomes a kBuild
 * ContextError. obtain_application_context is tested in a death test, because on failure it ends
 * the process with status 101.
 */
#include "config/application_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "config/build_settings.hpp"
#include "config/updater_settings.hpp"

namespace zelvo::config {
namespace {

// Entries with empty contents are enough; the test only checks later that the context keeps this
// exact array.
const EmbeddedFile kFiles[] = {{"/index.html", {}}, {"/app.js", {}}};

EmbeddedAssets test_assets() {
  return EmbeddedAssets(kFiles);
}

// pthread_getattr_np reports the stack size the calling thread was created with. It uses EXPECT
// because gtest ASSERT macros cannot be used in a function that returns a value.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  EXPECT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  std::size_t size = 0;
  EXPECT_EQ(pthread_attr_getstacksize(&attr, &size), 0);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(StartupThread, RunsTheBodyOnAThreadWithTheStackAsked) {
  // 8 MiB is also a common default, so a smaller size shows the size is really applied.
  for (const std::size_t asked : {kStartupThreadStackSize, std::size_t{512 * 1024}}) {
    std::size_t seen = 0;
    pthread_t ran_on{};
    // The caller's locals are written through the lambda's references, so the call must return
    // only after the body has finished on the other thread.
    const auto done = run_on_startup_thread(
        [&] {
          seen = current_stack_size();
          ran_on = pthread_self();
        },
        asked);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(seen, asked);
    // Checks that the body ran on a new thread and not on the caller's.
    EXPECT_FALSE(pthread_equal(ran_on, pthread_self()));
  }
}

TEST(StartupThread, AThreadThatCannotStartRunsNothing) {
  bool ran = false;
  // A 1-byte stack is too small for the thread to be created, so the call must report a non-zero
  // error code and never run the body.
  const auto done = run_on_startup_thread([&] { ran = true; }, 1);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error(), 0);
  EXPECT_FALSE(ran);
  // The message for kThreadStart does not depend on the error detail, which is left empty here.
  const ContextError error{ContextFailure::kThreadStart, {}};
  EXPECT_EQ(error.message(), "unable to create thread with 8MiB stack");
}

TEST(ApplicationContext, IsBuiltOnTheStartupThread) {
  std::size_t seen = 0;
  pthread_t ran_on{};
  const auto context =
      build_application_context_on_startup_thread(test_assets(), [&](EmbeddedAssets assets) {
        seen = current_stack_size();
        ran_on = pthread_self();
        return build_application_context(std::move(assets));
      });
  ASSERT_TRUE(context) << context.error().message();
  // 8388608 = 8 × 1024 × 1024, the 8 MiB named in the thread-start error message.
  EXPECT_EQ(seen, 8388608u);
  EXPECT_FALSE(pthread_equal(ran_on, pthread_self()));
  ASSERT_EQ(context->config.windows.size(), 2u);
  EXPECT_EQ(context->config.windows[0].label, "main");
  EXPECT_EQ(context->config.windows[1].label, "avatar");
}

TEST(ApplicationContext, Contents) {
  const auto built = build_application_context_on_startup_thread(test_assets());
  ASSERT_TRUE(built) << built.error().message();
  const ApplicationContext& c = *built;

  EXPECT_EQ(c.config.identity.product_name, "Zelvo Bot Desktop");
  EXPECT_EQ(c.config.identity.identifier, "com.quorvane.vexa.v2");
  ASSERT_NE(find_window_definition(c.config.windows, "avatar"), nullptr);
  EXPECT_TRUE(find_window_definition(c.config.windows, "main")->create);
  EXPECT_FALSE(find_window_definition(c.config.windows, "avatar")->create);

  EXPECT_EQ(c.package_info.name, "Zelvo Bot Desktop");
  // No pre-release or build part, so to_string yields the same text as the kVersion build
  // constant.
  EXPECT_EQ(c.package_info.version, (SemanticVersion{2, 4, 22, "", ""}));
  EXPECT_EQ(c.package_info.version.to_string(), kVersion);
  EXPECT_EQ(c.package_info.authors, "Zelvo Bot");
  EXPECT_EQ(c.package_info.description, "Cliente desktop do Zelvo Bot para Linux");
  EXPECT_EQ(c.package_info.package_name, "vexa-desktop");

  // Exactly the two services that take settings.
  ASSERT_EQ(c.config.services.size(), 2u);
  EXPECT_EQ(c.config.services.at("deep-link"),
            nlohmann::json::parse(R"({"desktop":{"schemes":["vexa-quorvane"]}})"));
  const nlohmann::json& updater = c.config.services.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  // The double-brace placeholders stay as literal text in the configuration.
  EXPECT_EQ(updater.at("endpoints"),
            nlohmann::json::array({std::string(kServiceBaseUrl) + "/api/desktop/releases/v1/"
                                                                  "{{target}}/{{arch}}/"
                                                                  "{{current_version}}"}));
  EXPECT_EQ(updater.at("pubkey"), std::string(updater_public_key()));
  // The key text must also parse as a minisign public key, so a broken constant fails here and not
  // at update time.
  EXPECT_TRUE(parse_minisign_public_key(updater.at("pubkey").get<std::string>()));

  EXPECT_EQ(c.config.bundle_icons.size(), 5u);
  EXPECT_EQ(c.config.frontend_dist, "../dist");
  EXPECT_EQ(c.config.dev_server.host, "localhost");
  EXPECT_FALSE(c.config.security.content_security_policy);
  EXPECT_FALSE(c.config.security.asset_protocol.enabled);

  EXPECT_EQ(c.default_window_icon.width, 32u);
  EXPECT_EQ(c.default_window_icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
  // Equal data pointers show that the context refers to the built-in icon buffer and does not copy
  // it.
  EXPECT_EQ(c.default_window_icon.rgba.data(), default_window_icon_rgba().data());
  EXPECT_FALSE(c.app_icon);
  EXPECT_FALSE(c.tray_icon);

  // The asset table given is the one carried.
  EXPECT_EQ(c.assets.iter().data(), kFiles);
  EXPECT_EQ(c.assets.iter().size(), 2u);

  EXPECT_EQ(c.pattern, PagePattern::kBrownfield);
  EXPECT_TRUE(c.plugin_script_snippets.empty());
  EXPECT_EQ(c.authority.manifests().size(), 16u);
  EXPECT_EQ(c.authority.table().allowed_commands.size(), 117u);
  // The same command is allowed for one window label and refused for the other, so checks depend
  // on the calling window.
  EXPECT_EQ(c.authority.check("main", PageOrigin::kLocal, "plugin:process|restart"),
            CallCheck::kAllowed);
  EXPECT_EQ(c.authority.check("avatar", PageOrigin::kLocal, "plugin:process|restart"),
            CallCheck::kRefused);
}

TEST(ApplicationContext, BuilderFailuresBecomeErrors) {
  const auto failed = build_application_context_on_startup_thread(
      test_assets(), [](EmbeddedAssets) -> std::expected<ApplicationContext, std::string> {
        return std::unexpected("broken constant");
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ContextFailure::kBuild);
  EXPECT_NE(failed.error().message().find("broken constant"), std::string::npos);

  // An exception must not escape the start-up thread.
  const auto thrown = build_application_context_on_startup_thread(
      test_assets(), [](EmbeddedAssets) -> std::expected<ApplicationContext, std::string> {
        throw std::runtime_error("thrown inside");
      });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, ContextFailure::kBuild);
  EXPECT_NE(thrown.error().message().find("thrown inside"), std::string::npos);
}

TEST(ApplicationContextDeathTest, AFailedBuildStopsWithStatus101) {
  // The threadsafe style runs the death test in a fresh process, which is needed because context
  // creation starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(obtain_application_context(
                  test_assets(),
                  [](EmbeddedAssets) -> std::expected<ApplicationContext, std::string> {
                    return std::unexpected("broken constant");
                  }),
              ::testing::ExitedWithCode(101),
              "generated application context failed during its creation: broken constant");
}

}  // namespace
}  // namespace zelvo::config
