// The connection loop and the pairing hand-off over real TLS on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "agent/l10n/l10n.h"
#include "input/event_backend.h"
#include "protocol/envelope.h"
#include "server/connection_fixture.h"
#include "server/test_phone.h"
#include "support/log_capture.h"
#include "support/waiting_prompt.h"

namespace halvo::testutil {
namespace {

using namespace std::chrono_literals;
using testing::WaitingPrompt;

// Plays one or more phones against a served agent and checks both sides: the messages a phone gets
// back, and what the agent logs, stores or passes to its input backend. A test typically sets
// options, prompt or backend behaviour, calls serve, connects a TestPhone and exchanges envelopes
// with it. Some then change shared state under a running session, which has to react without being
// spoken to. The timing tests set one limit short and the other far beyond the test, so that the
// cause of an end is certain. English is set for each test because exact texts are compared.
class Connection : public ConnectionTest {
 protected:
  void SetUp() override { l10n::set_language("en"); }
  void TearDown() override { l10n::set_language(std::nullopt); }
};

// Waits for one more "connection closed" line with `reason` than there was at `before`.
bool logged_end(const std::string& reason, int before) {
  const std::string line = "kontrol bağlantısı kapandı reason=" + reason;
  // With two such lines at `before`, this waits for a third and is true if three or more are
  // found; on a timeout the count is still two and the result false.
  return await_logged(line, before + 1) > before;
}

// Callers take this count before they provoke an end, so that a line already captured is not
// mistaken for the new one.
int ends_logged(const std::string& reason) { return count_logged("kontrol bağlantısı kapandı reason=" + reason); }

void expect_error(const std::optional<v1::Envelope>& envelope, std::uint32_t code, const std::string& message) {
  // A failed ASSERT leaves this helper, not the test that called it.
  ASSERT_TRUE(envelope.has_value());
  ASSERT_TRUE(envelope->has_protocol_error()) << envelope->DebugString();
  EXPECT_EQ(envelope->protocol_error().code(), code);
  EXPECT_EQ(envelope->protocol_error().message(), message);
}

void expect_session_end(const std::optional<v1::Envelope>& envelope, const std::string& reason) {
  ASSERT_TRUE(envelope.has_value());
  ASSERT_TRUE(envelope->has_session_end()) << envelope->DebugString();
  EXPECT_EQ(envelope->session_end().reason(), reason);
}

// Answers every pairing question at once, remembering what it was asked.
class AnsweringPrompt : public server::PairingPrompt {
 public:
  explicit AnsweringPrompt(bool answer) : answer_(answer) {}
  bool ask(const server::PairingQuestion& question, const core::CancelToken&) override {
    // The agent asks while the test's thread may be reading the list, hence the lock. The cancel
    // token goes unused because the answer never waits.
    std::lock_guard lock(mutex_);
    questions_.push_back(question);
    return answer_;
  }
  std::vector<server::PairingQuestion> questions() {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so the caller can go through it while further questions arrive.
    return questions_;
  }

