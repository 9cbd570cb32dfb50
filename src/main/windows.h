// The two windows, "settings" and "save": opening, raising and the delayed
// reveal. Windows are built hidden; the page shows its window once it has
// drawn, and a reveal 1.5 s later shows it if the page did not.
//
// Save-window generations: `popup_generation` grows on every opening of
// "save" (show_window), first thing in the save window's close handler, when
// refresh_save_popup hides the window, and once when the recording thread
// hides it to record the desktop. A reveal shows the save window only while
// the counter still holds its opening's value and there is work to show.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.h"

namespace ravlo {

inline constexpr auto kRevealDelay = std::chrono::milliseconds(1500);

// One opening of a window, carried to the UI thread and back from a reveal.
struct WindowTask {
  std::optional<std::uint64_t> generation;  // "save" only
  framework::App* app = nullptr;
  std::string label;
};

// Where reveal threads wait. The program's timer sleeps on a thread of its
// own; tests register a fake (app.manage<RevealTimer>) and step it.
class RevealTimer {
 public:
  virtual ~RevealTimer() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// The window's attributes: title, sizes, flags, page.
framework::WindowConfig window_config(const std::string& label);

// Opens or raises "settings" or "save"; any thread.
void show_window(framework::App& app, const std::string& label);

// UI thread: the work of show_window.
void open_window(const WindowTask& task);
// UI thread: the reveal's check after its wait.
void reveal_fallback(const WindowTask& task);
void spawn_reveal_thread(framework::App& app, const std::string& label, std::optional<std::uint64_t> generation);

}  // namespace ravlo
