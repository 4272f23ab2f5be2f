// The connection loop's part in the input latency capture: with a capture armed, the pointer frames
// of an authenticated phone end up in "input-timing.json".

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "agent/system/diagnostics.h"
#include "core/json.h"
#include "server/connection_fixture.h"
#include "server/test_phone.h"
#include "support/files.h"

namespace halvo::testutil {
namespace {

using testing::read_text;

using namespace std::chrono_literals;

// The state's view of the capture, as the program wires it.
class CaptureTiming final : public state::InputTiming {
 public:
  explicit CaptureTiming(std::shared_ptr<diagnostics::Diagnostics> diagnostics)
      : diagnostics_(std::move(diagnostics)) {}
  bool capture_active() const override { return diagnostics_->capture_active(); }
  void backend(std::optional<state::TimePoint> start) override { diagnostics_->backend(start); }

 private:
  std::shared_ptr<diagnostics::Diagnostics> diagnostics_;
};

// The steady clock as the capture sees it, moved ahead by the test so that the 20-second window
// closes without waiting for it. The loop's own time stamps stay on the real clock.
std::atomic<std::chrono::milliseconds::rep> SHIFT_MS{0};

diagnostics::CaptureClock shifted_clock() {
  return diagnostics::CaptureClock{[] {
                                     return std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(SHIFT_MS.load());
                                   },
                                   [](std::chrono::milliseconds) { std::this_thread::sleep_for(5ms); }};
}

class ConnectionDiagnostics : public ConnectionTest {
 protected:
  ConnectionDiagnostics() : ConnectionDiagnostics(std::make_shared<diagnostics::Diagnostics>()) {}
  explicit ConnectionDiagnostics(std::shared_ptr<diagnostics::Diagnostics> diagnostics)
      : ConnectionTest(std::make_shared<CaptureTiming>(diagnostics)) {
    capture = std::move(diagnostics);
  }

  std::unique_ptr<TestPhone> authenticated(const std::string& client_id) {
    return ConnectionTest::authenticated(client_id, pair_directly(client_id));
  }
};

TEST_F(ConnectionDiagnostics, AnArmedCaptureRecordsThePointerFramesOfAnAuthenticatedPhone) {
  halvo::testing::TempDir data;
  std::ofstream(data.path() / diagnostics::kMarkerFile) << "";
  capture->init(data.path(), shifted_clock());
  ASSERT_TRUE(capture->capture_active());
  EXPECT_FALSE(std::filesystem::exists(data.path() / diagnostics::kMarkerFile));

  serve();
  auto phone = authenticated("phone-1");
  // One at a time: moves that arrive together are merged into one for the backend.
  for (int i = 1; i <= 3; ++i) {
    phone->send(messages_.move(static_cast<float>(i), 1));
    phone->keep_alive(50ms);
  }
  // A frame without pointer movement is input too, but not what the capture times.
  v1::Envelope click = messages_.move(0, 0);
  click.mutable_input_frame()->clear_pointer();
  v1::ButtonEvent* press = click.mutable_input_frame()->add_buttons();
  press->set_button(1);
  press->set_down(true);
  phone->send(click);
  phone->ping("sync");
  phone->keep_alive(300ms);
  ASSERT_EQ(phone->pongs.size(), 1u);  // every frame above has been handled
  ASSERT_EQ(backend->applied().size(), 4u);

  // The window closes; the writer ends the capture and writes the report.
  SHIFT_MS = std::chrono::milliseconds(21s).count();
  const auto report_path = data.path() / diagnostics::kReportFile;
  for (int i = 0; i < 500 && !std::filesystem::exists(report_path); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(report_path));
  EXPECT_FALSE(capture->capture_active());

  auto report = core::parse_json(read_text(report_path));
  ASSERT_TRUE(report) << report.error().full_text();
  const core::Json& json = *report;
  ASSERT_EQ(json["frames"].size(), 3u);
  std::uint64_t last_at = 0;
  for (const core::Json& frame : json["frames"]) {
    EXPECT_GE(frame["at_us"].get<std::uint64_t>(), last_at) << "frames in arrival order";
    last_at = frame["at_us"].get<std::uint64_t>();
  }
  EXPECT_EQ(json["frames"][0]["at_us"], 0u) << "the first frame starts the capture";
  EXPECT_EQ(json["receive_to_decode"]["count"], 3u);
  EXPECT_EQ(json["dispatch"]["count"], 3u);
  EXPECT_EQ(json["relative_pointer_backend"]["count"], 3u);
  // The loop head asks the predicate again after every message once the capture has started.
  EXPECT_GE(json["loop_permission_check"]["count"].get<std::uint64_t>(), 3u);
}

}  // namespace
}  // namespace halvo::testutil
