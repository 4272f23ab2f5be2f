#pragma once
// The one thing the page updates need of a window's embedded web view: running a script in the page
// that is shown. Evaluation is fire-and-forget; a failing script is ignored.

#include <string_view>

namespace halvo::ui {

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void evaluate_script(std::string_view script) = 0;
};

}  // namespace halvo::ui
