#include "input/system_backend.h"

#include <utility>

#include "input/linux/x11_event_sink.h"

namespace halvo::input {

std::shared_ptr<MacosInput> system_backend(std::function<void()> on_display_lost) {
  X11Options options;
  options.on_lost = std::move(on_display_lost);
  return std::make_shared<MacosInput>(X11EventSink::open(options));
}

}  // namespace halvo::input
