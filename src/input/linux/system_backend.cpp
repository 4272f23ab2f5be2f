#include "input/system_backend.h"

#include "input/linux/x11_event_sink.h"

namespace halvo::input {

std::shared_ptr<MacosInput> system_backend() { return std::make_shared<MacosInput>(X11EventSink::open()); }

}  // namespace halvo::input
