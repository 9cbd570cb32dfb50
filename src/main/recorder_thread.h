// The body of the recording thread.
#pragma once

#include <atomic>
#include <memory>

#include "framework/app.h"
#include "recorder/engine/messages.h"

namespace ravlo {

// Saves what an earlier run left behind, starts libobs and runs the recording
// loop until the command queue closes. When libobs cannot start the user is
// told and the thread ends; the rest of the program goes on without recording.
// The loop reads the microphone mute from `mic_muted`, the flag the tray sets.
void run_recorder_thread(framework::App& app, recorder::RecorderReceiver rx,
                         std::shared_ptr<std::atomic<bool>> mic_muted);

}  // namespace ravlo
