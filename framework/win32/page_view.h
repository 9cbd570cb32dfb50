// The web page inside a window. On Windows it is a WebView2 control, which
// this build does not have: a window whose page needs it is not built, so no
// empty window appears.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "framework/app.h"

namespace framework::win32 {

class PageView {
 public:
  virtual ~PageView() = default;
  // Hands the event to the page when it listens to it.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
};

// The page `config.page` in the window `host`, or why it cannot be shown.
common::Result<std::unique_ptr<PageView>> create_page_view(HWND host, const WindowConfig& config);

}  // namespace framework::win32
