/*
 * Tracks the offers the compositor introduces and serves the sources we put on the clipboard. An
 * offer enters pending_, collects its types there, and then either becomes selection_ or is
 * destroyed as a primary selection. In the other direction, offer_source() builds a source,
 * on_send() answers its readers or holds their descriptors for hand_over(), and drop() frees it.
 * The free functions are C callbacks that pass each event to the Clipboard given as listener data,
 * so it must outlive its proxies.
 */
#include "input/linux/wayland/kwin/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "input/linux/wayland/kwin/wayland_session.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace halvo::input::wayland::kwin {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds one whole answer in on_send(), which occupies the session's thread while it writes.
constexpr auto kWriteLimit = std::chrono::seconds(2);

void offer_event(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
  static_cast<Clipboard*>(data)->on_type(offer, type);
}
constexpr zwlr_data_control_offer_v1_listener kOffer{offer_event};

void device_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  // The listener must be in place before the handler returns, since the offer's type events follow
  // directly.
  zwlr_data_control_offer_v1_add_listener(offer, &kOffer, data);
  static_cast<Clipboard*>(data)->on_offer(offer);
}
void device_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Clipboard*>(data)->on_selection(offer);
}
void device_finished(void* data, zwlr_data_control_device_v1*) { static_cast<Clipboard*>(data)->on_finished(); }
void device_primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Clipboard*>(data)->on_primary(offer);
}
}  // namespace

// Outside the unnamed namespace because attach() uses it from another source file; the header's
// extern declaration gives this const external linkage.
const zwlr_data_control_device_v1_listener kDeviceListener{device_offer, device_selection, device_finished,
                                                           device_primary};

namespace {

// Lets a source event reach both objects. The Source pointer stays valid when its unique_ptr moves
// from restored_ to another holder, since the object itself stays put.
struct SourceData {
  Clipboard* clipboard;
  Source* source;
};

void source_send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
  auto* source = static_cast<SourceData*>(data);
  source->clipboard->on_send(*source->source, type, fd);
}
void source_cancelled(void* data, zwlr_data_control_source_v1*) {
  auto* source = static_cast<SourceData*>(data);
  source->clipboard->on_cancelled(*source->source);
}
constexpr zwlr_data_control_source_v1_listener kSource{source_send, source_cancelled};

// Copies of an Offer share one proxy, and nulling the pointer affects just this copy, so only one
// copy may ever be passed here.
void destroy(Offer& offer) {
  if (offer.offer != nullptr) zwlr_data_control_offer_v1_destroy(offer.offer);
  offer.offer = nullptr;
}

}  // namespace

Clipboard::~Clipboard() {
  for (Offer& offer : pending_) destroy(offer);
  if (selection_) destroy(*selection_);
  // The user's content stays ours to serve only while we live: it goes with us.
  drop(ours_);
  drop(restored_);
  if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
}

void Clipboard::on_offer(zwlr_data_control_offer_v1* offer) { pending_.push_back(Offer{offer, {}}); }

void Clipboard::on_type(zwlr_data_control_offer_v1* offer, const char* type) {
  for (Offer& known : pending_) {
    if (known.offer == offer) known.types.emplace_back(type);
  }
}

// A null offer means an empty clipboard: the old selection is destroyed, the search finds nothing,
// and selection_ stays empty.
void Clipboard::on_selection(zwlr_data_control_offer_v1* offer) {
  if (selection_) destroy(*selection_);
  selection_.reset();
  const auto found = std::find_if(pending_.begin(), pending_.end(), [&](const Offer& o) { return o.offer == offer; });
  if (found == pending_.end()) return;
  // The copy takes over the proxy, so the pending entry is erased without destroying it.
  selection_ = *found;
  pending_.erase(found);
}

// The primary selection is not used for pasting; its offers are destroyed here so that they do not
// pile up in pending_.
void Clipboard::on_primary(zwlr_data_control_offer_v1* offer) {
  const auto found = std::find_if(pending_.begin(), pending_.end(), [&](const Offer& o) { return o.offer == offer; });
  if (found == pending_.end()) return;
  destroy(*found);
  pending_.erase(found);
}

void Clipboard::on_finished() {
  zwlr_data_control_device_v1_destroy(device_);
  // Null makes attach() request a new device at the next paste.
  device_ = nullptr;
}

void Clipboard::on_send(Source& source, const char* type, int fd) {
  const auto found = std::find_if(source.contents.begin(), source.contents.end(),
                                  [&](const auto& entry) { return entry.first == type; });
  // Counted before the type is looked up, so even a request for an unknown type ends the wait in
  // paste().
  ++source.sent;
  if (source.hold) {
    // The descriptor stays open and passes to hand_over(), or to drop() if it is never served.
    source.held.push_back(fd);
    return;
  }
  if (found != source.contents.end()) {
    const std::string& bytes = found->second;
    const auto deadline = Clock::now() + kWriteLimit;
    // A reader that stops reading would otherwise block write() past the deadline once the pipe is
    // full.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (std::size_t done = 0; done < bytes.size() && Clock::now() < deadline;) {
      // A write may take just a part: if 65536 of 100000 bytes fit, the next one starts there with
      // 34464 left.
      const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
      } else if (put < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        // Waits in steps of at most 100 ms, so the deadline is checked again even if the reader
        // takes nothing.
        poll(&p, 1, 100);
      } else if (!(put < 0 && errno == EINTR)) {
        break;
      }
    }
  }
  // Closing is what tells the reader the content has ended; for an unknown type it gets no bytes
  // at all.
  close(fd);
}

// Just a flag: it ends the wait in paste() and stops read_selection() from reusing restored_. The
// proxy lives on until drop().
void Clipboard::on_cancelled(Source& source) { source.cancelled = true; }

std::unique_ptr<Source> Clipboard::offer_source(Contents contents) {
  auto source = std::make_unique<Source>();
  source->contents = std::move(contents);
  // Needs the data-control manager, which attach() has checked before paste() gets here.
  source->source = zwlr_data_control_manager_v1_create_data_source(session_.data_control());
  // The listener data lives as long as the proxy: it is freed in drop().
  auto* data = new SourceData{this, source.get()};
  zwlr_data_control_source_v1_add_listener(source->source, &kSource, data);
  // All types must be offered before the caller sets the source as the selection; the protocol
  // forbids adding any afterwards.
  for (const auto& entry : source->contents) zwlr_data_control_source_v1_offer(source->source, entry.first.c_str());
  return source;
}

void Clipboard::drop(std::unique_ptr<Source>& source) {
  if (!source) return;
  for (const int fd : source->held) close(fd);
  // The listener data is fetched through the proxy, so this must come before the proxy is
  // destroyed, and the Source holding the proxy pointer goes last.
  delete static_cast<SourceData*>(zwlr_data_control_source_v1_get_user_data(source->source));
  zwlr_data_control_source_v1_destroy(source->source);
  source.reset();
}

}  // namespace halvo::input::wayland::kwin
