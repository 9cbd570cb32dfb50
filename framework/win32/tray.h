// The notification-area icon: Shell_NotifyIconW with a callback message to
// the host window, its menu, its tooltip and its balloons (this build's
// notifications). UI thread only.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "common/result.h"
#include "framework/tray.h"

namespace framework::win32 {

// The callback message the shell sends the host window for the icon: the
// mouse message in lParam (the classic form, version 0).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 2;
// Menu commands are 1 + the item's position in TrayConfig::menu.
inline constexpr UINT kFirstMenuCommand = 1;

class Tray {
 public:
  static common::Result<std::unique_ptr<Tray>> create(HWND host, TrayConfig config);
  ~Tray();

  const std::string& id() const { return config_.id; }
  HMENU menu() const { return menu_; }
  // The tooltip as last handed to the shell.
  const std::wstring& tooltip() const { return tooltip_; }
  // Balloons the shell has taken.
  int balloons_shown() const { return balloons_shown_; }

  common::Status set_image(const RgbaImage& image);
  common::Status set_tooltip(const std::string& text);
  // A balloon with the system's information icon.
  common::Status show_balloon(const std::string& title, const std::string& body);
  // Puts the icon in the notification area (again, after the shell restarted);
  // false when the shell did not take it.
  bool add_to_shell();
  // Removes the icon from the notification area.
  void remove();

  // Messages for the host window.
  void callback(LPARAM lparam, DWORD time_ms);
  void command(UINT command_id);
  // A menu item's text changed (any thread posts it here).
  void refresh_item(std::size_t index);

 private:
  Tray() = default;
  NOTIFYICONDATAW base_data() const;
  common::Status build_menu();
  void open_menu();
  void icon_event(TrayIconEvent::Kind kind, TrayIconEvent::Button button);

  HWND host_ = nullptr;
  TrayConfig config_;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  bool added_ = false;
  int balloons_shown_ = 0;
  DoubleClickDetector clicks_;
};

}  // namespace framework::win32
