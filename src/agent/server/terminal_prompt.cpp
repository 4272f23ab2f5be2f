/*
 * Lets a blocked pairing question be answered from other threads through short text lines. ask
 * queues an entry and sleeps on it, pending shows the first open one, answer records the decision
 * and wakes the sleeper, and reply maps the line exchange onto those two. One mutex guards the
 * queue, and ask alone adds and erases entries.
 */
#include "agent/server/terminal_prompt.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace halvo::server {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops early, and "-1" or a value beyond 64 bits is an
  // error.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

bool TerminalPrompt::ask(const PairingQuestion& question, const core::CancelToken& cancel) {
  if (cancel.is_cancelled()) return false;
  // A withdrawal wakes the wait; the callback takes the lock so that it cannot slip in between the
  // check and the wait. Subscribed before the lock is taken: a token cancelled meanwhile runs the
  // callback at once, on this thread.
  auto subscription = cancel.on_cancel([this] {
    std::lock_guard woken(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  waiting_.push_back({{id, question.phone_name, question.code, {}}, question.deadline, std::nullopt});
  // Searches afresh on each call, because other asks add and erase entries during the wait, which
  // invalidates deque iterators. The entry is always found, as only this call erases it.
  const auto mine = [&] {
    return std::find_if(waiting_.begin(), waiting_.end(), [&](const Entry& e) { return e.pairing.id == id; });
  };
  changed_.wait_until(lock, question.deadline, [&] { return cancel.is_cancelled() || mine()->answer.has_value(); });
  const auto entry = mine();
  // Checked again after the wait: a yes counts only if this thread also gets here before the
  // deadline, and a missing answer compares unequal to true.
  const bool approved = !cancel.is_cancelled() && Clock::now() < question.deadline && entry->answer == true;
  waiting_.erase(entry);
  lock.unlock();
  // Dropped after the unlock because the callback takes the same mutex.
  subscription = {};
  return approved;
}

std::optional<PendingPairing> TerminalPrompt::pending(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : waiting_) {
    // An answered entry stays queued until its ask wakes, so it is skipped and the next request
    // can show.
    if (entry.answer || now >= entry.deadline) continue;
    PendingPairing pairing = entry.pairing;
    pairing.left = entry.deadline - now;
    return pairing;
  }
  return std::nullopt;
}

bool TerminalPrompt::answer(std::uint64_t id, bool approved) {
  std::lock_guard lock(mutex_);
  const auto entry = std::find_if(waiting_.begin(), waiting_.end(), [&](const Entry& e) { return e.pairing.id == id; });
  if (entry == waiting_.end() || entry->answer || Clock::now() >= entry->deadline) return false;
  entry->answer = approved;
  changed_.notify_all();
  return true;
}

std::optional<std::string> TerminalPrompt::reply(std::string_view line) {
  if (line == "approve") {
    const auto waiting = pending(Clock::now());
    if (!waiting) return "none";
    // Rounded up, so 1.2 seconds left reads 2 and an open request never reads 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(waiting->left).count();
    // Replacement keeps a name that is not valid UTF-8 printable rather than failing the reply.
    return nlohmann::json{{"id", waiting->id},
                          {"name", waiting->phone_name},
                          {"code", waiting->code},
                          {"seconds", seconds}}
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
  constexpr std::string_view kAnswer = "answer ";
  if (!line.starts_with(kAnswer)) return std::nullopt;
  line.remove_prefix(kAnswer.size());
  // "answer 7 yes" has become "7 yes" here and splits into 7 and yes; a further space would end up
  // in the word and fail the check.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto id = number(line.substr(0, space));
  const std::string_view word = line.substr(space + 1);
  if (!id || (word != "yes" && word != "no")) return std::nullopt;
  return answer(*id, word == "yes") ? "ok" : "gone";
}

std::optional<PendingPairing> parse_pending(std::string_view reply) {
  // With exceptions off, text that is not JSON, such as "none", gives a discarded value, which is
  // no object.
  const auto json = nlohmann::json::parse(reply, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto id = json.find("id");
  const auto name = json.find("name");
  const auto code = json.find("code");
  const auto seconds = json.find("seconds");
  if (id == json.end() || !id->is_number_unsigned() || name == json.end() || !name->is_string() || code == json.end() ||
      !code->is_string() || seconds == json.end() || !seconds->is_number_integer()) {
    return std::nullopt;
  }
  return PendingPairing{id->get<std::uint64_t>(), name->get<std::string>(), code->get<std::string>(),
                        std::chrono::seconds(seconds->get<long long>())};
}

}  // namespace halvo::server
