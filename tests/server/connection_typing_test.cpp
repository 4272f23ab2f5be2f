// A frame whose input the backend can carry out only in parts (a long text waiting for keycodes): the
// connection waits between the parts without holding the session, keeps everything of the phone
// behind the frame, and stops at once when the session ends.

#include <gtest/gtest.h>

#include <chrono>
#include <variant>
#include <vector>

#include "server/connection_fixture.h"
#include "server/test_phone.h"

namespace halvo::testutil {
namespace {

using namespace std::chrono_literals;
using Call = fakes::RecordingInputBackend::Call;

// What the backend saw, as letters: T text, r resume, M move, X release_all.
std::string trace(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& call : calls) {
    if (call.resumed) {
      out += 'r';
    } else if (call.is_release_all()) {
      out += 'X';
    } else {
      out += std::holds_alternative<input::command::Text>(*call.command) ? 'T' : 'M';
    }
  }
  return out;
}

// The parts take twice the silence the connection allows; the phone's heartbeats wait unread meanwhile
// and must not count as silence, nor may its move overtake the text.
TEST_F(ConnectionTest, InputAfterAnUnfinishedTextWaitsForAllOfIt) {
  serve();  // 1 s of silence allowed, heartbeats every 300 ms
  auto phone = authenticated("phone-a", pair_directly("phone-a"));
  backend->clear();
  backend->leave_next_text_unfinished(10, 200ms);
  phone->send(messages_.type("long"));
  phone->send(messages_.move(1, 0));
  phone->keep_alive(3000ms, 200ms);
  EXPECT_FALSE(phone->closed());
  EXPECT_EQ(trace(backend->calls()), "TrrrrrrrrrrM");
  // The agent's own heartbeats went on while the text waited.
  ASSERT_GE(phone->heartbeats.size(), 2u);
  for (std::size_t i = 1; i < phone->heartbeats.size(); ++i) {
    EXPECT_LT(phone->heartbeats[i].first - phone->heartbeats[i - 1].first, 800ms);
  }
}

TEST_F(ConnectionTest, EndingTheSessionDropsTheRestOfAText) {
  serve();
  auto phone = authenticated("phone-a", pair_directly("phone-a"));
  backend->clear();
  backend->leave_next_text_unfinished(50, 100ms);  // five seconds of text
  phone->send(messages_.type("long"));
  phone->send(messages_.move(1, 0));
  phone->keep_alive(300ms);
  const auto asked = std::chrono::steady_clock::now();
  state->disconnect_client("phone-a");
  auto ended = phone->receive(2000ms);
  ASSERT_TRUE(ended && ended->has_session_end());
  EXPECT_EQ(ended->session_end().reason(), "manual-disconnect");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  EXPECT_TRUE(phone->wait_closed());
  const std::string seen = trace(backend->calls());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 'X') << seen;
  EXPECT_EQ(seen.find('M'), std::string::npos) << "the move behind the text was dropped with it: " << seen;
  EXPECT_LT(seen.size(), 20u) << seen;
}

}  // namespace
}  // namespace halvo::testutil
