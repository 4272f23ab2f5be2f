#pragma once
// Pasting through the clipboard (wlr data-control, which KWin 5.27 offers) without losing what the
// user had there: the current selection is read in every type it is offered in, our text takes its
// place for one paste, and then a source of ours offers the user's content again. Everything here
// runs on the session's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_device_v1_listener;

namespace halvo::input::wayland::kwin {

class WaylandSession;

extern const zwlr_data_control_device_v1_listener kDeviceListener;

// A selection's content: each MIME type with its bytes.
using Contents = std::vector<std::pair<std::string, std::string>>;

struct Offer {
  zwlr_data_control_offer_v1* offer = nullptr;
  std::vector<std::string> types;
};

struct Source {
  zwlr_data_control_source_v1* source = nullptr;
  Contents contents;
  int sent = 0;
  bool cancelled = false;
  // The text being pasted is written by paste() itself, which must know when the reader has it;
  // these are the descriptors its readers asked on.
  bool hold = false;
  std::vector<int> held;
};

class Clipboard {
 public:
  explicit Clipboard(WaylandSession& session) : session_(session) {}
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Puts `text` on the clipboard, calls `press_paste`, waits for the paste to take it, and gives the
  // clipboard back its previous content. False (nothing pasted, the clipboard untouched) when the
  // clipboard is not offered or its content could not be read whole.
  bool paste(const std::string& text, const std::function<void()>& press_paste, std::string& failure);

  // Listener entry points.
  void on_offer(zwlr_data_control_offer_v1* offer);
  void on_type(zwlr_data_control_offer_v1* offer, const char* type);
  void on_selection(zwlr_data_control_offer_v1* offer);
  void on_primary(zwlr_data_control_offer_v1* offer);
  void on_finished();
  void on_send(Source& source, const char* type, int fd);
  void on_cancelled(Source& source);

 private:
  bool attach(std::string& failure);
  bool read_selection(Contents& out, std::string& failure);
  bool read_type(const std::string& type, std::string& out, std::string& failure);
  std::unique_ptr<Source> offer_source(Contents contents);
  void hand_over(Source& source);
  void drop(std::unique_ptr<Source>& source);

  WaylandSession& session_;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::vector<Offer> pending_;        // introduced, not yet named a selection
  std::optional<Offer> selection_;    // the clipboard's current offer, if any
  std::unique_ptr<Source> restored_;  // the user's content, offered again by us
  std::unique_ptr<Source> ours_;      // the text being pasted
};

}  // namespace halvo::input::wayland::kwin
