// A sign-in completed by the page's poll and by the browser's link at the same time, against a
// service that honours an authorization once. Whatever the order of events, the sign-in ends
// connected with one token and tells the user once; the page's next poll reads the outcome; a
// second link afterwards sends nothing and changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/fake_quorvane.hpp"
#include "common/hold.hpp"
#include "common/v2_service_test.hpp"
#include "quorvane_client/quorvane_client.hpp"

namespace zelvo::quorvane_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeQuorvane;
using testing::Reply;
using HoldAt = FakeQuorvane::HoldAt;

// The status begin() requires: it compares the body of this status with what begin_quorvane_login
// returns, so a sign-in that does not start out authorizing with the browser opened stops the test
// there.
const QuorvaneConnectionStatus kAuthorizing{ConnectionPhase::Authorizing, BrowserPhase::Opened, {}};
// The notice title the user gets once a sign-in connects; every row but one expects it exactly
// once.
const std::string kConnected = "Zelvo Bot conectado";
// The notice title the user gets when the link's exchange is refused by the service.
const std::string kNotCompleted = "Conexão não concluída";

// The keychain, with its next write held just before or just after it is made.
class HeldKeychain final : public platform::Keychain {
 public:
  // BeforeWrite stops the writer before the inner keychain holds the token; AfterWrite stops it
  // after the inner write but before write returns, so the token is stored while the caller has
  // not yet moved on.
  enum class At { BeforeWrite, AfterWrite };

  explicit HeldKeychain(platform::Keychain& inner) : inner_(inner) {}

  // Arms one hold for the next write, replacing any hold armed earlier that was never reached; the
  // returned hold lets the test see the writer arrive and let it go.
  std::shared_ptr<testing::Hold<>> hold_next_write(At at) {
    std::lock_guard lock(mutex_);
    held_ = std::make_shared<testing::Hold<>>();
    at_ = at;
    return held_;
  }

  std::expected<SecretBytes, platform::KeychainError> read_bytes(
      const platform::KeychainItem& item) override {
    return inner_.read_bytes(item);
  }
  std::expected<void, platform::KeychainError> remove(const platform::KeychainItem& item) override {
    return inner_.remove(item);
  }
  std::expected<void, platform::KeychainError> write(const platform::KeychainItem& item,
                                                     std::span<const std::uint8_t> data) override {
    // The armed hold is taken out under the mutex with std::exchange, so only the first write
    // after arming stops; later writes pass straight through. The stop itself is outside the lock,
    // so a held writer does not block other writes.
    std::shared_ptr<testing::Hold<>> held;
    At at{};
    {
      std::lock_guard lock(mutex_);
      held = std::exchange(held_, nullptr);
      at = at_;
    }
    if (held && at == At::BeforeWrite) held->stop_here();
    auto written = inner_.write(item, data);
    if (held && at == At::AfterWrite) held->stop_here();
    return written;
  }

 private:
  platform::Keychain& inner_;
  std::mutex mutex_;
  std::shared_ptr<testing::Hold<>> held_;
  At at_ = At::BeforeWrite;
};

class SignInRace : public testing::V2ServiceTest {
 public:
  using V2ServiceTest::fake;
  // Declared before signing_in so it is built first; signing_in writes through it, so each token
  // write of a sign-in can be held, while reads and removals go straight to the fixture's
  // keychain.
  HeldKeychain held_keychain{keychain};
  QuorvaneConnectionState signing_in{held_keychain, browser, settings()};
  // Set by begin() for each sign-in and handed over unchanged by every link(), including the
  // second link at the end of each row.
  std::string link_text;

  // An ASSERT here only leaves begin(); the row test checks HasFatalFailure after its events to
  // stop there.
  void begin() {
    ASSERT_EQ(begin_quorvane_login(signing_in, "main"), kAuthorizing.body());
    link_text = fake.link();
  }

  // Runs on its own thread (std::launch::async) so a hold can stop the poll while the test thread
  // goes on to start the link.
  std::future<CommandResult> poll() {
    return std::async(std::launch::async,
                      [this] { return complete_quorvane_browser_approval(signing_in, "main"); });
  }

  // `told` is captured by reference, so the desktop must outlive the returned future.
  std::future<void> link(testing::RecordingDesktop& told) {
    return std::async(std::launch::async,
                      [this, &told] { process_quorvane_deep_link(told, signing_in, link_text); });
  }
  // Tells the fixture's desktop, whose notices and windows the row test checks.
  std::future<void> link() { return link(desktop); }

