/*
 * Drives a SessionMachine with phone envelopes, approval answers and chosen times, then checks the
 * returned steps, the session state and the pair store. The covered path runs from Initial through
 * Pairing to Authenticated, or straight to Authenticated with a stored token, and into Ended on a
 * closing refusal, an expired code or a session end sent by the phone. Messages sent by one
 * machine share one sequence counter, so the order of calls in a test decides the numbers it
 * expects. Message texts are compared literally, which is why the interface language has to be
 * fixed before a test body runs.
 */
#include "agent/session/session_machine.h"

#include <gtest/gtest.h>

#include <array>

#include "agent/l10n/l10n.h"
#include "session/session_helpers.h"

namespace halvo::session {
namespace {

using namespace halvo::session::testing;
using std::chrono::seconds;

class SessionMachineTest : public ::testing::Test {
 protected:
  // The expected texts are Turkish except in TextsFollowTheInterfaceLanguage, so the language must
  // be set before the first message is built.
  void SetUp() override { l10n::set_language("tr"); }
  // Undoes the switch to English made by TextsFollowTheInterfaceLanguage, so a later test in the
  // same process does not inherit it.
  void TearDown() override { l10n::set_language("tr"); }

  // Starts pairing for "phone-1" and returns the code shown to the user.
  std::string start_pairing(std::string_view name = "Pixel") {
    // The challenge takes sequence number 1, so the next message in a test that starts here is
    // number 2. The default feed time puts the deadline at kT0 + 60 s.
    Steps steps = feed(session, store, pair_request("phone-1", name));
    EXPECT_EQ(session.state(), State::Pairing);
    return session.code();
  }

