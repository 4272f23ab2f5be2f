#pragma once
// A web view that only remembers the scripts it was asked to evaluate.

#include <string>
#include <string_view>
#include <vector>

#include "agent/ui/web_view.h"

namespace halvo::testing {

class RecordingWebView : public ui::WebView {
 public:
  void evaluate_script(std::string_view script) override { scripts.emplace_back(script); }
  std::vector<std::string> scripts;
};

}  // namespace halvo::testing
