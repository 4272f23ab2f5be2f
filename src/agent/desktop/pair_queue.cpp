#include "agent/desktop/pair_queue.h"

#include <cstdio>
#include <limits>

#include "agent/state/interface_flags.h"

namespace halvo::desktop {

bool PairQueue::pairing(std::string html, const core::CancelToken& cancel, Clock::time_point deadline,
                        PairingDetails details) {
  if (cancel.is_cancelled() || Clock::now() >= deadline) return false;
  PairRequest request;
  request.html = std::move(html);
  request.details = std::move(details);
  request.id = REQUEST_ID.fetch_add(1);
  request.cancel = cancel;
  request.deadline = deadline;
  std::future<bool> answer = request.reply.get_future();
  {
    // RUNNING is read under the queue's lock, which the loop also holds when it drains the queue on its
    // way out: a request is either refused here or seen (and answered) by the loop, never stranded.
    std::lock_guard lock(mutex);
    if (!flags.RUNNING.load()) return false;
    requests.push_back(std::move(request));
  }
  // The loop sleeps until woken: once for the new request, once more should it be withdrawn.
  flags.wake();
  const core::CancelToken::Subscription withdrawn = cancel.on_cancel([this] { flags.wake(); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // dropped unanswered: expired, withdrawn, connections off, or no window
  }
}

std::optional<std::uint64_t> parse_request_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string countdown_text(Clock::duration remaining) {
  using namespace std::chrono;
  if (remaining < Clock::duration::zero()) remaining = Clock::duration::zero();
  const auto seconds = ceil<std::chrono::seconds>(remaining).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace halvo::desktop
