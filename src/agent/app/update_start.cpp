/*
 * Collects the state, directory, installation steps, HTTP client and executors into one bundle,
 * then moves it into the updater in a single call.
 */
#include "agent/app/update_start.h"

#include "agent/updater/curl_http.h"
#include "agent/updater/updater.h"

namespace halvo::app {

void start_updater(updater::Updater& updater, server::Runtime& runtime, const Shared& shared,
                   const std::filesystem::path& data_dir, bool after_update, state::InterfaceFlags& flags) {
  updater::StartParts parts;
  parts.state = shared.state;
  parts.dir = data_dir / "updates";
  parts.after_update = after_update;
  parts.platform = update_platform(updater);
  updater::CurlOptions http = updater::default_curl_options();
  // Read before `parts` is moved away, so the client's cancel comes from the same `stopping` the
  // updater receives.
  http.cancel = parts.stopping;
  parts.http = std::make_unique<updater::CurlHttp>(std::move(http));
  parts.executor = runtime.io().get_executor();
  parts.blocking = runtime.blocking().get_executor();
  updater.start(std::move(parts), flags);
}

}  // namespace halvo::app
