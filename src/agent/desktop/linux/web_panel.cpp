// A borderless GTK window holding a WebKitGTK view. The page reaches the agent only through
// `window.ipc.postMessage`, bridged to the script message handler "ipc"; it may load nothing but its
// own data URL, and it cannot open windows.
//
// A window comes up only once its page has drawn. WebKit draws nothing into a view that is not
// mapped, so the view loads inside an offscreen window (mapped as far as WebKit can tell, never on
// the screen) and moves into the real window once, after the first reveal was asked for, the page has
// painted a frame with its entrance under way. A page that never reports (its process stuck or gone)
// is shown all the same after a bounded wait, and that is logged.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>

#include "agent/desktop/linux/gtk_platform.h"

namespace halvo::desktop::gtk {
namespace {

constexpr const char* kIpcScript =
    "window.ipc={postMessage:function(message){window.webkit.messageHandlers.ipc.postMessage(String(message));}};";
// A primary-button press on a header without an id, outside its controls, asks for a window drag.
constexpr const char* kDragScript =
    "document.addEventListener('mousedown',event=>{const header=event.target.closest('header');"
    "if(event.button===0&&header&&!header.id&&!event.target.closest('button,a,input'))window.ipc.postMessage('drag');})"
    ";";

// Answers through the "drawn" handler once a frame has been painted and handed to the view in which
// the entrance (the animation "halvo-window-entrance", a fade in from nothing) is at least a third
// through, or not running, so the window's first frame shows the page. The answer comes at the frame
// after that one, which has been sent by then.
constexpr const char* kDrawnProbe =
    "(()=>{const report=()=>window.webkit.messageHandlers.drawn.postMessage('');"
    "const under_way=()=>!document.getAnimations||document.getAnimations().every(a=>a.id!=='halvo-window-entrance'"
    "||a.playState!=='running'||!a.effect||a.effect.getComputedTiming().progress>=0.34);"
    "const wait=()=>requestAnimationFrame(()=>under_way()?requestAnimationFrame(report):wait());wait();})();";
// How long a window may wait for its page to draw, from the moment its page started loading.
constexpr guint kDrawLimitMs = 5000;

class WebPanel;
// The pairing windows by request, for the activation tokens of their notifications.
std::map<std::uint64_t, WebPanel*>& pairing_panels() {
  static std::map<std::uint64_t, WebPanel*> panels;
  return panels;
}

// The page's own colour behind the window and the view, so that no light or dark flash shows before
// the page has painted (the theme is written into the document).
void paint_background(GtkWidget* window, WebKitWebView* view, const std::uint8_t (&rgb)[3]) {
  char css[64];
  std::snprintf(css, sizeof css, "window{background-color:#%02x%02x%02x;}", rgb[0], rgb[1], rgb[2]);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  const GdkRGBA rgba{rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &rgba);
}

class WebPanel final : public Panel {
 public:
  WebPanel(const PanelSetup& setup, Post post)
      : setup_(setup), kind_(setup.kind), post_(std::move(post)), url_(setup.url) {
    if (kind_.pairing) pairing_panels()[*kind_.pairing] = this;
  }

  ~WebPanel() override {
    if (kind_.pairing) pairing_panels().erase(*kind_.pairing);
    if (draw_limit_ != 0) g_source_remove(draw_limit_);
    // Late signals of a view that WebKit keeps alive for a moment must not reach a deleted panel.
    if (view_ != nullptr) {
      g_signal_handlers_disconnect_by_data(view_, this);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    }
    if (offscreen_ != nullptr) gtk_widget_destroy(offscreen_);
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // The token of the notification that asked for this window (xdg-activation on Wayland, the
  // startup notification id on X11), used by the next presentation.
  void take_activation_token(std::string token) { startup_id_ = std::move(token); }

  bool build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window_ == nullptr) return false;
    gtk_window_set_title(GTK_WINDOW(window_), setup_.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), setup_.width, setup_.height);
    GdkGeometry minimum{};
    minimum.min_width = setup_.min_width;
    minimum.min_height = setup_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(window_), setup_.keep_above ? TRUE : FALSE);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    view_ = build_view();
    if (view_ == nullptr) return false;
    paint_background(window_, view_, setup_.background);
    // Laid out at the window's size, so that the move into it changes nothing of the page.
    offscreen_ = gtk_offscreen_window_new();
    gtk_widget_set_size_request(GTK_WIDGET(view_), setup_.width, setup_.height);
    gtk_container_add(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
    gtk_widget_show_all(offscreen_);
    webkit_web_view_load_uri(view_, url_.c_str());
    draw_limit_ = g_timeout_add(kDrawLimitMs, on_draw_limit, this);
    return true;
  }

