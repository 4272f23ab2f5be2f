#pragma once
// The idle cost of the shipped agent (see idle.cpp): one JSON document on standard output.

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace halvo::bench {

// Runs every mode `rounds` times for `duration` each, with the paired phone `client_id`/`token`.
int idle_modes(const std::filesystem::path& program, std::chrono::milliseconds duration, int rounds,
               const std::string& client_id, const std::string& token);

}  // namespace halvo::bench