  // Waits until `count` completions hold or wait for the completion lock.
  void completions_meet(std::uint64_t count) {
    // Tries up to 20000 times, 1 ms apart (about 20 s), and stops as soon as `count` is reached;
    // the assert below also fails if more than `count` contend.
    for (int i = 0; i < 20000 && signing_in.completion_lock.contenders() < count; ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(signing_in.completion_lock.contenders(), count);
  }

  // What the page holds after its next poll: the poll's answer, or after a failed poll the
  // status read again.
  json::Json page_after_tick() {
    // The test compares this with signing_in.status().body(), so a poll's answer and a re-read
    // status must agree with the stored status.
    auto polled = complete_quorvane_browser_approval(signing_in, "main");
    if (polled) return *polled;
    return *quorvane_connection_status(signing_in, "main");
  }

  // Counts recorded requests to `path`: polls go to FakeQuorvane::kCompleteApproved, links to
  // FakeQuorvane::kComplete.
  std::size_t sent(std::string_view path) const { return service.requests_to(path).size(); }

  // Keeps every title in the order shown, so a notice shown twice fails the comparison with the
  // expected single title.
  static std::vector<std::string> titles(const testing::RecordingDesktop& told) {
    std::vector<std::string> out;
    for (const auto& notice : told.notices())
      out.push_back(notice.title);
    return out;
  }
};

// How a sign-in ends: its status, what the user was told, and the exchanges sent.
struct Outcome {
  // Compared with signing_in.status().connection.
  ConnectionPhase ends;
  // Compared with the titles of the fixture desktop's notices, in order.
  std::vector<std::string> told;
  // Requests the poll sent to FakeQuorvane::kCompleteApproved.
  std::size_t polls_sent;
  // Requests the link sent to FakeQuorvane::kComplete.
  std::size_t links_sent;
};
const Outcome kLinkExchanged{ConnectionPhase::Connected, {kConnected}, 0, 1};
// Both sent their request, yet one token is issued: the row test checks issued_refresh_tokens()
// has one entry and fake.refused() is zero.
const Outcome kLinkExchangedAfterAPoll{ConnectionPhase::Connected, {kConnected}, 1, 1};
const Outcome kPollExchanged{ConnectionPhase::Connected, {kConnected}, 1, 0};
// Failed: no token is issued or stored, and the poll sends nothing after the link's refusal.
const Outcome kLinkFailed{ConnectionPhase::Failed, {kNotCompleted}, 0, 1};

struct Row {
  std::string name;
  // A plain function pointer: the captureless lambdas in kRows convert to it.
  void (*events)(SignInRace&);
  Outcome outcome;
};

// Lets gtest print a parameter by its name instead of the struct's bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// The poll is held where `hold` stops it; the link arrives and waits; then the poll goes on
// (answered `instead` when given).
void link_meets_held_poll(SignInRace& t, const std::shared_ptr<testing::Hold<Reply>>& hold,
                          std::optional<Reply> instead = std::nullopt) {
  // The caller arms `hold` before this starts the poll, so the poll is the request stopped there.
  auto polled = t.poll();
  // The poll must reach the hold before the link starts, so the link is always the later arrival.
  ASSERT_TRUE(hold->reached());
  auto linked = t.link();
  // Both the held poll and the waiting link are at the completion lock before the poll is let go.
  t.completions_meet(2);
  // An empty `instead` lets the held request go on to its real answer.
  hold->release(std::move(instead));
  polled.get();
  linked.get();
}

void link_meets_poll_storing(SignInRace& t, HeldKeychain::At at) {
  // Armed before the poll starts, so the poll's token write is the one held.
  auto hold = t.held_keychain.hold_next_write(at);
  auto polled = t.poll();
  ASSERT_TRUE(hold->reached());
  auto linked = t.link();
  t.completions_meet(2);
  hold->release();
  polled.get();
  linked.get();
}

const Row kRows[] = {
    {"PollNotYetApprovedWhenTheLinkArrives",
     [](SignInRace& t) {
       // With this setting and a held poll, the row's outcome has the poll request sent while the
       // link's exchange connects the sign-in.
       t.fake.set_polls_before_approval(1);
       link_meets_held_poll(t, t.fake.hold_next(FakeQuorvane::kCompleteApproved));
     },
     kLinkExchangedAfterAPoll},
    {"LinkCompletesThenThePollTicks",
     [](SignInRace& t) {
       // The link finishes before any poll starts; the poll afterwards sends no exchange
       // (polls_sent 0).
       t.link().get();
       t.poll().get();
     },
     kLinkExchanged},
    {"PollRefusedWhileTheLinkWaits",
     [](SignInRace& t) {
       // The held poll gets a 409 in place of its real answer; the waiting link then connects with
       // its own exchange.
       link_meets_held_poll(t, t.fake.hold_next(FakeQuorvane::kCompleteApproved),
                            Reply::json(409, R"({"error":"busy"})"));
     },
     kLinkExchangedAfterAPoll},
    {"PollGrantedWithItsAnswerOnTheWayWhenTheLinkArrives",
     [](SignInRace& t) {
       // Held at HoldAt::Answer; the outcome has the poll's exchange connect the sign-in and the
       // link send nothing.
       link_meets_held_poll(t, t.fake.hold_next(FakeQuorvane::kCompleteApproved, HoldAt::Answer));
     },
     kPollExchanged},
    {"PollStoringItsTokenWhenTheLinkArrives",
     [](SignInRace& t) { link_meets_poll_storing(t, HeldKeychain::At::BeforeWrite); },
     kPollExchanged},
    {"TokenStoredButNotYetConnectedWhenTheLinkArrives",
     [](SignInRace& t) { link_meets_poll_storing(t, HeldKeychain::At::AfterWrite); },
     kPollExchanged},
    {"LinkRefusedByTheServiceWhileThePollWaits",
     [](SignInRace& t) {
       // The roles swap here: the link is the request held, and the poll arrives second and waits
       // for the completion lock.
       auto hold = t.fake.hold_next(FakeQuorvane::kComplete);
       auto linked = t.link();
       ASSERT_TRUE(hold->reached());
       auto polled = t.poll();
       t.completions_meet(2);
       // The link's exchange answers 500, so the sign-in fails and no token is issued.
       hold->release(Reply::json(500, R"({"error":"internal"})"));
       linked.get();
       // The waiting poll ends with a failure and, per kLinkFailed, sends no exchange of its own.
       EXPECT_FALSE(polled.get());
     },
     kLinkFailed},
};

// Adds the Row parameter to the SignInRace fixture for TEST_P.
class SignInOrder : public SignInRace, public ::testing::WithParamInterface<Row> {};

TEST_P(SignInOrder, EndsOnceWhateverCompletesIt) {
  const Row& row = GetParam();
  const Outcome& expected = row.outcome;
  begin();
  row.events(*this);
  // ASSERTs inside the helpers only end the helper; this stops the checks once one has failed.
  if (HasFatalFailure()) return;

  EXPECT_EQ(signing_in.status().connection, expected.ends);
  EXPECT_EQ(page_after_tick(), signing_in.status().body());
  if (expected.ends == ConnectionPhase::Connected) {
    // One token per sign-in, and the stored one is the service's live one.
    EXPECT_EQ(fake.issued_refresh_tokens().size(), 1u);
    EXPECT_EQ(stored_token(), fake.live_refresh_token());
  } else {
    EXPECT_TRUE(fake.issued_refresh_tokens().empty());
    EXPECT_FALSE(stored_token());
  }
  EXPECT_EQ(titles(desktop), expected.told);
  // Exactly one window, whichever of poll and link completed the sign-in.
  EXPECT_EQ(desktop.windows_shown(), 1);
  EXPECT_EQ(sent(FakeQuorvane::kCompleteApproved), expected.polls_sent);
  EXPECT_EQ(sent(FakeQuorvane::kComplete), expected.links_sent);
  EXPECT_EQ(fake.refused(), 0);  // nothing was exchanged a second time

  // The browser hands the link over again.
  const auto status = signing_in.status();
  // Request count before the second link; equal counts afterwards mean it sent nothing.
  const auto requests = service.requests().size();
  link().get();
  EXPECT_EQ(signing_in.status(), status);
  EXPECT_EQ(service.requests().size(), requests);
  EXPECT_EQ(titles(desktop), expected.told);
  EXPECT_EQ(desktop.windows_shown(), 1);
}

// Names each instance after its row; the names are letters only, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Rows, SignInOrder, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return info.param.name; });

// Poll and link started together, sign-in after sign-in on one connection state.
TEST_F(SignInRace, ManySignInsWithPollAndLinkAtOnce) {
  // All sign-ins run on one connection state, so each begin() starts over from the outcome of the
  // one before.
  constexpr int kSignIns = 40;
  int won_by_poll = 0;
  for (int i = 0; i < kSignIns; ++i) {
    SCOPED_TRACE("sign-in " + std::to_string(i + 1));
    begin();
    // Requests accumulate across sign-ins, so counts are taken before each and compared as
    // differences.
    const std::size_t exchanges_before =
        sent(FakeQuorvane::kCompleteApproved) + sent(FakeQuorvane::kComplete);
    const std::size_t polls_before = sent(FakeQuorvane::kCompleteApproved);
    // A desktop of its own per sign-in, so titles and windows are counted for this sign-in only;
    // it outlives `linked`, which is waited on below.
    testing::RecordingDesktop told;
    // Both threads wait at the latch and start their command together, so either may take the
    // completion first.
    std::latch start(2);
    auto polled = std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return complete_quorvane_browser_approval(signing_in, "main");
    });
    auto linked = std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      process_quorvane_deep_link(told, signing_in, link_text);
    });
    polled.get();
    linked.get();

    EXPECT_EQ(signing_in.status().connection, ConnectionPhase::Connected);
    EXPECT_EQ(page_after_tick(), signing_in.status().body());
    // One new token per sign-in: after sign-in i, i + 1 have been issued.
    EXPECT_EQ(fake.issued_refresh_tokens().size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(stored_token(), fake.live_refresh_token());
    EXPECT_EQ(titles(told), std::vector{kConnected});
    EXPECT_EQ(told.windows_shown(), 1);
    // Exactly one exchange per sign-in, whether sent by the poll or by the link.
    EXPECT_EQ(sent(FakeQuorvane::kCompleteApproved) + sent(FakeQuorvane::kComplete),
              exchanges_before + 1);
    // The bool adds as 0 or 1; it is only recorded, not asserted, since either side may win any
    // sign-in.
    won_by_poll += sent(FakeQuorvane::kCompleteApproved) > polls_before;
  }
  EXPECT_EQ(fake.refused(), 0);
  RecordProperty("won_by_poll", won_by_poll);
}

}  // namespace
}  // namespace zelvo::quorvane_client
