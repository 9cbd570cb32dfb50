/*
 * Page views cannot be built here: create_page_view always fails, naming config.page in its error.
 */
#include "framework/win32/page_view.h"

#include <fmt/format.h>

namespace framework::win32 {

common::Result<std::unique_ptr<PageView>> create_page_view(HWND, const WindowConfig& config) {
  return common::error(fmt::format("无法显示页面 {}：这个版本没有 WebView2 网页视图", config.page));
}

}  // namespace framework::win32
