// The web panels module's entry: WebKitGTK windows on the display the interface module opened.

#include "agent/desktop/linux/gtk_platform.h"

namespace halvo::desktop::gtk {
namespace {

class GtkWebPanels final : public WebPanels {
 public:
  core::Result<std::unique_ptr<Panel>> panel(const PanelSetup& setup, Post post) override {
    return web_panel(setup, post);
  }
  void activation_token(std::uint64_t request, std::string token) override {
    pass_activation_token(request, std::move(token));
  }
};

}  // namespace
}  // namespace halvo::desktop::gtk

extern "C" __attribute__((visibility("default"))) halvo::desktop::WebPanels* halvo_web_panels(
    const halvo::desktop::ToolkitHost* host) {
  using namespace halvo::desktop;
  static gtk::GtkWebPanels panels;
  gtk::set_host(*host);
  host->log(halvo::log::Level::Debug, "pencere modülü hazır", {});
  return &panels;
}
