// Text messages from a phone are ignored whatever they hold; the connection goes on as if they had
// not been sent.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/connection_fixture.h"
#include "server/test_phone.h"

namespace halvo::testutil {
namespace {

using namespace std::chrono_literals;

constexpr unsigned char kFinalText = 0x81;
constexpr unsigned char kFirstTextFragment = 0x01;
constexpr unsigned char kContinuation = 0x00;
constexpr unsigned char kFinalContinuation = 0x80;
constexpr unsigned char kPing = 0x89;

TEST_F(ConnectionTest, TextMessagesOfAnyContentAreIgnoredAndTheSessionGoesOn) {
  struct Case {
    const char* name;
    std::string frames;
    std::size_t pings = 0;
  };
  const std::string not_utf8("\xff\xfe\xc3(", 4);
  const Case cases[] = {
      {"text frame that is not UTF-8", masked_frame(kFinalText, not_utf8)},
      {"valid text frame", masked_frame(kFinalText, "merhaba dünya")},
      {"long text frame that is not UTF-8", masked_frame(kFinalText, std::string(300, '\x80'))},
      {"fragmented text message, broken across its fragments, with a ping between",
       masked_frame(kFirstTextFragment, "ab\xc3") + masked_frame(kPing, "p") + masked_frame(kContinuation, "(") +
           masked_frame(kFinalContinuation, "\xff"),
       1},
  };
  serve();
  const std::string token = pair_directly("phone-a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPhone phone(port);
    ASSERT_TRUE(phone.connected());
    PhoneMessages messages;
    phone.send_raw(c.frames);
    // The binary message right behind is handled as ever.
    phone.send(messages.hello("phone-a", "Telefon", token));
    auto answer = phone.receive();
    if (!answer) {
      ADD_FAILURE() << "the connection ended";
      continue;
    }
    EXPECT_TRUE(answer->has_capabilities()) << answer->DebugString();
    // Within a session too: text, then input that reaches the backend.
    const std::size_t applied = backend->applied().size();
    phone.send_raw(c.frames);
    phone.send(messages.move(3, 4));
    phone.keep_alive(300ms);
    EXPECT_FALSE(phone.closed());
    EXPECT_EQ(backend->applied().size(), applied + 1);
    EXPECT_EQ(phone.pongs.size(), 2 * c.pings);
  }
}

}  // namespace
}  // namespace halvo::testutil
