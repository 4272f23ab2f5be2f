// halvo-bench-server agent|echo|echo-x11|echo-latency [worker-threads]: serves on 127.0.0.1, prints "<port> <token>" on one line and runs
// until its standard input closes. The token belongs to the bench phone and goes only to the parent
// through the pipe.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

#include "agent/trust/pair_store.h"
#include "loopback/bench_server.h"

namespace {

void wait_for_stdin_eof() {
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvo;
  namespace asio = boost::asio;
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (argc < 2 || argc > 3 || (mode != "agent" && mode != "echo" && mode != "echo-x11" && mode != "echo-latency")) {
    std::cerr << "usage: halvo-bench-server agent|echo|echo-x11|echo-latency [worker-threads]\n";
    return 2;
  }
  // echo-x11 moves the pointer of the display DISPLAY names.
  std::shared_ptr<input::X11EventSink> x11;
  if (mode == "echo-x11") {
    x11 = input::X11EventSink::open();
    if (!x11->accessibility_trusted()) {
      std::cerr << "halvo-bench-server: no X display with XTEST\n";
      return 1;
    }
  }
  const std::string token = trust::PairStore::random_token();
  auto state = bench::bench_state(token);
  // The agent's runtime, one worker per processor as the agent has it, unless told otherwise.
  auto runtime = argc == 3 ? server::Runtime::start(static_cast<unsigned>(std::max(1, std::atoi(argv[2]))), 2)
                           : server::Runtime::start();
  if (!runtime) {
    std::cerr << runtime.error().full_text() << "\n";
    return 1;
  }
  asio::ip::tcp::acceptor listener((*runtime)->io(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = listener.local_endpoint().port();
  if (mode == "agent") {
    bench::start_agent(**runtime, std::move(listener), state);
  } else {
    bench::start_echo(**runtime, std::move(listener), state, {std::move(x11), mode == "echo-latency"});
  }
  std::cout << port << ' ' << token << std::endl;
  wait_for_stdin_eof();
  // Connection tasks still suspended hold sockets and the state; the process ends without them.
  std::_Exit(0);
}
