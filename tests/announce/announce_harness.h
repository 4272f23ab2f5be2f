#pragma once
// What the announcement tests share: a state with an identity of the test's choosing, and a reader for
// TXT records.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/announce/properties.h"
#include "agent/state/app_state.h"
#include "core/encoding.h"
#include "state/state_harness.h"

namespace halvo::testutil {

inline trust::Identity test_identity(std::string device_name = "Masa") {
  return trust::Identity{"0b6f4a52-8c1e-4d7a-9a35-2f1d7c9e0a11",
                         std::move(device_name),
                         {},
                         {},
                         "5d41402abc4b2a76b9719d911017c5925d41402abc4b2a76b9719d911017c592"};
}

// A state over the harness's directory and recording backend; deferred cancellations are dropped
// (no test here holds a session).
inline std::shared_ptr<state::AppState> make_state(StateHarness& harness, trust::Identity identity) {
  state::AppState::Parts parts{std::move(identity),          trust::PairStore(harness.dir() / "paired.json"),
                               settings::Settings{},         harness.backend,
                               [](std::function<void()>) {}, nullptr};
  return state::AppState::create(std::move(parts));
}

// The entries of a TXT record in their order, split at the first "="; an empty list for a malformed one.
inline std::vector<std::pair<std::string, std::string>> txt_entries(const core::Bytes& record) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t at = 0; at < record.size();) {
    std::size_t length = record[at];
    if (at + 1 + length > record.size()) return {};
    std::string entry(record.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      record.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
    auto eq = entry.find('=');
    entries.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    at += 1 + length;
  }
  return entries;
}

inline std::string txt_value(const core::Bytes& record, const std::string& key) {
  for (auto& [k, v] : txt_entries(record)) {
    if (k == key) return v;
  }
  return "<absent>";
}

}  // namespace halvo::testutil
