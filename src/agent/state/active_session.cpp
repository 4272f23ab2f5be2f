/*
 * Decides whether a cancellation request reaches a session, by client and by session number.
 */
#include "agent/state/active_session.h"

namespace halvo::state {

bool cancellation_applies(const ActiveSession& session, std::optional<std::string_view> client, std::uint64_t latest) {
  if (client && *client != session.client_id) return false;
  return session.id <= latest;
}

}  // namespace halvo::state
