#include "recorder/capture/sound_renewal.h"

#include <atomic>
#include <thread>
#include <utility>

#include "recorder/capture/probe.h"
#include "recorder/capture/sources.h"

namespace recorder::capture {
namespace {

// What a new source needs of the old one, read before it goes.
struct Kept {
  std::string value;  // its one setting
  bool muted = false;
  obs_weak_source_t* weak = nullptr;
};

const std::string& setting_key(const SceneContext& context, SoundKind kind) {
  return kind == SoundKind::GameAudio ? context.types.game_audio_key : context.types.microphone_key;
}

common::Result<Kept> keep(const SceneContext& context, const SoundItem& sound) {
  if (!sound.item) return common::error(obs::null_pointer_error("no sound item"));
  const auto& runtime = context.runtime;
  return runtime->call([runtime, source = sound.item.source_handle(), key = setting_key(context, sound.kind)] {
    const obs::ObsApi& api = runtime->api();
    Kept kept;
    if (obs_data_t* settings = api.obs_source_get_settings(source.get())) {
      const char* value = api.obs_data_get_string(settings, key.c_str());
      kept.value = value ? value : "";
      api.obs_data_release(settings);
    }
    kept.muted = api.obs_source_muted(source.get());
    kept.weak = api.obs_source_get_weak_source(source.get());
    return kept;
  });
}

// A task on libobs's destruction thread: once it ran, every destruction
// queued before it is done. Shared by the task and the waiter, so either may
// give it up first.
struct DestroyMarker {
  std::atomic<bool> ran{false};
  std::atomic<int> holders{2};
  void drop() {
    if (holders.fetch_sub(1) == 1) delete this;
  }
  static void run(void* param) {
    auto* marker = static_cast<DestroyMarker*>(param);
    marker->ran = true;
    marker->drop();
  }
};

// Polls `done` on the worker until it holds or `deadline` has passed.
template <class Done>
bool poll_until(const SceneContext& context, std::chrono::steady_clock::time_point deadline, Done done) {
  while (true) {
    auto held = context.runtime->call(done);
    if (!held.ok()) return false;
    if (held.value()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Every source of `weak` destroyed, or the bound passed. No reference left
// only queues a source's destruction on libobs's destruction thread; a marker
// queued after it tells when that is done.
bool wait_until_gone(const SceneContext& context, const std::vector<obs_weak_source_t*>& weak) {
  const auto deadline = std::chrono::steady_clock::now() + kSoundSourceGoneBound;
  auto api = context.runtime->api_ptr();
  const bool released = poll_until(context, deadline, [api, weak] {
    for (obs_weak_source_t* one : weak) {
      if (one != nullptr && !api->obs_weak_source_expired(one)) return false;
    }
    return true;
  });
  if (!released) return false;
  auto* marker = new DestroyMarker();
  auto queued = context.runtime->call([api, marker] { api->obs_queue_task(OBS_TASK_DESTROY, &DestroyMarker::run, marker, false); });
  if (!queued.ok()) {
    // The call may have run after all: the task's hold is left to it (a few
    // bytes lost when libobs is stuck).
    marker->drop();
    return false;
  }
  const bool destroyed = poll_until(context, deadline, [marker] { return marker->ran.load(); });
  marker->drop();
  return destroyed;
}

common::Result<SceneItemHandle> make_again(SceneContext& context, SoundKind kind, const Kept& kept) {
  auto item = kind == SoundKind::GameAudio
                  ? add_input_source(context, context.types.game_audio, obs::next_source_name(context, "game-audio"),
                                     {context.types.game_audio_key, kept.value})
                  : add_microphone(context, kept.value);
  if (item.ok() && kept.muted) (void)set_source_muted(item.value(), true);
  return item;
}

}  // namespace

std::vector<common::Result<SceneItemHandle>> renew_sound_sources(SceneContext& context, std::vector<SoundItem> items) {
  std::vector<common::Result<Kept>> kept;
  for (const SoundItem& sound : items) kept.push_back(keep(context, sound));
  for (SoundItem& sound : items) {
    if (sound.item) (void)context.scene.remove_item(sound.item);
    sound.item = SceneItemHandle();
  }
  std::vector<obs_weak_source_t*> weak;
  for (const auto& one : kept) {
    if (one.ok()) weak.push_back(one.value().weak);
  }
  const bool gone = wait_until_gone(context, weak);
  (void)context.runtime->call([api = context.runtime->api_ptr(), weak] {
    for (obs_weak_source_t* one : weak) {
      if (one != nullptr) api->obs_weak_source_release(one);
    }
  });

  std::vector<common::Result<SceneItemHandle>> renewed;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!kept[i].ok()) {
      renewed.push_back(common::error(kept[i].error()));
    } else if (!gone) {
      // A new source now would share the dead connection of the old ones.
      renewed.push_back(common::error("旧的录音源未能释放"));
    } else {
      renewed.push_back(make_again(context, items[i].kind, kept[i].value()));
    }
  }
  return renewed;
}

}  // namespace recorder::capture