  void eval(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // A window that has been on the screen comes back at once; a first one once its page has drawn.
  void reveal() override {
    if (offscreen_ == nullptr) {
      present();
      return;
    }
    waiting_ = true;
    if (drawn_) {
      move_into_window();
    } else if (!probing_) {
      probing_ = true;
      eval(kDrawnProbe);
    }
  }
  void hide() override {
    waiting_ = false;
    gtk_widget_hide(window_);
  }
  // A window waiting for its page counts as shown: it has been asked for and will come.
  bool visible() override { return waiting_ || gtk_widget_get_visible(window_) != FALSE; }
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void toggle_maximize() override {
    if (maximized()) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  }
  bool maximized() override { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; }
  void begin_drag() override {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
  }

 private:
  void present() {
    if (!startup_id_.empty()) {
      gtk_window_set_startup_id(GTK_WINDOW(window_), startup_id_.c_str());
      startup_id_.clear();
    }
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

  // The view keeps what it has drawn across the move; the window's first frame shows it.
  void move_into_window() {
    waiting_ = false;
    if (draw_limit_ != 0) g_source_remove(draw_limit_);
    draw_limit_ = 0;
    g_object_ref(view_);
    gtk_container_remove(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
    gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_object_unref(view_);
    gtk_widget_destroy(offscreen_);
    offscreen_ = nullptr;
    present();
  }

  static void on_drawn(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
    auto* panel = static_cast<WebPanel*>(self);
    panel->drawn_ = true;
    if (panel->waiting_ && panel->offscreen_ != nullptr) panel->move_into_window();
  }

  // The page did not draw in time: shown as it is, and asked to show if it never even loaded.
  static gboolean on_draw_limit(gpointer self) {
    auto* panel = static_cast<WebPanel*>(self);
    panel->draw_limit_ = 0;
    panel->drawn_ = true;
    if (!panel->waiting_ && panel->loaded_) return G_SOURCE_REMOVE;  // nobody asked for it yet
    host().log(log::Level::Warn, "pencere sayfası çizilmeden gösteriliyor",
               panel->loaded_ ? "sayfa çizimini bildirmedi" : "sayfa yüklenmedi");
    if (panel->waiting_) {
      panel->move_into_window();
    } else if (!panel->loaded_) {
      panel->post_(Event{EventKind::User, panel->prefix() + "ready"});
    }
    return G_SOURCE_REMOVE;
  }

  WebKitWebView* build_view() {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // One data URL per view, never fetched again: caches would only hold memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const char* source : {kIpcScript, kDragScript}) {
      WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
    g_signal_connect(content, "script-message-received::drawn", G_CALLBACK(on_drawn), this);
    webkit_user_content_manager_register_script_message_handler(content, "drawn");
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    if (view == nullptr) return nullptr;
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), FALSE);
    // Our pages are still text and a few transitions: compositing them in GL costs Mesa and LLVM in
    // the process (software rendering on most machines that run it) for nothing a user would see.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(webkit_web_view_get_settings(view), FALSE);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
    return view;
  }

  std::string prefix() const { return kind_.is_main() ? "home:" : "pair:" + std::to_string(*kind_.pairing) + ":"; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* panel = static_cast<WebPanel*>(self);
    panel->post_(Event{panel->kind_.is_main() ? EventKind::CloseMain : EventKind::ClosePairing, {}});
    return TRUE;  // the loop decides: the main window hides, a pairing window is answered and closed
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* panel = static_cast<WebPanel*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    panel->post_(Event{EventKind::User, panel->prefix() + (text != nullptr ? text : "")});
    g_free(text);
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* panel = static_cast<WebPanel*>(self);
    if (event != WEBKIT_LOAD_FINISHED) return;
    panel->loaded_ = true;
    panel->post_(Event{EventKind::User, panel->prefix() + "ready"});
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer self) {
    auto* panel = static_cast<WebPanel*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string target = uri != nullptr ? uri : "";
      if (target == "about:blank" || target == panel->url_) return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The page's process ended under the window (a crash, or memory taken back); the window stays blank.
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    host().log(log::Level::Error, "arayüz sayfasının işlemi sona erdi",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  }
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  PanelSetup setup_;
  PanelKind kind_;
  Post post_;
  std::string url_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* offscreen_ = nullptr;  // holds the view until its window is first shown
  guint draw_limit_ = 0;
  bool loaded_ = false;
  bool probing_ = false;
  bool drawn_ = false;    // the page reported a frame since a reveal was asked for, or ran out of time
  bool waiting_ = false;  // a reveal waits for the page to draw
  std::string startup_id_;
};

}  // namespace

void pass_activation_token(std::uint64_t request, std::string token) {
  const auto found = pairing_panels().find(request);
  if (found != pairing_panels().end()) found->second->take_activation_token(std::move(token));
}

core::Result<std::unique_ptr<Panel>> web_panel(const PanelSetup& setup, const Post& post) {
  auto panel = std::make_unique<WebPanel>(setup, post);
  if (!panel->build()) return core::fail(core::ErrorKind::Other, "pencere oluşturulamadı");
  return panel;
}

}  // namespace halvo::desktop::gtk
