// One running instance per user session: a named mutex ("<identifier>-sim")
// whose prior existence marks a running instance, and a hidden message window
// (class "<identifier>-sic", title "<identifier>-siw") of the first instance
// that takes a later launch's arguments and working folder by WM_COPYDATA,
// only from a process of the same user.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

#include "common/result.h"
#include "framework/core/launch.h"
#include "framework/run.h"

namespace framework::win32 {

class SingleInstance {
 public:
  using Role = InstanceRole;

  // As the first instance the object holds the mutex and its window; the
  // window's thread (the caller's, which must pump messages) gets every
  // hand-over in `on_hand_over`. A later launch hands `mine` over, waiting at
  // most `wait` for the running instance, which may still be starting.
  static common::Result<std::unique_ptr<SingleInstance>> claim(const std::string& identifier, const HandOver& mine,
                                                              std::function<void(HandOver)> on_hand_over,
                                                              std::chrono::milliseconds wait);
  ~SingleInstance();

  Role role() const { return role_; }
  // Why this first instance cannot take hand-overs (empty when it can).
  const std::string& problem() const { return problem_; }
  // Why this later launch could not hand over, and how long it waited
  // (HandOverFailed only).
  const std::string& failure() const { return failure_; }
  // The first instance's message window.
  HWND window() const { return window_; }
  // Handles one WM_COPYDATA; true when the hand-over was taken.
  bool receive(HWND sender, const COPYDATASTRUCT& data);

 private:
  SingleInstance() = default;

  Role role_ = Role::HandedOver;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::string problem_;
  std::string failure_;
  std::function<void(HandOver)> on_hand_over_;
};

// The tag of a hand-over's WM_COPYDATA.
inline constexpr ULONG_PTR kHandOverTag = 0x52564c31;  // "RVL1"

// The hand-over as sent: UTF-8 JSON {"args": [...], "cwd": "..."}.
std::string hand_over_message(const HandOver& hand_over);
// None when the text is not a hand-over.
std::optional<HandOver> parse_hand_over(std::string_view text);

// True when the process that owns `window` runs as this process's user.
bool same_user(HWND window);

}  // namespace framework::win32
