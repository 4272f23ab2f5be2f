/*
 * Tests the two halves of answering a pairing request from a terminal: the prompt that holds
 * waiting requests, and the helpers that print a name and read the answer. TerminalPrompt::ask
 * blocks its caller, so the requests run on std::async threads while the test thread plays the
 * terminal through reply() and pending(). An answer names a request by its id, so a test reads the
 * id from pending() or from the parsed "approve" reply before it sends "answer <id> yes" or "no".
 */
#include "agent/app/approve.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/server/terminal_prompt.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The deadline is absolute on the steady clock, the clock the tests also pass to pending(). With
// the default of 60 s a request outlasts its test steps, so only a test that passes a short
// validity sees it expire.
server::PairingQuestion question(std::string name, Clock::duration validity = 60s) {
  server::PairingQuestion q;
  q.phone_name = std::move(name);
  q.code = "482913";
  q.deadline = Clock::now() + validity;
  return q;
}

// Asks on a thread of its own and waits until the prompt lists the request.
std::future<bool> ask_in_background(server::TerminalPrompt& prompt, server::PairingQuestion q,
                                    core::CancelToken cancel = {}) {
  // The wait below ends when pending() turns from empty to filled, so it covers just the first
  // request on an empty prompt. With one already listed it returns at once.
  const auto before = prompt.pending(Clock::now());
  auto answer = std::async(std::launch::async, [&prompt, q = std::move(q), cancel] { return prompt.ask(q, cancel); });
  while (prompt.pending(Clock::now()).has_value() == before.has_value() && !before) std::this_thread::sleep_for(1ms);
  return answer;
}

TEST(TerminalPrompt, EachWayARequestEndsGivesOneAnswer) {
  struct Case {
    const char* name;
    const char* line;  // the terminal's answer; empty: none
    bool withdraw;
    bool approved;
    // Null where no answer is sent, as the comparison is then skipped.
    const char* reply;
  };
  const Case cases[] = {
      {"yes", "yes", false, true, "ok"},
      {"no", "no", false, false, "ok"},
      {"withdrawn by the phone", "", true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the future on purpose: a future from std::async waits for its thread when
    // destroyed, so the prompt outlives the ask() that refers to it even if an ASSERT leaves
    // early.
    server::TerminalPrompt prompt;
    core::CancelToken cancel;
    auto answer = ask_in_background(prompt, question("Pixel"), cancel);
    const auto pending = prompt.pending(Clock::now());
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->phone_name, "Pixel");
    EXPECT_EQ(pending->code, "482913");
    const std::string id = std::to_string(pending->id);
    if (c.withdraw) cancel.cancel();
    if (*c.line != '\0') {
      EXPECT_EQ(prompt.reply("answer " + id + " " + c.line), c.reply);
    }
    EXPECT_EQ(answer.get(), c.approved);
    // One answer only; afterwards the request is gone.
    EXPECT_EQ(prompt.reply("answer " + id + " yes"), "gone");
    EXPECT_EQ(prompt.reply("approve"), "none");
  }
}

TEST(TerminalPrompt, TheDeadlineDeclinesAndTheOldestRequestComesFirst) {
  server::TerminalPrompt prompt;
  auto first = ask_in_background(prompt, question("first", 300ms));
  // Not started through ask_in_background, which could not tell this request from the first one
  // already listed.
  auto second = std::async(std::launch::async, [&] { return prompt.ask(question("second"), {}); });
  EXPECT_EQ(server::parse_pending(*prompt.reply("approve"))->phone_name, "first");
  // Nobody answers the first request, so this get() blocks until its 300 ms are over and ask()
  // returns false.
  EXPECT_FALSE(first.get());
  EXPECT_EQ(server::parse_pending(*prompt.reply("approve"))->phone_name, "second");
  EXPECT_EQ(prompt.reply("answer " + std::to_string(prompt.pending(Clock::now())->id) + " no"), "ok");
  EXPECT_FALSE(second.get());
}

TEST(TerminalPrompt, LinesOutsideTheExchangeGetNoReply) {
  server::TerminalPrompt prompt;
  for (const char* line : {"", "approve ", "answer", "answer 1", "answer 1 maybe", "answer x yes", "answer -1 yes",
                           "answer 1 yes extra", "reopen"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(prompt.reply(line));
  }
  // A well-formed answer to an unknown id does get a reply, unlike the malformed lines above.
  EXPECT_EQ(prompt.reply("answer 99 yes"), "gone");
}

TEST(TerminalPrompt, TheReplyCarriesAnyNameAndReadsBack) {
  server::TerminalPrompt prompt;
  auto answer = ask_in_background(prompt, question("\"quoted\"\n📱 هاتف"));
  const auto back = server::parse_pending(*prompt.reply("approve"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->phone_name, "\"quoted\"\n📱 هاتف");
  EXPECT_EQ(prompt.reply("approve")->find('\n'), std::string::npos) << "the reply is one line";
  EXPECT_EQ(prompt.reply("answer " + std::to_string(back->id) + " no"), "ok");
  EXPECT_FALSE(answer.get());
  // "none" is the prompt's own reply when nothing waits, so it must not parse as a request.
  for (const char* reply : {"none", "{}", "{\"id\":-1,\"name\":\"a\",\"code\":\"1\",\"seconds\":1}", "[1]"}) {
    SCOPED_TRACE(reply);
    EXPECT_FALSE(server::parse_pending(reply));
  }
}

TEST(ApproveTerminal, ControlCharactersNeverReachTheTerminal) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // Each control character becomes one question mark and the rest of its sequence stays as plain
  // text. The bytes c2 9b are a single character, U+009B, hence one mark. That literal is split
  // because a hex escape would otherwise take in the digits 31 as well.
  const Case cases[] = {
      {"Pixel 8", "Pixel 8"},
      {"\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},
      {"a\nb\rc\td", "a?b?c?d"},
      {"del\x7f", "del?"},
      {"c1\xc2\x9b"
       "31m",
       "c1?31m"},
      {"Ayşe 📱 هاتف", "Ayşe 📱 هاتف"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(printable(c.name), c.shown);
  }
}

TEST(ApproveTerminal, OnlyAPlainYesApproves) {
  // Case and surrounding white space do not matter, but spaces inside the word do, and an empty
  // line counts as no.
  for (const char* yes : {"y", "Y", "yes", " YES\n", "e", "evet", "Evet"}) EXPECT_TRUE(says_yes(yes)) << yes;
  for (const char* no : {"", "n", "no", "hayır", "yess", "y e s", "ok"}) EXPECT_FALSE(says_yes(no)) << no;
}

}  // namespace
}  // namespace halvo::app
