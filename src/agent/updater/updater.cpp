#include "agent/updater/updater.h"

#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/updater/controller.h"
#include "agent/updater/decisions.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/version.h"

namespace halvo::updater {

// Everything the running updater owns. A copy that the package manager updates has no controller:
// it never checks, and the interface says where updates come from.
struct Service {
  std::unique_ptr<InstallSteps> platform;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<Controller> controller;
  std::unique_ptr<Wake> wake;
  core::CancelToken stopping;
};

namespace {

namespace asio = boost::asio;

// Spreads the six-hourly checks of many agents over half an hour.
std::uint32_t draw_jitter() {
  const core::Bytes bytes = core::random_bytes(2);
  return (static_cast<std::uint32_t>(bytes[0]) << 8 | bytes[1]) % 1'800;
}

Running running_build(const Feed& feed) {
  // The build's version always parses: the build refuses any other form.
  return Running{update::Version::parse(kVersion).value_or(update::Version{}), feed.platform};
}

// Tells the helper, which waits for it, that the new version came up and stayed up.
asio::awaitable<void> write_health(std::filesystem::path dir, std::chrono::seconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  if (auto written = write_atomic(dir / kHealthFile, kVersion); !written) {
    log::warn("halvo::updater", "güncelleme sağlık kaydı yazılamadı", {{"error", written.error().full_text()}});
  }
}

}  // namespace

Updater::Updater() = default;
Updater::~Updater() = default;

std::shared_ptr<Service> Updater::current() const {
  std::lock_guard lock(mutex_);
  return UPDATER;
}

void Updater::start(StartParts parts, state::InterfaceFlags& flags) {
  std::lock_guard lock(mutex_);
  if (std::exchange(STARTED, true)) return;
  auto service = std::make_shared<Service>();
  service->stopping = parts.stopping;
  service->platform = std::move(parts.platform);
  if (service->platform->managed_by_package_manager()) {
    log::info("halvo::updater", "bu kopya sistemin paket yöneticisiyle güncelleniyor; güncelleme denetlenmeyecek");
    UPDATER = service;
    return;
  }
  service->http = std::move(parts.http);
  Feed feed = build_feed();
  const Running running = running_build(feed);
  ControllerConfig config{parts.dir, std::move(feed), running, draw_jitter(), parts.after_update};
  service->controller = std::make_unique<Controller>(std::move(config), parts.state, *service->platform, *service->http,
                                                     &unix_now, flags);
  service->wake = std::make_unique<Wake>(parts.executor);
  UPDATER = service;

  if (parts.after_update) asio::co_spawn(parts.executor, write_health(parts.dir, parts.health_delay), asio::detached);
  Controller* controller = service->controller.get();
  asio::co_spawn(parts.executor,
                 run_loop(*service->wake, parts.blocking, parts.timing,
                          [controller, &flags, stopping = parts.stopping] {
                            if (stopping.is_cancelled()) return false;
                            controller->tick();
                            // The window and the menu show the updater's state; their loop sleeps
                            // until told that something may have changed.
                            flags.wake();
                            return !controller->stopped() && !stopping.is_cancelled();
                          }),
                 asio::detached);
}

void Updater::stop() {
  auto service = current();
  if (!service || !service->controller) return;
  service->stopping.cancel();
  // The loop sleeps until its next check; woken, it sees the stop and ends, so the runtime need not
  // wait out its grace for it.
  service->wake->notify();
}

void Updater::release() {
  std::shared_ptr<Service> service;
  {
    std::lock_guard lock(mutex_);
    service = std::move(UPDATER);
  }
}

std::optional<View> Updater::view() const {
  auto service = current();
  if (!service) return std::nullopt;
  if (!service->controller) {
    View packaged;
    packaged.managed_by_package_manager = true;
    return packaged;
  }
  return service->controller->view();
}

std::optional<std::string_view> Updater::tray_label() const { return updater::tray_label(view()); }

bool Updater::action(std::string_view word) {
  auto service = current();
  if (!service || !service->controller || !service->controller->action(word)) return false;
  service->wake->notify();
  return true;
}

bool Updater::take_prompt_request() {
  auto service = current();
  return service && service->controller && service->controller->take_prompt_request();
}

}  // namespace halvo::updater
