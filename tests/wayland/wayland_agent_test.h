#pragma once
// The fixture of the suites that drive the built agent on a real compositor while the test's own
// Wayland client (tests/wayland/observer.h) prints what arrives: a message sent, then the lines it
// must make the client print.

#include <string>
#include <vector>

#include "halvo-phone/messages.h"
#include "support/agent_test.h"
#include "wayland/observer.h"

namespace halvo::testing {

class WaylandAgentTest : public AgentTest {
 protected:
  // A message, and the lines it must make the client print, in order.
  struct Step {
    const char* name;
    v1::Envelope message;
    std::vector<std::string> lines;
  };

  // Waits for a line of `seen` that stands for `line`, after `*from`; moves `*from` past it. Which
  // lines stand for it is the suite's to say, after what its compositor sends.
  virtual void expect_line(Observer& seen, const std::string& line, std::size_t* from) = 0;

  // Sends `message` and waits for `line` as expect_line does.
  void expect(phone::Client& phone, const v1::Envelope& message, Observer& seen, const std::string& line,
              std::size_t* from) {
    auto handled = phone::send_confirmed(phone, message);
    ASSERT_TRUE(handled) << handled.error().message();
    expect_line(seen, line, from);
  }

  void expect_steps(phone::Client& phone, Observer& seen, const std::vector<Step>& steps, std::size_t* at) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      auto handled = phone::send_confirmed(phone, step.message);
      ASSERT_TRUE(handled) << handled.error().message();
      for (const std::string& line : step.lines) ASSERT_NO_FATAL_FAILURE(expect_line(seen, line, at));
    }
  }
};

}  // namespace halvo::testing
