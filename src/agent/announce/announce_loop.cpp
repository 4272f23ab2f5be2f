#include "agent/announce/announce_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "agent/l10n/platform_texts.h"
#include "agent/state/app_state.h"
#include "core/error.h"
#include "core/log.h"

namespace halvo::announce {
namespace {

const std::string_view kTarget = l10n::discovery_log_target();
const std::string_view kReady = l10n::discovery_ready();

core::Error failure(std::string text) { return core::Error(core::ErrorKind::Other, std::move(text)); }

// Rung by the state's watcher, from whichever thread changed the state; readable until drained. Shared
// with the watcher, which the state may still call while the loop is on its way out.
class Bell {
 public:
  Bell() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Bell() {
    if (fd_ >= 0) ::close(fd_);
  }
  Bell(const Bell&) = delete;
  Bell& operator=(const Bell&) = delete;

  int fd() const { return fd_; }
  void ring() const {
    const std::uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
  }
  void drain() const {
    std::uint64_t count = 0;
    if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

// `what` after the name of the platform's discovery client.
std::string named(std::string_view what) { return std::string(l10n::discovery_client()) + " " + std::string(what); }

class Announcer {
 public:
  explicit Announcer(LoopConfig config)
      : config_(std::move(config)),
        spec_{config_.instance_name, std::string(kServiceType), std::string(kServiceDomain), config_.port},
        retry_at_(config_.timing.now()) {}
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;
  ~Announcer() { release(); }

  void run(const StopFlag& stop) {
    stop_ = &stop;
    watch(true);
    while (!stop.is_set()) {
      std::optional<Properties> props = current_properties();
      if (!props) return;
      core::Result<void> pass = ref_ ? serve() : try_register(*props);
      if (!pass) on_failure(pass.error().full_text());
    }
    watch(false);
  }

 private:
  enum class Waited { Timeout, Interrupted, Processed };

  void watch(bool on) {
    std::shared_ptr<const state::AppState> state = config_.state.lock();
    if (!state) return;
    state->watch_changes(on ? std::function<void()>([bell = bell_] { bell->ring(); }) : std::function<void()>());
  }

  void pause(std::chrono::milliseconds duration) {
    if (config_.timing.sleep) {
      config_.timing.sleep(duration);
    } else {
      stop_->sleep_for(duration);
    }
  }

  // How long the registration's socket is waited on. The state rings the bell when what is published
  // changes, except for two things no event tells: a pairing lock running out, and input becoming
  // permitted (no permission service announces a grant), which is asked again after each wait period
  // for as long as it is refused. Otherwise the wait has no end.
  int wait_limit() const {
    if (!granted_) return static_cast<int>(config_.timing.wait.count());
    std::shared_ptr<const state::AppState> state = config_.state.lock();
    if (!state) return 0;
    const Clock::time_point now = Clock::now();
    const std::optional<Clock::time_point> lock_end = state->next_lock_end(now);
    if (!lock_end) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*lock_end - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
  }

  // The strong reference lives only for this call, so the loop never keeps the state alive.
  std::optional<Properties> current_properties() {
    std::shared_ptr<state::AppState> state = config_.state.lock();
    if (!state) return std::nullopt;
    granted_ = !config_.accessibility || config_.accessibility();
    return properties(*state, granted_);
  }

  core::Result<void> try_register(const Properties& props) {
    const Clock::time_point now = config_.timing.now();
    if (now < retry_at_) {
      pause(std::chrono::ceil<std::chrono::milliseconds>(retry_at_ - now));
      return {};
    }
    auto txt = encode_txt(props);
    if (!txt) return core::fail(txt.error());
    auto context = std::make_unique<RegistrationContext>();
    ServiceRef ref = nullptr;
    std::int32_t code = config_.dns_sd->register_service(spec_, *txt, context.get(), &ref);
    if (code != 0) return refused(code);
    if (ref == nullptr) return core::fail(failure(named("returned no service reference")));
    ref_ = ref;
    context_ = std::move(context);
    published_ = props;
    return {};
  }

  core::Result<void> serve() {
    auto waited = wait_and_process();
    if (!waited) return core::fail(waited.error());
    // An interrupted wait skips the error check: nothing was processed, so nothing new can be there.
    if (*waited != Waited::Interrupted && context_->error != 0) return refused(context_->error);
    if (context_->confirmed) on_confirmed();
    // Read after the wait: what woke it may be the change itself.
    const std::optional<Properties> current = current_properties();
    if (!current || *current == published_) return {};
    const Properties& props = *current;
    auto txt = encode_txt(props);
    if (!txt) return core::fail(txt.error());
    // Replaced in place: re-registering would make browsing phones see the service vanish and return.
    std::int32_t code = config_.dns_sd->update_txt(ref_, *txt);
    if (code != 0) return core::fail(failure(result_text(code)));
    published_ = props;
    return {};
  }

  core::Result<Waited> wait_and_process() {
    int fd = config_.dns_sd->socket_fd(ref_);
    if (fd < 0) return core::fail(failure(named("service socket closed")));
    pollfd entries[3] = {{fd, POLLIN, 0}, {stop_->fd(), POLLIN, 0}, {bell_->fd(), POLLIN, 0}};
    const pollfd& entry = entries[0];
    int ready = ::poll(entries, 3, wait_limit());
    if (ready == 0) return Waited::Timeout;
    if (ready > 0 && entries[2].revents != 0) bell_->drain();
    // Stopping, or the state changed: the next pass looks, whatever the registration has to say.
    if (ready > 0 && entry.revents == 0) return Waited::Interrupted;
    if (ready < 0) {
      if (errno == EINTR) return Waited::Interrupted;
      const int error = errno;  // before building the text, which may change it
      return core::fail(core::Error::from_errno(error, named("service socket wait failed")));
    }
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return core::fail(failure(named("service socket disconnected")));
    }
    std::int32_t code = config_.dns_sd->process_result(ref_);
    if (code != 0) return core::fail(failure(result_text(code)));
    return Waited::Processed;
  }

  // The original platform's DNS-SD service moves on to the next free name by itself when another
  // service holds this one; Avahi's compatibility layer reports the conflict instead, so the loop
  // does the same at once.
  core::Result<void> refused(std::int32_t code) {
    if (code != kNameConflict) return core::fail(failure(result_text(code)));
    release();
    ready_logged_ = false;
    take_name(config_.dns_sd->alternative_name(spec_.name));
    return {};
  }

  // The client may also settle a conflict by itself and report the name it chose; the loop keeps that
  // name for later registrations. The state learns the name phones see once it is established.
  void on_confirmed() {
    const bool renamed = !context_->name.empty() && context_->name != spec_.name;
    if (renamed) take_name(context_->name);
    if (ready_logged_ && !renamed) return;
    if (!ready_logged_) {
      log::info(kTarget, kReady);
      ready_logged_ = true;
      last_logged_.reset();
    }
    if (auto state = config_.state.lock()) {
      state->set_announced_name({spec_.name, spec_.name != config_.instance_name});
    }
  }

  void take_name(std::string name) {
    spec_.name = std::move(name);
    log::info(kTarget, "cihaz keşfi adı kullanımda; sıradaki adla yayınlanıyor", {{"name", spec_.name}});
  }

  // A failure repeating every retry would flood the log; each distinct text is logged once until the
  // service is ready again.
  void on_failure(const std::string& text) {
    if (last_logged_ != text) {
      log::warn(kTarget, l10n::discovery_unavailable(), {{"error", text}});
      last_logged_ = text;
    }
    release();
    ready_logged_ = false;
    retry_at_ = config_.timing.now() + config_.timing.retry;
  }

  void release() {
    if (ref_ != nullptr) config_.dns_sd->deallocate(ref_);
    ref_ = nullptr;
    // Only now: the client may report to the context until the registration is gone.
    context_.reset();
  }

  LoopConfig config_;
  const StopFlag* stop_ = nullptr;
  std::shared_ptr<const Bell> bell_ = std::make_shared<const Bell>();
  bool granted_ = true;
  ServiceSpec spec_;
  ServiceRef ref_ = nullptr;
  std::unique_ptr<RegistrationContext> context_;
  Properties published_;
  Clock::time_point retry_at_;
  bool ready_logged_ = false;
  std::optional<std::string> last_logged_;
};

}  // namespace

void registered(RegistrationContext& context, std::uint32_t flags, std::int32_t error, std::string_view name) {
  context.error = error;
  if (error == 0 && (flags & kFlagsAdd) != 0) context.confirmed = true;
  if (error == 0 && !name.empty()) context.name = name;
}

void run_loop(LoopConfig config, const StopFlag& stop) {
  Announcer announcer(std::move(config));
  announcer.run(stop);
}

}  // namespace halvo::announce
