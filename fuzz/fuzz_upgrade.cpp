// The first bytes of a control connection after TLS, as the server reads them: Beast's request parser,
// then the upgrade check. A refused request must yield a well-formed 403 that can be serialised.

#include <cstddef>
#include <cstdint>
#include <sstream>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "agent/server/upgrade.h"
#include "fuzz_check.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::empty_body> parser;
  parser.eager(true);
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(data, size), error);
  if (error || !parser.is_header_done()) return 0;
  const auto refusal = halvo::server::accept_control_request(parser.get());
  if (!refusal) {
    FUZZ_CHECK(parser.get().target().substr(0, parser.get().target().find('?')) == halvo::server::kControlPath);
    return 0;
  }
  FUZZ_CHECK(refusal->result() == http::status::forbidden);
  FUZZ_CHECK(refusal->body() == halvo::server::kRefusalBody);
  std::ostringstream out;
  out << *refusal;
  FUZZ_CHECK(out.str().find("403") != std::string::npos);
  return 0;
}