 private:
  bool answer_;
  std::mutex mutex_;
  std::vector<server::PairingQuestion> questions_;
};

TEST_F(Connection, SendsHeartbeatsEveryTwoSecondsWithSeqZero) {
  // Uses the default options instead of quick_options(), because the two-second interval itself is
  // under test.
  serve(server::ConnectionOptions{});
  TestPhone phone(port);
  ASSERT_TRUE(phone.connected());
  // Beats two seconds apart fall at least twice within 4.5 s. The phone's own beat each second
  // keeps it inside the idle limit, and the test ends before the 8 seconds to authenticate are
  // over.
  phone.keep_alive(4500ms, 1000ms);
  ASSERT_GE(phone.heartbeats.size(), 2u);
  for (const auto& [arrived, beat] : phone.heartbeats) {
    EXPECT_EQ(beat.seq(), 0u);
    EXPECT_EQ(beat.protocol_version(), 1u);
    // The bound lies in September 2020 as Unix milliseconds; a present-day time given in seconds
    // would be about a thousand times smaller and fail.
    EXPECT_GT(beat.heartbeat().unix_ms(), 1'600'000'000'000u);
  }
  // Half a second below the interval, to allow for a first beat that arrives late.
  EXPECT_GE(phone.heartbeats[1].first - phone.heartbeats[0].first, 1500ms);
  EXPECT_FALSE(phone.closed());
}

// The product's own limits: 8 seconds to authenticate, 8 seconds of silence.
TEST_F(Connection, AppliesTheEightSecondLimits) {
  serve(server::ConnectionOptions{});
  const auto start = std::chrono::steady_clock::now();
  TestPhone talking(port);
  TestPhone silent(port);
  ASSERT_TRUE(talking.connected() && silent.connected());
  // Stops about one second short of both limits, when neither phone may have been dropped yet.
  talking.keep_alive(7s, 500ms);
  EXPECT_FALSE(talking.closed());
  EXPECT_FALSE(silent.wait_closed(10ms));
  // Could run on to about 11 s, past both limits. The talking phone can have met just the
  // authentication limit, since its beats every 500 ms hold off the idle one.
  talking.keep_alive(4s, 500ms);
  EXPECT_TRUE(talking.closed()) << "heartbeats alone do not keep an unauthenticated phone";
  EXPECT_TRUE(silent.wait_closed(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 7s);
}

TEST_F(Connection, DropsAPhoneThatNeverAuthenticates) {
  auto options = quick_options();
  options.authentication = 800ms;
  // Longer than the 4 s of the test, so the end must come from the authentication limit.
  options.idle = 10s;
  serve(options);
  TestPhone phone(port);
  ASSERT_TRUE(phone.connected());
  phone.keep_alive(4s, 200ms);
  EXPECT_TRUE(phone.closed()) << "heartbeats alone do not keep an unauthenticated phone";
  // Waits for the connection to finish, since results()[0] must exist before it is read.
  ASSERT_EQ(await_ended(1), 1);
  EXPECT_TRUE(results()[0].has_value());
}

TEST_F(Connection, DropsASilentPhone) {
  auto options = quick_options();
  // Out of reach within the 4 s waited below, so an end here is the work of the idle limit.
  options.authentication = 10s;
  options.idle = 800ms;
  serve(options);
  TestPhone phone(port);
  ASSERT_TRUE(phone.connected());
  EXPECT_TRUE(phone.wait_closed(4s));
}

TEST_F(Connection, EndsAClaimedSessionWhenThePhoneFallsSilent) {
  serve();
  const int before = ends_logged("heartbeat-timeout");
  const std::string token = pair_directly("phone-1");
  auto phone = authenticated("phone-1", token);
  // The phone sends nothing after authenticating, so the short silence allowed by a plain serve()
  // runs out well within these 4 s.
  EXPECT_TRUE(phone->wait_closed(4s));
  EXPECT_TRUE(logged_end("heartbeat-timeout", before));
}

TEST_F(Connection, AnswersAnUndecodableMessageWithCodeOneAndEnds) {
  serve();
  TestPhone phone(port);
  ASSERT_TRUE(phone.connected());
  // No protobuf message can start like this: each byte has its top bit set, so the first field's
  // tag never ends.
  phone.send_bytes(std::string("\xff\xff\xff", 3));
  auto refusal = phone.receive();
  expect_error(refusal, 1, "Invalid control data.");
  // The refusal is the first numbered message of the connection; heartbeats carry 0 and use up no
  // number.
  EXPECT_EQ(refusal->seq(), 1u);
  EXPECT_TRUE(phone.wait_closed());
}

TEST_F(Connection, TextMessagesAndPingsKeepTheConnectionAlive) {
  auto options = quick_options();
  options.authentication = 10s;
  options.idle = 800ms;
  serve(options);
  TestPhone phone(port);
  ASSERT_TRUE(phone.connected());
  // Eight rounds of 300 ms make 2.4 s, three times the idle limit. The nullopt keeps the phone's
  // own heartbeats out, so what it sends here is text in even rounds and pings in odd ones.
  for (int i = 0; i < 8; ++i) {
    if (i % 2 == 0) phone.send_text("hello");
    else phone.ping("p" + std::to_string(i));
    phone.keep_alive(300ms, std::nullopt);
  }
  EXPECT_FALSE(phone.closed());
  // A pong returns the payload of its ping, so the list shows that every ping was answered, and in
  // order.
  EXPECT_THAT(phone.pongs, ::testing::ElementsAre("p1", "p3", "p5", "p7"));
}

TEST_F(Connection, PairsWithAnApprovingPromptAndTheTokenAuthenticatesLater) {
  auto approving = std::make_shared<AnsweringPrompt>(true);
  prompt = approving;
  serve();
  TestPhone phone(port);
  ASSERT_TRUE(phone.connected());
  // The empty name is what makes the prompt say "A phone" below.
  phone.send(messages_.pair_request("phone-1", ""));

  // The order is part of the check: the challenge, the result with its token, then the
  // capabilities with the very next seq.
  auto challenge = phone.receive();
  ASSERT_TRUE(challenge && challenge->has_pair_challenge());
  EXPECT_EQ(challenge->pair_challenge().fingerprint(), fingerprint);
  EXPECT_EQ(challenge->pair_challenge().valid_for_seconds(), 60u);
  auto result = phone.receive();
  ASSERT_TRUE(result && result->has_pair_result());
  EXPECT_TRUE(result->pair_result().success());
  EXPECT_EQ(result->pair_result().token().size(), 43u);
  EXPECT_EQ(result->pair_result().device_name(), "Masa");
  auto capabilities = phone.receive();
  ASSERT_TRUE(capabilities && capabilities->has_capabilities());
  EXPECT_EQ(capabilities->seq(), result->seq() + 1);

  ASSERT_EQ(approving->questions().size(), 1u);
  EXPECT_EQ(approving->questions()[0].phone_name, "A phone");
  // The prompt must show the code the phone was sent, or the user could not match one to the
  // other.
  EXPECT_EQ(approving->questions()[0].code, challenge->pair_challenge().code());
  EXPECT_EQ(approving->questions()[0].device_name, "Masa");

  phone.send(messages_.hello("phone-1", "Pixel", ""));  // a second Hello on the same session is refused
  expect_error(phone.receive(), 1, "The phone identity cannot change during a session.");
  ASSERT_TRUE(phone.wait_closed());

  // A new connection with the token from the pairing: it was stored and does not depend on the
  // session that issued it.
  auto again = authenticated("phone-1", result->pair_result().token());
  EXPECT_FALSE(again->closed());
}

TEST_F(Connection, TheNoInterfacePromptDeclines) {
  // No prompt is set here, so the fixture's own one answers, and it declines without anybody at
  // the computer.
  serve();
  TestPhone phone(port);
  ASSERT_TRUE(phone.connected());
  phone.send(messages_.pair_request("phone-1", "Pixel"));
  auto challenge = phone.receive();
  ASSERT_TRUE(challenge && challenge->has_pair_challenge());
  expect_error(phone.receive(), 5, "Pairing was declined on the computer.");
  EXPECT_TRUE(phone.wait_closed());
}

TEST_F(Connection, TheFifthDeclineLocksThePhoneOut) {
  serve();
  const std::string lockout = "Too many attempts. Please try again in 10 minutes.";
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    TestPhone phone(port);
    ASSERT_TRUE(phone.connected());
    phone.send(messages_.pair_request("phone-1", "Pixel"));
    auto challenge = phone.receive();
    ASSERT_TRUE(challenge && challenge->has_pair_challenge());
    // Attempts 1 to 4 get the plain decline and the 5th the lockout text; the code stays 5
    // throughout.
    expect_error(phone.receive(), 5, attempt < 5 ? "Pairing was declined on the computer." : lockout);
    EXPECT_TRUE(phone.wait_closed());
  }
  TestPhone locked(port);
  ASSERT_TRUE(locked.connected());
  locked.send(messages_.pair_request("phone-1", "Pixel"));
  // The refusal is the first answer this time: a locked phone is not even given a challenge.
  expect_error(locked.receive(), 5, lockout);
  EXPECT_TRUE(locked.wait_closed());
  ASSERT_EQ(state->blocked_clients().size(), 1u);
  EXPECT_EQ(state->blocked_clients()[0].display_name, "Pixel");
}

TEST_F(Connection, KeepsAPairingPhoneAndClosesItsPromptWhenItLeaves) {
  auto waiting = std::make_shared<WaitingPrompt>();
  prompt = waiting;
  serve();
  auto first = std::make_unique<TestPhone>(port);
  first->send(messages_.pair_request("phone-1", "Pixel"));
  ASSERT_TRUE(first->receive());
  // The second phone must not ask before this prompt is open, or there would be no pending
  // approval to meet.
  ASSERT_EQ(waiting->opened.get_future().wait_for(5s), std::future_status::ready);
  // Two seconds are twice the silence a plain serve() allows; the beats every 200 ms keep that
  // limit from running out.
  first->keep_alive(2s, 200ms);
  EXPECT_FALSE(first->closed()) << "while pairing, only the idle limit applies";

  TestPhone second(port);
  PhoneMessages other;
  second.send(other.pair_request("phone-2", "Galaxy"));
  // One message reaches the second phone ahead of the refusal and is taken off here.
  ASSERT_TRUE(second.receive());
  expect_error(second.receive(), 3, "Another pairing approval is pending.");
  EXPECT_TRUE(second.wait_closed());

  first.reset();  // the phone goes away while the prompt is open
  // Waiting for the prompt to close also puts the check of the blocked phones after that moment.
  EXPECT_EQ(waiting->closed.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(state->blocked_clients().empty()) << "a prompt closed without an answer counts nothing";
}

TEST_F(Connection, TheSamePhoneConnectingAgainReplacesItsSession) {
  serve();
  const int before = ends_logged("session-replaced");
  const std::string token = pair_directly("phone-1");
  auto old_phone = authenticated("phone-1", token);
  PhoneMessages again;
  TestPhone new_phone(port);
  // The id is that of the session still open, which makes this a replacement; a different id would
  // be refused, as the next test shows.
  new_phone.send(again.hello("phone-1", "Telefon", token));
  auto capabilities = new_phone.receive();
  ASSERT_TRUE(capabilities && capabilities->has_capabilities());
  expect_session_end(old_phone->receive(), "session-replaced");
  EXPECT_TRUE(old_phone->wait_closed());
  EXPECT_TRUE(logged_end("session-replaced", before));
}

TEST_F(Connection, ASecondPhoneIsRefusedWhileTheFirstHoldsTheComputer) {
  serve();
  auto first = authenticated("phone-1", pair_directly("phone-1"));
  // The second phone is paired too, so its refusal is about the computer being in use and not
  // about an unknown token.
  const std::string token = pair_directly("phone-2");
  TestPhone second(port);
  PhoneMessages other;
  second.send(other.hello("phone-2", "Telefon", token));
  expect_error(second.receive(), 3, "This computer is being used by another phone.");
  EXPECT_TRUE(second.wait_closed());
  // Refusing the second phone must leave the first one's session running.
  first->keep_alive(300ms);
  EXPECT_FALSE(first->closed());
}

TEST_F(Connection, TurningConnectionsOffEndsTheSession) {
  serve();
  auto phone = authenticated("phone-1", pair_directly("phone-1"));
  // The phone sends nothing after this, so the agent has to end the session of its own accord.
  state->disable_connections();
  expect_session_end(phone->receive(), "connections-disabled");
  EXPECT_TRUE(phone->wait_closed());
}

TEST_F(Connection, RefusesWhenAccessibilityIsRevokedOrAnUpdateIsRequired) {
  serve();
  const int before = ends_logged("accessibility-required");
  auto phone = authenticated("phone-1", pair_directly("phone-1"));
  // Withdrawn under a running session, which has to notice without a message from the phone.
  accessible = false;
  // A Linux build sends its user to an X11 session, not to a Mac's settings.
  expect_error(
      phone->receive(), 7,
      "Halvo cannot send input to this desktop. Open Halvo in an X11 session or on a GNOME, KDE Plasma or sway Wayland "
      "desktop on the computer (installing xdg-desktop-portal if needed), then select the device again.");
  EXPECT_TRUE(phone->wait_closed());
  EXPECT_TRUE(logged_end("accessibility-required", before));

  // Restored first, or the next session would end with code 7 before the update flag could be
  // tried.
  accessible = true;
  auto second = authenticated("phone-1", pair_directly("phone-1"));
  state->exchange_update_required(true);
  expect_error(second->receive(), 8,
               "Halvo on this computer needs an update. Please open Halvo on the computer and update it.");
  EXPECT_TRUE(second->wait_closed());
}

TEST_F(Connection, InputFramesReachTheBackend) {
  serve();
  auto phone = authenticated("phone-1", pair_directly("phone-1"));
  phone->send(messages_.move(3, -4));
  phone->send(messages_.move(1, 0));
  phone->ping("sync");
  phone->keep_alive(300ms);
  ASSERT_EQ(phone->pongs.size(), 1u);  // taken after both frames; a move still held goes out soon after
  // The moves must arrive as two commands in the order sent, not added up to a single one of 4,
  // -4.
  EXPECT_THAT(backend->applied(), ::testing::ElementsAre(input::InputCommand(input::command::MoveRelative{3, -4}),
                                                         input::InputCommand(input::command::MoveRelative{1, 0})));
}

TEST_F(Connection, APingBehindAMoveIsAnsweredBeforeTheMoveIsInjected) {
  serve();
  auto phone = authenticated("phone-1", pair_directly("phone-1"));
  // The move's injection is slow; the ping came in the same write and does not wait for it.
  backend->stall_next_apply(1500ms);
  // 0x82 is a complete binary frame and 0x89 a ping, each with the final bit 0x80 set; joining
  // them gives one write.
  phone->send_raw(masked_frame(0x82, protocol::encode(messages_.move(3, -4))) + masked_frame(0x89, "behind"));
  // 600 ms is well short of the 1500 ms stall, so a pong seen by now went out while the move was
  // still being injected. It is also short enough for the phone to stay silent without being
  // dropped.
  phone->keep_alive(600ms, std::nullopt);
  EXPECT_EQ(phone->pongs, std::vector<std::string>{"behind"});
  // Brings the total to about 2.1 s, past the end of the stall, so the move has been recorded by
  // then.
  phone->keep_alive(1500ms);
  EXPECT_THAT(backend->applied(), ::testing::ElementsAre(input::InputCommand(input::command::MoveRelative{3, -4})));
}

TEST_F(Connection, ReportsTheVolumeAndSetsIt) {
  serve();
  auto phone = authenticated("phone-1", pair_directly("phone-1"));
  // A move of nothing supplies a filled-in envelope to put the volume message in.
  v1::Envelope request = messages_.move(0, 0);
  request.mutable_volume_level()->set_level(0.25f);
  phone->send(request);
  auto report = phone->receive();
  ASSERT_TRUE(report && report->has_volume_level());
  EXPECT_FLOAT_EQ(report->volume_level().level(), 0.25f);
  EXPECT_FALSE(report->volume_level().has_query());

  volume->readable = false;
  // Without a level the message no longer sets anything, and with the volume unreadable there is
  // nothing to report either.
  request.mutable_volume_level()->clear_level();
  phone->send(request);
  phone->ping("after");
  // Gives the agent time to handle the request before the silence is checked.
  phone->keep_alive(300ms);
  EXPECT_FALSE(phone->receive(200ms)) << "an unreadable volume sends nothing";
  EXPECT_FALSE(phone->closed());
}

// The backend's warnings reach the phone in the language of the agent's texts; one the phone has no
// translation of stays as the backend wrote it.
TEST_F(Connection, CapabilitiesCarryTheBackendsWarningsInTheAgentsLanguage) {
  // Set before serve(), so that both warnings are in place when the capabilities are put together
  // for the hello.
  backend->set_warnings({std::string(input::consent_warning()), "bilinmeyen bir uyarı"});
  serve();
  const std::string token = pair_directly("phone-1");
  TestPhone phone(port);
  ASSERT_TRUE(phone.connected());
  phone.send(messages_.hello("phone-1", "Pixel", token));
  auto capabilities = phone.receive();
  ASSERT_TRUE(capabilities && capabilities->has_capabilities());
  // Number and order are checked too: the warning without a translation is neither dropped nor
  // moved.
  EXPECT_THAT(capabilities->capabilities().warnings(),
              ::testing::ElementsAre("This desktop asks for permission at every connection: approve the remote "
                                     "control request on the computer to control it from the phone.",
                                     "bilinmeyen bir uyarı"));
}

}  // namespace
}  // namespace halvo::testutil
