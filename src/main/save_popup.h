// The save window between the UI side and the recording thread: whether it
// has work, its close handler, and the hide, focus and refresh tasks.
#pragma once

#include <chrono>

#include "common/channel.h"
#include "common/result.h"
#include "framework/app.h"

namespace ravlo {

// True when a save choice waits; otherwise false while the desktop is
// recorded; otherwise true when at least one pending file still exists.
bool has_pending_work(framework::App& app);

// The save window's listener: a close request takes the waiting choice,
// whatever its ids, and tells the recording thread `Closed`. Never refuses.
void on_save_window_event(framework::App& app, framework::WindowEvent& event);

// How long the UI thread waits for a hidden save window to leave the screen.
inline constexpr std::chrono::milliseconds kHideConfirmLimit{500};

// For the recording thread: hides the save window on the UI thread and
// answers on `reply` whether it is gone from the screen (waiting for that at
// most kHideConfirmLimit). Fails only when the event loop is gone.
common::Status request_hide_save_popup(framework::App& app, common::Sender<bool> reply);
// UI thread parts.
void hide_save_popup(framework::App& app, const common::Sender<bool>& reply);
void focus_save_popup(framework::App& app);
void refresh_save_popup(framework::App& app, bool pending_files_left);

}  // namespace ravlo
