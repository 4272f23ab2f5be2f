/*
 * Checks two functions directly, with no connection: one gives back a ready refusal or nothing for
 * an upgrade request, the other edits the text of a response head in place. Both tests walk a
 * table and put the row's name in the trace, so a failure says which row it belongs to. The
 * requests come from one builder that starts from a complete WebSocket handshake, so a row differs
 * from it just in target and origin field.
 */
#include "agent/server/upgrade.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>

namespace halvo::server {
namespace {

namespace http = boost::beast::http;

// The field name is a parameter so that a row can choose its spelling. No name adds no field,
// while a name with an empty value adds an empty field; the two must lead to different results.
UpgradeRequest request(const std::string& target, std::optional<std::string> origin_name = std::nullopt,
                       const std::string& origin_value = "") {
  UpgradeRequest result(http::verb::get, target, 11);
  result.set(http::field::host, "halvo.local");
  result.set(http::field::connection, "Upgrade");
  result.set(http::field::upgrade, "websocket");
  result.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  result.set(http::field::sec_websocket_version, "13");
  if (origin_name) result.insert(*origin_name, origin_value);
  return result;
}

struct Case {
  const char* name;
  UpgradeRequest request;
  bool accepted;
};

TEST(AcceptControlRequest, AcceptsOnlyTheControlPathWithoutOrigin) {
  const Case cases[] = {
      {"/v1", request("/v1"), true},
      {"/v1 with a query", request("/v1?x=1"), true},
      {"/v1 with an empty query", request("/v1?"), true},
      {"/v1/", request("/v1/"), false},
      {"/V1", request("/V1"), false},
      {"/", request("/"), false},
      {"/v2", request("/v2"), false},
      {"/v1x", request("/v1x"), false},
      {"absolute form", request("https://halvo.local/v1"), false},
      {"Origin of a web page", request("/v1", "Origin", "https://example.com"), false},
      {"Origin null", request("/v1", "Origin", "null"), false},
      {"empty Origin", request("/v1", "Origin", ""), false},
      {"lower-case origin", request("/v1", "origin", "null"), false},
      {"upper-case ORIGIN", request("/v1?x=1", "ORIGIN", "x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = accept_control_request(c.request);
    // An empty optional means the request is accepted, hence the negation.
    ASSERT_EQ(!refused.has_value(), c.accepted);
    if (!refused) continue;
    EXPECT_EQ(refused->result(), http::status::forbidden);
    EXPECT_EQ(refused->body(), "Halvo native control only");
    EXPECT_EQ(refused->body().size(), 25u);
    EXPECT_EQ((*refused)[http::field::content_length], "25");
    EXPECT_EQ((*refused)[http::field::content_type], "text/plain");
    // For HTTP/1.1 this holds only if the response itself says that the connection closes.
    EXPECT_FALSE(refused->keep_alive());
    EXPECT_FALSE(refused->count(http::field::upgrade));
  }
}

TEST(RemoveServerField, DropsOnlyServerFieldsOfTheHead) {
  struct Row {
    const char* name;
    std::string head;
    std::string expected;
  };
  // Ends after its last field, without the blank line, so a row can append fields and then close
  // the head. With the blank line first, what follows is body: that is the row whose Server line
  // must survive.
  const std::string kept = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n";
  const Row rows[] = {
      {"last field", kept + "Server: Boost.Beast/345\r\n\r\n", kept + "\r\n"},
      {"first field, any case", "HTTP/1.1 101 X\r\nsERVER:x\r\nUpgrade: websocket\r\n\r\n",
       "HTTP/1.1 101 X\r\nUpgrade: websocket\r\n\r\n"},
      {"twice", kept + "Server: a\r\nServer: b\r\n\r\n", kept + "\r\n"},
      {"empty value", kept + "Server:\r\n\r\n", kept + "\r\n"},
      {"none", kept + "\r\n", kept + "\r\n"},
      {"a field that only starts like it", kept + "Servers: 2\r\nX-Server: 1\r\n\r\n",
       kept + "Servers: 2\r\nX-Server: 1\r\n\r\n"},
      {"in the body, untouched", kept + "\r\nServer: body\r\n", kept + "\r\nServer: body\r\n"},
      {"head not complete, untouched", kept + "Server: x\r\n", kept + "Server: x\r\n"},
      {"status line only", "HTTP/1.1 101 X\r\n\r\n", "HTTP/1.1 101 X\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The function changes its argument, and the rows are const.
    std::string head = row.head;
    remove_server_field(head);
    EXPECT_EQ(head, row.expected);
  }
}

}  // namespace
}  // namespace halvo::server
