// The tray icon and its menu.
//
// A menu is built from items before the tray icon exists; `MenuItem` is a
// shared handle, so the program can keep one (the status line, the mute check
// item) and change its text or read its check mark later from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "framework/image.h"

namespace framework {

enum class MenuItemKind { Text, Check, Separator };

class MenuItem {
 public:
  static MenuItem text(std::string id, std::string text, bool enabled = true);
  static MenuItem check(std::string id, std::string text, bool checked = false, bool enabled = true);
  static MenuItem separator();

  const std::string& id() const;
  MenuItemKind kind() const;
  bool enabled() const;
  std::string text() const;
  bool checked() const;

  // Any thread; the backend carries the change to the shown menu on the UI thread.
  void set_text(std::string text);
  // The backend calls this when the user toggles a check item.
  void set_checked(bool checked);

  // The backend's hook, called (on the calling thread) after every change.
  void on_change(std::function<void()> listener);

 private:
  struct Data;
  explicit MenuItem(std::shared_ptr<Data> data) : data_(std::move(data)) {}
  std::shared_ptr<Data> data_;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
};

struct TrayConfig {
  std::string id;
  RgbaImage image;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  // Clicks on the icon, on the UI thread. Two activations of one kind within
  // the desktop's double-click time come as Click, Click, DoubleClick.
  std::function<void(const TrayIconEvent&)> on_icon_event;
  // Called on the UI thread with the id of the clicked item.
  std::function<void(const std::string& item_id)> on_menu_event;
};

// Pairs activations into double clicks. `kind` tells activations apart (a
// button, or the tray host's activate and secondary activate); times are in
// milliseconds from any clock and may wrap.
class DoubleClickDetector {
 public:
  // True when this activation completes a double click; the pair is then
  // used up, so a third quick activation starts a new one.
  bool activate(int kind, std::uint32_t time_ms, std::uint32_t double_click_ms);

 private:
  bool pending_ = false;
  int last_kind_ = 0;
  std::uint32_t last_ms_ = 0;
};

}  // namespace framework
