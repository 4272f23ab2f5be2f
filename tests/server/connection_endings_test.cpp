// How a connection ends when the phone ends it, and what the loop decides from what has arrived.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "agent/l10n/l10n.h"
#include "server/connection_fixture.h"
#include "server/test_phone.h"
#include "support/log_capture.h"

namespace halvo::testutil {
namespace {

using namespace std::chrono_literals;

class ConnectionEnd : public ConnectionTest {
 protected:
  void SetUp() override { l10n::set_language("en"); }
  void TearDown() override { l10n::set_language(std::nullopt); }
};

const std::string kClosed = "kontrol bağlantısı kapandı reason=";

TEST_F(ConnectionEnd, ThePhonesWayOfEndingGivesTheReason) {
  struct Case {
    const char* name;
    std::function<void(TestPhone&)> end;
    const char* reason;
  };
  const Case cases[] = {
      {"close frame, TCP kept open", [](TestPhone& phone) { phone.send_close_frame(1000); }, "peer-closed"},
      {"end of the TCP stream", [](TestPhone& phone) { phone.end_stream(); }, "peer-closed"},
      {"TCP reset", [](TestPhone& phone) { phone.reset(); }, "transport-read-failed"},
  };
  serve();
  const std::string first = pair_directly("phone-a");
  const std::string second = pair_directly("phone-b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = authenticated("phone-a", first);
    const int before = count_logged(kClosed + c.reason);
    c.end(*phone);
    EXPECT_GT(await_logged(kClosed + c.reason, before + 1, 3000ms), before);
    // The session is free at once for another phone, while the first one's TCP may still be open.
    auto next = std::make_unique<TestPhone>(port);
    ASSERT_TRUE(next->connected());
    next->send(messages_.hello("phone-b", "Telefon", second));
    auto answer = next->receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->has_capabilities()) << answer->DebugString();
    const int open = count_logged(kClosed + "peer-closed");
    next.reset();
    ASSERT_GT(await_logged(kClosed + "peer-closed", open + 1, 3000ms), open);
  }
}

TEST_F(ConnectionEnd, WhatArrivedDuringALongInjectionCountsBeforeSilenceIsJudged) {
  serve();  // 1 s of silence allowed
  auto phone = authenticated("phone-a", pair_directly("phone-a"));
  const int silent = count_logged(kClosed + "heartbeat-timeout");
  // The injection of this frame takes longer than the silence allowed; the phone keeps sending
  // heartbeats meanwhile, which wait unread until the injection is over.
  backend->stall_next_apply(1500ms);
  phone->send(messages_.move(1, 0));
  phone->keep_alive(2500ms, 200ms);
  EXPECT_FALSE(phone->closed());
  EXPECT_EQ(count_logged(kClosed + "heartbeat-timeout"), silent);
  // A phone that really falls silent is still dropped.
  EXPECT_TRUE(phone->wait_closed(3000ms));
  EXPECT_EQ(await_logged(kClosed + "heartbeat-timeout", silent + 1, 3000ms), silent + 1);
}

// The writer's grace is counted on the clock; on a loaded machine it can be over by the time the
// connection's thread runs again, before the writer had its turn at the SessionEnd that explains the
// end. A grace of zero puts that order in place every time: the ending must still reach the phone.
TEST_F(ConnectionEnd, TheReplacedPhoneIsToldEvenWhenTheGraceIsOverBeforeTheWriterRuns) {
  server::ConnectionOptions options = quick_options();
  options.drain = 0ms;
  serve(options);
  const std::string token = pair_directly("phone-a");
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("takeover " + std::to_string(i));
    auto old_phone = authenticated("phone-a", token);
    auto new_phone = authenticated("phone-a", token);
    auto ended = old_phone->receive(2000ms);
    ASSERT_TRUE(ended.has_value()) << "the replaced phone heard nothing";
    ASSERT_TRUE(ended->has_session_end()) << ended->DebugString();
    EXPECT_EQ(ended->session_end().reason(), "session-replaced");
  }
}

}  // namespace
}  // namespace halvo::testutil
