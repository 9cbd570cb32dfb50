/*
 * Keeps one notification-area icon per Tray, named to the shell by host_ and kIconId. create
 * converts the tooltip and image, builds a popup menu whose command ids are kFirstMenuCommand plus
 * each item's position, and adds the icon with a callback message to the host window. callback
 * turns the mouse messages in that message's lParam into TrayIconEvents, and command turns menu
 * ids into menu events. The icon, tooltip and added_ flag are kept so add_to_shell can restore the
 * icon after the shell restarts.
 */
#include "framework/win32/tray.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include <fmt/format.h>

#include "common/log/log.h"
#include "framework/win32/icon.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace framework::win32 {
namespace {

constexpr UINT kIconId = 1;

// Copies text into a fixed field of the shell's structure, cut to fit.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::wstring& text) {
  // N counts the terminator, so at most N - 1 characters fit; a 200-character tooltip in the
  // 128-slot szTip keeps its first 127.
  const std::size_t length = std::min(text.size(), N - 1);
  std::wmemcpy(field, text.data(), length);
  field[length] = L'\0';
}

common::Status shell_call(DWORD action, NOTIFYICONDATAW& data, const char* what) {
  if (Shell_NotifyIconW(action, &data)) return {};
  return common::error(fmt::format("托盘图标{}失败：{}", what, platform::win32::last_error_text()));
}

}  // namespace

common::Result<std::unique_ptr<Tray>> Tray::create(HWND host, TrayConfig config) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->host_ = host;
  tray->config_ = std::move(config);
  tray->tooltip_ = platform::win32::to_wide(tray->config_.tooltip);
  tray->icon_ = icon_from_image(tray->config_.image);
  // Only a menu failure makes create fail. An invalid image yields a null icon, and a refused
  // shell add is only logged.
  if (auto built = tray->build_menu(); !built.ok()) return common::error(built.error());

  // Started with the session, the program may come before the taskbar: the
  // icon then goes in when the shell announces itself (TaskbarCreated).
  if (!tray->add_to_shell()) {
    common::log_warn("framework::tray", fmt::format("托盘图标添加失败：{}", platform::win32::last_error_text()));
  }
  return tray;
}

// remove runs first so the shell drops the icon before its HICON is destroyed.
Tray::~Tray() {
  remove();
  if (menu_ != nullptr) DestroyMenu(menu_);
  if (icon_ != nullptr) DestroyIcon(icon_);
}

NOTIFYICONDATAW Tray::base_data() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host_;
  data.uID = kIconId;
  return data;
}

common::Status Tray::build_menu() {
  menu_ = CreatePopupMenu();
  if (menu_ == nullptr) return common::error(fmt::format("托盘菜单创建失败：{}", platform::win32::last_error_text()));
  for (std::size_t i = 0; i < config_.menu.size(); ++i) {
    const MenuItem& item = config_.menu[i];
    // Separators take an id too, so ids stay aligned with positions: the third item is command 3
    // whatever kind it is.
    const UINT command_id = kFirstMenuCommand + static_cast<UINT>(i);
    BOOL appended = FALSE;
    if (item.kind() == MenuItemKind::Separator) {
      appended = AppendMenuW(menu_, MF_SEPARATOR, command_id, nullptr);
    } else {
      UINT flags = MF_STRING | (item.enabled() ? MF_ENABLED : MF_GRAYED);
      if (item.kind() == MenuItemKind::Check && item.checked()) flags |= MF_CHECKED;
      appended = AppendMenuW(menu_, flags, command_id, platform::win32::to_wide(item.text()).c_str());
    }
    if (!appended) return common::error(fmt::format("托盘菜单项添加失败：{}", platform::win32::last_error_text()));
  }
  return {};
}

common::Status Tray::set_image(const RgbaImage& image) {
  HICON icon = icon_from_image(image);
  // An invalid image leaves the current icon and the shell unchanged.
  if (icon == nullptr) return common::error("托盘图标的图像无效");
  if (icon_ != nullptr) DestroyIcon(icon_);
  icon_ = icon;  // kept for the shell's next start either way
  if (!added_) return {};
  NOTIFYICONDATAW data = base_data();
  data.uFlags = NIF_ICON;
  data.hIcon = icon;
  return shell_call(NIM_MODIFY, data, "更换图像");
}

common::Status Tray::set_tooltip(const std::string& text) {
  tooltip_ = platform::win32::to_wide(text);
  if (!added_) return {};
  NOTIFYICONDATAW data = base_data();
  data.uFlags = NIF_TIP;
  copy_field(data.szTip, tooltip_);
  return shell_call(NIM_MODIFY, data, "提示文字更新");
}

