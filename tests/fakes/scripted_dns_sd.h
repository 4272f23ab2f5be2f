#pragma once
// A DNS-SD client that answers from a script and records every call. The fake itself moves into the
// announcement thread; the test keeps the Script and drives it from its own thread: results of the next
// registrations, reports to the live registration's callback (delivered through a real pipe, so the
// loop's wait sees them), a hang-up of its socket.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "agent/announce/dns_sd.h"
#include "core/encoding.h"

namespace halvo::fakes {

class ScriptedDnsSd final : public announce::DnsSd {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Registration {
    announce::ServiceSpec offer;
    core::Bytes txt;
    TimePoint at;  // by the script's clock
  };

  struct Script {
    // --- set by the test (under `mutex` once the loop runs) ---
    std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
    std::deque<std::int32_t> register_results;  // the next registrations' codes; 0 once empty
    bool null_ref = false;                      // successful registrations hand back no reference
    bool confirm_on_register = true;            // the daemon confirms every registration at once
    std::int32_t update_result = 0;

    // --- recorded ---
    std::vector<Registration> registrations;  // successful ones
    std::vector<TimePoint> register_calls;    // every attempt, by the script's clock
    std::vector<core::Bytes> updates;
    int deallocations = 0;
    std::vector<std::string> alternatives_asked;  // the names the loop asked an alternative for

    // Delivers (flags, error, name) to the live registration's callback on the loop's next processing.
    void report(std::uint32_t flags, std::int32_t error, std::string name = {}) {
      std::lock_guard lock(mutex);
      if (live) send(*live, flags, error, std::move(name));
    }

    // Closes the far end of the live registration's socket.
    void hang_up() {
      std::lock_guard lock(mutex);
      if (live && live->write_fd >= 0) {
        ::close(live->write_fd);
        live->write_fd = -1;
      }
    }

    bool has_live() {
      std::lock_guard lock(mutex);
      return live != nullptr;
    }

    // Waits (in real time, up to `limit`) until `done()` holds; `done` runs under the mutex.
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, limit, done);
    }

    std::mutex mutex;
    std::condition_variable changed;

   private:
    friend class ScriptedDnsSd;
    struct Service {
      announce::RegistrationContext* context = nullptr;
      int read_fd = -1;
      int write_fd = -1;
      std::deque<std::tuple<std::uint32_t, std::int32_t, std::string>> reports;
    };

    static void send(Service& service, std::uint32_t flags, std::int32_t error, std::string name = {}) {
      service.reports.emplace_back(flags, error, std::move(name));
      char byte = 1;
      if (service.write_fd >= 0) (void)!::write(service.write_fd, &byte, 1);
    }

    std::unique_ptr<Service> live_owner;
    Service* live = nullptr;
  };

  explicit ScriptedDnsSd(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  std::int32_t register_service(const announce::ServiceSpec& offer, std::span<const std::uint8_t> txt,
                                announce::RegistrationContext* context, announce::ServiceRef* ref) override {
    std::lock_guard lock(script_->mutex);
    Notify notify(*script_);
    script_->register_calls.push_back(script_->now());
    *ref = nullptr;
    std::int32_t code = 0;
    if (!script_->register_results.empty()) {
      code = script_->register_results.front();
      script_->register_results.pop_front();
    }
    if (code != 0 || script_->null_ref) return code;
    script_->registrations.push_back({offer, core::Bytes(txt.begin(), txt.end()), script_->now()});
    auto service = std::make_unique<Script::Service>();
    service->context = context;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -65537;
    service->read_fd = fds[0];
    service->write_fd = fds[1];
    if (script_->confirm_on_register) Script::send(*service, announce::kFlagsAdd, 0);
    script_->live = service.get();
    script_->live_owner = std::move(service);
    *ref = script_->live;
    return 0;
  }

  int socket_fd(announce::ServiceRef ref) override { return static_cast<Script::Service*>(ref)->read_fd; }

  std::int32_t process_result(announce::ServiceRef ref) override {
    std::lock_guard lock(script_->mutex);
    Notify notify(*script_);
    auto* service = static_cast<Script::Service*>(ref);
    char byte = 0;
    (void)!::read(service->read_fd, &byte, 1);
    if (!service->reports.empty()) {
      auto [flags, error, name] = service->reports.front();
      service->reports.pop_front();
      announce::registered(*service->context, flags, error, name);
    }
    return 0;
  }

  std::int32_t update_txt(announce::ServiceRef, std::span<const std::uint8_t> txt) override {
    std::lock_guard lock(script_->mutex);
    Notify notify(*script_);
    script_->updates.emplace_back(txt.begin(), txt.end());
    return script_->update_result;
  }

  // Avahi's rule for the names the tests use: " #2" appended, then the number counted up.
  std::string alternative_name(const std::string& name) override {
    std::lock_guard lock(script_->mutex);
    Notify notify(*script_);
    script_->alternatives_asked.push_back(name);
    const auto mark = name.rfind(" #");
    if (mark == std::string::npos) return name + " #2";
    return name.substr(0, mark) + " #" + std::to_string(std::stoi(name.substr(mark + 2)) + 1);
  }

  void deallocate(announce::ServiceRef ref) override {
    std::lock_guard lock(script_->mutex);
    Notify notify(*script_);
    auto* service = static_cast<Script::Service*>(ref);
    ::close(service->read_fd);
    if (service->write_fd >= 0) ::close(service->write_fd);
    ++script_->deallocations;
    if (script_->live == service) {
      script_->live = nullptr;
      script_->live_owner.reset();
    }
  }

 private:
  // Wakes a waiting test after every call.
  struct Notify {
    explicit Notify(Script& s) : script(s) {}
    ~Notify() { script.changed.notify_all(); }
    Script& script;
  };

  std::shared_ptr<Script> script_;
};

}  // namespace halvo::fakes
