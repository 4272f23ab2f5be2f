// What the stream under the WebSocket layer tells its reader about the phone's messages still held in
// this process, over real TLS on 127.0.0.1.

#include <string>
#include <vector>

#include "server/upgraded_control_pair.h"

namespace halvo::server {
namespace {

std::string masked_binary_frame(std::size_t size) {
  std::string out = {static_cast<char>(0x82), static_cast<char>(0x80 | size), 0, 0, 0, 0};
  return out + std::string(size, 'x');
}

std::string masked_ping() { return {static_cast<char>(0x89), static_cast<char>(0x81), 0, 0, 0, 0, 'p'}; }

// The server reads one message at a time, as a connection does, and notes after each read whether
// the stream still holds anything of the phone's.
class StreamHolding : public UpgradedControlPair {
 protected:
  StreamHolding() {
    start([this](bool) { held_after_.push_back(!server_->next_layer().holds_nothing()); });
  }
  ~StreamHolding() override { stop(); }

  // Whether anything was held after each of the messages of one write of the client's.
  std::vector<bool> held_after_write(const std::string& bytes, int messages) {
    const std::size_t first = held_after_.size();
    write_and_wait(bytes, messages);
    return {held_after_.begin() + static_cast<std::ptrdiff_t>(first), held_after_.end()};
  }

  std::vector<bool> held_after_;  // written by the server's thread before read_ counts the message
};

TEST_F(StreamHolding, HoldsTheMessagesOfOneWriteUntilTheLastIsRead) {
  const std::string three = masked_binary_frame(20) + masked_binary_frame(20) + masked_binary_frame(20);
  EXPECT_EQ(held_after_write(three, 3), (std::vector<bool>{true, true, false}));
}

TEST_F(StreamHolding, HoldsNothingAfterEachMessageWrittenOnItsOwn) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(held_after_write(masked_binary_frame(20), 1), std::vector<bool>{false});
  }
}

TEST_F(StreamHolding, HoldsAPingBehindAMessageUntilTheWebSocketLayerHasHandledIt) {
  EXPECT_EQ(held_after_write(masked_binary_frame(20) + masked_ping(), 1), std::vector<bool>{true});
  // The ping was answered while the server waited for more: nothing of it is held any longer.
  EXPECT_EQ(held_after_write(masked_binary_frame(20), 1), std::vector<bool>{false});
}

TEST_F(StreamHolding, HoldsALongMessageFollowingInTheSameWrite) {
  // The second message is longer than the WebSocket layer reads ahead: TLS still holds most of it.
  const std::string both = masked_binary_frame(20) + [] {
    std::string out = {static_cast<char>(0x82), static_cast<char>(0x80 | 126), 0x10, 0x00, 0, 0, 0, 0};
    return out + std::string(0x1000, 'y');
  }();
  EXPECT_EQ(held_after_write(both, 2), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace halvo::server