common::Status Tray::show_balloon(const std::string& title, const std::string& body) {
  NOTIFYICONDATAW data = base_data();
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  copy_field(data.szInfoTitle, platform::win32::to_wide(title));
  copy_field(data.szInfo, platform::win32::to_wide(body));
  auto shown = shell_call(NIM_MODIFY, data, "通知");
  // balloons_shown_ counts only balloons the shell accepted.
  if (shown.ok()) ++balloons_shown_;
  return shown;
}

bool Tray::add_to_shell() {
  NOTIFYICONDATAW data = base_data();
  // NIF_ICON is left out while there is no icon, so no null handle is sent.
  data.uFlags = NIF_MESSAGE | NIF_TIP | (icon_ != nullptr ? NIF_ICON : 0);
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon_;
  copy_field(data.szTip, tooltip_);
  // A restarted shell has lost the icon; one that only says hello still has it.
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  return added_;
}

void Tray::remove() {
  // Returns early when the icon is not in the shell, so the destructor may call it after an
  // earlier remove.
  if (!added_) return;
  NOTIFYICONDATAW data = base_data();
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

void Tray::icon_event(TrayIconEvent::Kind kind, TrayIconEvent::Button button) {
  if (config_.on_icon_event) config_.on_icon_event(TrayIconEvent{kind, button});
}

void Tray::callback(LPARAM lparam, DWORD time_ms) {
  // The shell also sends WM_*BUTTONDBLCLK; pairing the releases ourselves
  // gives Click, Click, DoubleClick as on the other desktops.
  auto release = [&](TrayIconEvent::Button button) {
    icon_event(TrayIconEvent::Kind::Click, button);
    // clicks_ judges from the button, the message time and the system double-click time whether
    // this release completes a double click; Click always comes first.
    if (clicks_.activate(static_cast<int>(button), time_ms, GetDoubleClickTime())) {
      icon_event(TrayIconEvent::Kind::DoubleClick, button);
    }
  };
  switch (static_cast<UINT>(lparam)) {
    case WM_LBUTTONUP:
      // In this mode the left button only opens the menu and sends no Click or DoubleClick.
      if (config_.menu_on_left_click) {
        open_menu();
      } else {
        release(TrayIconEvent::Button::Left);
      }
      break;
    case WM_MBUTTONUP:
      release(TrayIconEvent::Button::Middle);
      break;
    case WM_RBUTTONUP:
      // The right button sends Click before the menu opens and never counts toward a double click.
      icon_event(TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right);
      open_menu();
      break;
    case WM_MOUSEMOVE:
      icon_event(TrayIconEvent::Kind::Move, TrayIconEvent::Button::Left);
      break;
    default:
      break;
  }
}

void Tray::open_menu() {
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would stay open after a click elsewhere.
  SetForegroundWindow(host_);
  // Blocks until the menu closes; the chosen item reaches host_ as WM_COMMAND with its command id.
  TrackPopupMenuEx(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, host_, nullptr);
  PostMessageW(host_, WM_NULL, 0, 0);
}

void Tray::command(UINT command_id) {
  // Ids outside the menu are ignored; with three items, only ids 1 to 3 act.
  if (command_id < kFirstMenuCommand) return;
  const std::size_t index = command_id - kFirstMenuCommand;
  if (index >= config_.menu.size()) return;
  MenuItem& item = config_.menu[index];
  if (item.kind() == MenuItemKind::Separator || !item.enabled()) return;
  // The stored state and the menu's mark flip before on_menu_event runs, so the handler sees the
  // new state.
  if (item.kind() == MenuItemKind::Check) {
    item.set_checked(!item.checked());
    CheckMenuItem(menu_, command_id, MF_BYCOMMAND | (item.checked() ? MF_CHECKED : MF_UNCHECKED));
  }
  if (config_.on_menu_event) config_.on_menu_event(item.id());
}

// Only the text is refreshed; an out-of-range index or a separator does nothing.
void Tray::refresh_item(std::size_t index) {
  if (index >= config_.menu.size()) return;
  const MenuItem& item = config_.menu[index];
  if (item.kind() == MenuItemKind::Separator) return;
  const std::wstring text = platform::win32::to_wide(item.text());
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = const_cast<wchar_t*>(text.c_str());
  SetMenuItemInfoW(menu_, kFirstMenuCommand + static_cast<UINT>(index), FALSE, &info);
}

}  // namespace framework::win32
