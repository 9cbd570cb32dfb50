// Sound sources made anew once the sound server came back. A sound source
// that lost its server stays silent after the server returns, and libobs's
// PulseAudio sources share one connection that is made again only once none
// of them is left: every one goes before any new one is made.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "recorder/capture/types.h"

namespace recorder::capture {

enum class SoundKind { GameAudio, Microphone };

struct SoundItem {
  SoundKind kind = SoundKind::GameAudio;
  SceneItemHandle item;
};

// How long the old sources may take to be destroyed (libobs's audio thread
// may hold one for a moment).
inline constexpr std::chrono::milliseconds kSoundSourceGoneBound{5000};

// Takes the items (their last handles) out of the scene, waits until libobs
// has destroyed their sources, and makes each anew: the same type, its one
// setting and its mute, under a new name from the counter. One result per
// item, in order: the new item, or the error that left it without one.
std::vector<common::Result<SceneItemHandle>> renew_sound_sources(SceneContext& context, std::vector<SoundItem> items);

}  // namespace recorder::capture