  // The store is passed to the machine on each call that needs it, so a test can combine a new
  // machine with this store or this machine's steps with a different one.
  trust::PairStore store;
  SessionMachine session;
};

TEST_F(SessionMachineTest, StartsInitialWithFreshNonceAndNoSeq) {
  EXPECT_EQ(session.state(), State::Initial);
  EXPECT_EQ(session.seq(), 0U);
  EXPECT_FALSE(session.deadline().has_value());
  // A second machine is built just for its nonce; equal values would mean the nonce is not drawn
  // per session.
  EXPECT_NE(session.server_nonce(), SessionMachine().server_nonce());
}

TEST_F(SessionMachineTest, HelloWithValidTokenClaimsAndStoresTheNewName) {
  const std::string token = trust::PairStore::random_token();
  // The remembered name differs from the one in the hello, so reading "Pixel 8" back proves that
  // the hello replaced it.
  ASSERT_TRUE(store.remember("phone-1", "Old", token));
  Steps steps = feed(session, store, hello("phone-1", "Pixel 8", token));
  ASSERT_EQ(steps.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<Claim>(steps[0]));
  EXPECT_EQ(std::get<Claim>(steps[0]).client_id, "phone-1");
  EXPECT_EQ(session.state(), State::Authenticated);
  EXPECT_EQ(session.client_name(), "Pixel 8");
  EXPECT_EQ(store.name_of("phone-1"), "Pixel 8");
  EXPECT_EQ(session.seq(), 0U);  // a claim sends nothing by itself
}

TEST_F(SessionMachineTest, HelloWithUnknownTokenEndsWithCode6) {
  // The phone itself is known to the store, so the refusal can only come from the token that does
  // not match.
  ASSERT_TRUE(store.remember("phone-1", "", "right-token"));
  Refusal r = refusal(feed(session, store, hello("phone-1", "", "wrong-token")));
  EXPECT_EQ(r.code, 6U);
  EXPECT_EQ(r.message, "Kayıtlı eşleşme bulunamadı. Yeniden eşleş.");
  EXPECT_TRUE(r.closes);
  EXPECT_EQ(r.seq, 1U);
  EXPECT_EQ(session.state(), State::Ended);
}

TEST_F(SessionMachineTest, TokenOver128BytesIsRefusedBeforeTheStoreIsAsked) {
  // The store would accept both tokens, so only the length check can refuse the long one.
  const std::string longest(128, 't');
  // The limit is inclusive: 128 bytes pass and 129 are refused with code 1, not with the code 6 of
  // a token that has no match.
  const std::string too_long(129, 't');
  ASSERT_TRUE(store.remember("phone-1", "", longest));
  ASSERT_TRUE(store.remember("phone-2", "", too_long));

  Refusal r = refusal(feed(session, store, hello("phone-2", "", too_long)));
  EXPECT_EQ(r.code, 1U);
  EXPECT_EQ(r.message, "Telefon kimliği eksik.");
  EXPECT_TRUE(r.closes);

  // The refusal closes the first session, so the accepted length needs a new machine.
  SessionMachine other;
  Steps steps = feed(other, store, hello("phone-1", "", longest));
  ASSERT_EQ(steps.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<Claim>(steps[0]));
}

TEST_F(SessionMachineTest, SecondHelloEndsTheSession) {
  authenticate(session, store);
  // The text about changing the identity, instead of the code 6 for an unknown token, shows that
  // the hello is refused for coming after authentication, whatever its token.
  Refusal r = refusal(feed(session, store, hello("phone-1", "", "x")));
  EXPECT_EQ(r.code, 1U);
  EXPECT_EQ(r.message, "Telefon kimliği oturum sırasında değiştirilemez.");
  EXPECT_TRUE(r.closes);
}

TEST_F(SessionMachineTest, HelloProtocolVersionZeroAndOneAcceptedTwoRefused) {
  for (std::uint32_t version : {0U, 1U}) {
    SessionMachine fresh;
    v1::Envelope envelope = hello("phone-1", "", "");
    envelope.mutable_hello()->set_protocol_version(version);
    // A hello without a token is accepted silently, so an empty step list is the sign that the
    // version passed.
    EXPECT_TRUE(feed(fresh, store, envelope).empty()) << version;
  }
  v1::Envelope envelope = hello("phone-1", "", "");
  envelope.mutable_hello()->set_protocol_version(2);
  Refusal r = refusal(feed(session, store, envelope));
  EXPECT_EQ(r.code, 1U);
  EXPECT_EQ(r.message, "Protokol sürümü desteklenmiyor.");
  EXPECT_TRUE(r.closes);
}

TEST_F(SessionMachineTest, EnvelopeVersionOtherThanOneEndsTheSession) {
  // The envelope check is stricter than the one on the hello body: 0 is accepted there but ends
  // the session here.
  for (std::uint32_t version : {0U, 2U}) {
    SessionMachine fresh;
    v1::Envelope envelope = heartbeat();
    envelope.set_protocol_version(version);
    Refusal r = refusal(feed(fresh, store, envelope));
    EXPECT_EQ(r.code, 1U) << version;
    EXPECT_EQ(r.message, "Protokol sürümü desteklenmiyor.");
    EXPECT_TRUE(r.closes);
  }
}

TEST_F(SessionMachineTest, BodiesThePhoneMayNotSendAreUnrecognised) {
  // The first envelope is left without a body, so the empty case is covered along with the four
  // bodies set below.
  std::array<v1::Envelope, 5> envelopes{from_phone(), from_phone(), from_phone(), from_phone(), from_phone()};
  envelopes[1].mutable_pair_challenge();
  envelopes[2].mutable_pair_result();
  envelopes[3].mutable_capabilities();
  envelopes[4].mutable_protocol_error();
  for (v1::Envelope& envelope : envelopes) {
    SCOPED_TRACE(envelope.body_case());
    // Each refusal closes its session, so reusing one machine would test an ended session from the
    // second round on.
    SessionMachine fresh;
    Refusal r = refusal(fresh.on_envelope(envelope, store, kT0, kFingerprint));
    EXPECT_EQ(r.code, 1U);
    EXPECT_EQ(r.message, "Kontrol verisi geçersiz.");  // the unrecognised-message text, as the phone sees it
    EXPECT_TRUE(r.closes);
  }
}

TEST_F(SessionMachineTest, HelloWithoutTokenThenPairRequestWithAnotherIdIsRefused) {
  // This hello produces no step and leaves the state at Initial, yet its client id is kept and
  // binds the pair request that follows.
  EXPECT_TRUE(feed(session, store, hello("phone-1", "Pixel", "")).empty());
  EXPECT_EQ(session.state(), State::Initial);
  Refusal r = refusal(feed(session, store, pair_request("phone-2", "Pixel")));
  EXPECT_EQ(r.code, 1U);
  EXPECT_EQ(r.message, "Telefon kimliği eksik.");
  EXPECT_TRUE(r.closes);
  EXPECT_EQ(session.state(), State::Ended);
}

TEST_F(SessionMachineTest, PairRequestWithEmptyNameKeepsTheHelloName) {
  ASSERT_TRUE(feed(session, store, hello("phone-1", "Pixel", "")).empty());
  // An empty name does not erase the earlier one: "Pixel" from the hello is what the user is asked
  // to approve.
  Steps steps = feed(session, store, pair_request("phone-1", ""));
  ASSERT_EQ(steps.size(), 2U);
  ASSERT_TRUE(std::holds_alternative<RequestApproval>(steps[1]));
  EXPECT_EQ(std::get<RequestApproval>(steps[1]).client_name, "Pixel");
}

TEST_F(SessionMachineTest, PairRequestSendsChallengeThenAsksForApproval) {
  // The challenge comes first in the list, so the phone is sent the code before the user is asked
  // to compare it.
  Steps steps = feed(session, store, pair_request("phone-1", "Pixel"));
  ASSERT_EQ(steps.size(), 2U);
  const Send* send = std::get_if<Send>(&steps[0]);
  // Stops the test here if the step has another type; the lines below dereference the pointer.
  ASSERT_NE(send, nullptr);
  ASSERT_TRUE(send->envelope.has_pair_challenge());
  const v1::PairChallenge& challenge = send->envelope.pair_challenge();
  EXPECT_EQ(send->envelope.protocol_version(), 1U);
  EXPECT_EQ(send->envelope.seq(), 1U);
  EXPECT_EQ(challenge.code().size(), 6U);
  EXPECT_EQ(challenge.code(), session.code());
  EXPECT_EQ(challenge.server_nonce(), std::string(session.server_nonce().begin(), session.server_nonce().end()));
  EXPECT_EQ(challenge.fingerprint(), kFingerprint);
  // The phone is told the same 60 seconds that the machine enforces through its deadline, checked
  // at the end of this test.
  EXPECT_EQ(challenge.valid_for_seconds(), 60U);

  const RequestApproval* approval = std::get_if<RequestApproval>(&steps[1]);
  ASSERT_NE(approval, nullptr);
  EXPECT_EQ(approval->client_name, "Pixel");
  EXPECT_EQ(approval->code, session.code());
  EXPECT_EQ(session.state(), State::Pairing);
  EXPECT_EQ(session.deadline(), kT0 + seconds(60));
}

TEST_F(SessionMachineTest, SecondPairRequestWhilePairingIsBusyAndPairingContinues) {
  const std::string code = start_pairing();
  Refusal r = refusal(feed(session, store, pair_request("phone-1", "Pixel")));
  EXPECT_EQ(r.code, 3U);
  EXPECT_EQ(r.message, "Başka bir eşleşme onayı bekleniyor.");
  // The refusal is only an answer to the extra request. State and code stay as they were, so the
  // code already shown to the user can still be approved.
  EXPECT_FALSE(r.closes);
  EXPECT_EQ(r.seq, 2U);
  EXPECT_EQ(session.state(), State::Pairing);
  EXPECT_EQ(session.code(), code);

  Steps steps = session.on_approval(true, store, kT0 + seconds(1), "device-id", "Desk");
  ASSERT_EQ(steps.size(), 2U);
  // The challenge was number 1 and the busy refusal number 2, so the pair result is number 3.
  EXPECT_EQ(std::get<Send>(steps[0]).envelope.seq(), 3U);
}

TEST_F(SessionMachineTest, ApprovalSendsPairResultThenClaimAndNumbersOnward) {
  start_pairing();
  // One second before the deadline, an approval still counts.
  Steps steps = session.on_approval(true, store, kT0 + seconds(59), "device-id", "Desk");
  ASSERT_EQ(steps.size(), 2U);
  const Send* send = std::get_if<Send>(&steps[0]);
  ASSERT_NE(send, nullptr);
  ASSERT_TRUE(send->envelope.has_pair_result());
  const v1::PairResult& result = send->envelope.pair_result();
  EXPECT_EQ(send->envelope.seq(), 2U);  // after the challenge
  EXPECT_TRUE(result.has_success() && result.success());
  EXPECT_EQ(result.token().size(), 43U);
  EXPECT_EQ(result.message(), "Eşleşme tamamlandı.");
  EXPECT_EQ(result.device_id(), "device-id");
  EXPECT_EQ(result.device_name(), "Desk");
  // The token in the message is the one the store now accepts, so the phone can use it in its next
  // hello.
  EXPECT_TRUE(store.verify("phone-1", result.token()));
  EXPECT_EQ(store.name_of("phone-1"), "Pixel");

  ASSERT_TRUE(std::holds_alternative<Claim>(steps[1]));
  EXPECT_EQ(std::get<Claim>(steps[1]).client_id, "phone-1");
  EXPECT_EQ(session.state(), State::Authenticated);
  EXPECT_TRUE(session.code().empty());
  // The Claim step used no number: challenge 1, pair result 2, capabilities 3.
  EXPECT_EQ(session.capabilities(true, {}, true).seq(), 3U);

  // Code 3 is shared with the busy refusal during pairing, so only the text tells the two apart.
  // Neither closes the session.
  Refusal again = refusal(feed(session, store, pair_request("phone-1", "Pixel")));
  EXPECT_EQ(again.code, 3U);
  EXPECT_EQ(again.message, "Bu telefon zaten eşleşmiş.");
  EXPECT_FALSE(again.closes);
  EXPECT_EQ(session.state(), State::Authenticated);
}

TEST_F(SessionMachineTest, ApprovalAtTheDeadlineIsExpired) {
  start_pairing();
  // The deadline itself is already too late: 59 seconds pass and 60 do not. The user's yes is then
  // ignored and no phone is stored.
  Refusal r = refusal(session.on_approval(true, store, kT0 + seconds(60), "device-id", "Desk"));
  EXPECT_EQ(r.code, 4U);
  EXPECT_EQ(r.message, "Eşleşme kodunun süresi doldu. Yeniden bağlanmayı deneyin.");
  EXPECT_TRUE(r.closes);
  EXPECT_TRUE(store.clients().empty());
  EXPECT_EQ(session.state(), State::Ended);
  // Ending clears the code and the deadline, so no stale code can be shown and no timer is left to
  // wait for.
  EXPECT_TRUE(session.code().empty());
  EXPECT_FALSE(session.deadline().has_value());
}

TEST_F(SessionMachineTest, DeclineOnTheComputerEndsWithCode5) {
  start_pairing();
  // One second in, the code is still valid, so this is a decline and not an expiry. A cancel from
  // the phone also gives code 5, but with a different text.
  Refusal r = refusal(session.on_approval(false, store, kT0 + seconds(1), "device-id", "Desk"));
  EXPECT_EQ(r.code, 5U);
  EXPECT_EQ(r.message, "Eşleşme bilgisayarda reddedildi.");
  EXPECT_TRUE(r.closes);
  EXPECT_TRUE(store.clients().empty());
}

TEST_F(SessionMachineTest, ApprovalAfterTheSessionEndedProducesNothing) {
  start_pairing();
  Steps steps = feed(session, store, [] {
    v1::Envelope envelope = from_phone();
    envelope.mutable_session_end()->set_reason("bye");
    return envelope;
  }());
  ASSERT_EQ(steps.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<Close>(steps[0]));
  EXPECT_EQ(session.state(), State::Ended);

  // The user may answer the prompt after the phone has gone. The late yes must neither produce
  // steps nor store the phone.
  EXPECT_TRUE(session.on_approval(true, store, kT0 + seconds(1), "device-id", "Desk").empty());
  EXPECT_TRUE(store.clients().empty());
  // A pairing request on an ended session only closes.
  steps = feed(session, store, pair_request("phone-1", "Pixel"));
  ASSERT_EQ(steps.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<Close>(steps[0]));
}

TEST_F(SessionMachineTest, PairingThatCannotBeSavedEndsWithCode1) {
  // /dev/null is a device and not a directory, so no path below it can be created, whatever rights
  // the test runs with.
  trust::PairStore unwritable(std::filesystem::path("/dev/null/halvo/paired.json"));
  SessionMachine pairing;
  ASSERT_EQ(feed(pairing, unwritable, pair_request("phone-1", "Pixel")).size(), 2U);
  // If the pairing cannot be saved, the yes leads to a refusal and not to a Claim, so the phone is
  // never left authenticated with a token that was not kept.
  Refusal r = refusal(pairing.on_approval(true, unwritable, kT0 + seconds(1), "device-id", "Desk"));
  EXPECT_EQ(r.code, 1U);
  EXPECT_EQ(r.message, "Eşleşme kaydedilemedi.");
  EXPECT_TRUE(r.closes);
  EXPECT_EQ(pairing.state(), State::Ended);
}

TEST_F(SessionMachineTest, AnyMessageAfterThePairingDeadlineEndsWithCode4) {
  start_pairing();
  // This heartbeat is accepted but does not extend the deadline: the one at 60 seconds is still
  // refused.
  EXPECT_TRUE(feed(session, store, heartbeat(), kT0 + seconds(59)).empty());
  Refusal r = refusal(feed(session, store, heartbeat(), kT0 + seconds(60)));
  EXPECT_EQ(r.code, 4U);
  EXPECT_EQ(r.message, "Eşleşme kodunun süresi doldu. Yeniden bağlanmayı deneyin.");
  EXPECT_TRUE(r.closes);
  EXPECT_EQ(session.state(), State::Ended);
}

TEST_F(SessionMachineTest, ExpirePairingEndsOnlyARunningPairing) {
  // With no pairing running, before the start or after the end, the call returns no steps, so
  // calling it late or twice does no harm.
  EXPECT_TRUE(session.expire_pairing().empty());
  start_pairing();
  Refusal r = refusal(session.expire_pairing());
  EXPECT_EQ(r.code, 4U);
  EXPECT_TRUE(r.closes);
  EXPECT_TRUE(session.expire_pairing().empty());
}

TEST_F(SessionMachineTest, OnlyAnExplicitNoFromThePhoneCancelsPairing) {
  start_pairing();
  v1::Envelope absent = from_phone();
  // The decision carries a code but no approve value. Field presence matters here: reading the
  // unset value as false would cancel the pairing.
  absent.mutable_pair_decision()->set_code("123456");
  EXPECT_TRUE(feed(session, store, absent).empty());
  v1::Envelope yes = from_phone();
  yes.mutable_pair_decision()->set_approve(true);
  // A yes from the phone is ignored, and the state stays Pairing. Only on_approval, the answer
  // given on the computer, completes it.
  EXPECT_TRUE(feed(session, store, yes).empty());
  EXPECT_EQ(session.state(), State::Pairing);

  v1::Envelope no = from_phone();
  no.mutable_pair_decision()->set_approve(false);
  Refusal r = refusal(feed(session, store, no));
  EXPECT_EQ(r.code, 5U);
  EXPECT_EQ(r.message, "Eşleşme telefondan iptal edildi.");
  EXPECT_TRUE(r.closes);
}

TEST_F(SessionMachineTest, InputBeforeAuthenticationIsRefusedEachTimeWithoutEnding) {
  // Each refused frame gets its own answer and uses up a number, 1 and then 2, while the state
  // stays Initial so that pairing remains possible.
  for (std::uint64_t seq : {1U, 2U}) {
    v1::Envelope envelope = from_phone();
    envelope.mutable_input_frame()->add_pointer()->set_dx(1);
    Refusal r = refusal(feed(session, store, envelope));
    EXPECT_EQ(r.code, 2U);
    EXPECT_EQ(r.message, "Eşleşmeden kontrol gönderilemez.");
    EXPECT_FALSE(r.closes);
    EXPECT_EQ(r.seq, seq);
    EXPECT_EQ(session.state(), State::Initial);
  }
}

TEST_F(SessionMachineTest, InputStepRefersToTheFrameInsideTheEnvelope) {
  authenticate(session, store);
  v1::Envelope envelope = from_phone();
  envelope.mutable_input_frame()->add_pointer()->set_dx(3);
  Steps steps{Close{}, Close{}};  // leftovers from an earlier message are cleared
  // This overload fills a list owned by the caller, so it has to drop what the list held before.
  session.on_envelope(envelope, store, kT0, kFingerprint, steps);
  ASSERT_EQ(steps.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<Input>(steps[0]));
  // The step points into the envelope and holds no copy of the frame, so the envelope must outlive
  // the steps.
  EXPECT_EQ(std::get<Input>(steps[0]).frame, &envelope.input_frame());
}

TEST_F(SessionMachineTest, CapabilitiesDescribeThisComputer) {
  v1::Envelope envelope = session.capabilities(false, {"first", "second"}, true);
  EXPECT_EQ(envelope.protocol_version(), 1U);
  EXPECT_EQ(envelope.seq(), 1U);
  ASSERT_TRUE(envelope.has_capabilities());
  const v1::Capabilities& body = envelope.capabilities();
  EXPECT_TRUE(body.has_pointer() && body.pointer());
  EXPECT_TRUE(body.has_keyboard() && body.keyboard());
  EXPECT_TRUE(body.has_scroll() && body.scroll());
  EXPECT_TRUE(body.has_media() && body.media());
  // Checking presence as well as value proves that false was really written and not just left out.
  // The same goes for tv_adapter below.
  EXPECT_TRUE(body.has_accessibility_granted() && !body.accessibility_granted());
  EXPECT_EQ(body.os(), "linux");
  EXPECT_EQ(body.os_version(), "x86_64");
  EXPECT_EQ(body.helper_version(), "0.1.12");
  ASSERT_EQ(body.warnings_size(), 2);
  EXPECT_EQ(body.warnings(0), "first");
  EXPECT_EQ(body.warnings(1), "second");
  EXPECT_TRUE(body.has_tv_adapter() && !body.tv_adapter());
  EXPECT_EQ(body.platform_family(), "desktop");
  EXPECT_TRUE(body.has_volume_level() && body.volume_level());
  EXPECT_TRUE(body.has_pad_gestures() && body.pad_gestures());
  EXPECT_EQ(session.state(), State::Initial);
}

TEST_F(SessionMachineTest, EndedCarriesTheReasonAndTheNextSeq) {
  // Called only to use up number 1, so that the next message must be number 2.
  static_cast<void>(session.capabilities(true, {}, false));
  v1::Envelope envelope = session.ended("session-replaced");
  EXPECT_EQ(envelope.seq(), 2U);
  ASSERT_TRUE(envelope.has_session_end());
  EXPECT_EQ(envelope.session_end().reason(), "session-replaced");
  // ended() builds the message but does not move the machine to Ended.
  EXPECT_EQ(session.state(), State::Initial);
}

TEST_F(SessionMachineTest, TextsFollowTheInterfaceLanguage) {
  l10n::set_language("en");
  // Three machines are used to cover three kinds of text: a refusal for a missing id, the pair
  // result and the answer to an envelope without a body.
  Refusal missing = refusal(feed(session, store, pair_request("", "Pixel")));
  EXPECT_EQ(missing.message, "The phone identity is missing.");

  SessionMachine pairing;
  ASSERT_EQ(feed(pairing, store, pair_request("phone-1", "Pixel")).size(), 2U);
  Steps steps = pairing.on_approval(true, store, kT0, "device-id", "Desk");
  ASSERT_EQ(steps.size(), 2U);
  EXPECT_EQ(std::get<Send>(steps[0]).envelope.pair_result().message(), "Pairing completed.");

  SessionMachine unrecognised;
  EXPECT_EQ(refusal(feed(unrecognised, store, from_phone())).message, "Invalid control data.");
}

}  // namespace
}  // namespace halvo::session
