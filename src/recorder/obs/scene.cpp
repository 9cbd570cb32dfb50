/*
 * Gives the scene and each of its items a shared holder whose destructor hands the native release
 * to the worker through defer_cleanup. remove_item and an item's destructor share the item's
 * removed flag, and both act on the worker, so obs_sceneitem_remove runs at most once per item.
 */
#include "recorder/obs/scene.h"

#include <algorithm>

namespace recorder::obs {

SceneItemHandle::SceneItemHandle(RuntimePtr runtime, obs_sceneitem_t* item, SourceHandle source) {
  // A null item leaves the handle empty: get() is null, operator bool is false, and the other
  // members see no holder.
  if (item == nullptr) return;
  holder_ = std::make_shared<Holder>();
  holder_->runtime = std::move(runtime);
  holder_->item = item;
  holder_->source = std::move(source);
}

const SourceHandle& SceneItemHandle::source_handle() const {
  static const SourceHandle none;
  return holder_ ? holder_->source : none;
}

const RuntimePtr& SceneItemHandle::runtime() const {
  static const RuntimePtr none;
  return holder_ ? holder_->runtime : none;
}

void SceneItemHandle::attach(std::shared_ptr<void> extra) {
  if (holder_) holder_->extras.push_back(std::move(extra));
}

// Extras such as signal connections go first, so their cleanups are handed over before the item's.
// The job captures the removed flag and reads it only when it runs, after any earlier removal on
// the worker.
SceneItemHandle::Holder::~Holder() {
  extras.clear();
  auto api = runtime->api_ptr();
  obs_sceneitem_t* native = item;
  auto removed_flag = removed;
  runtime->defer_cleanup([api, native, removed_flag] {
    if (!removed_flag->load()) api->obs_sceneitem_remove(native);
    api->obs_sceneitem_release(native);
  });
}

SceneHandle::SceneHandle(RuntimePtr runtime, obs_scene_t* scene) {
  if (scene == nullptr) return;
  holder_ = std::make_shared<Holder>();
  holder_->runtime = std::move(runtime);
  holder_->scene = scene;
}

const RuntimePtr& SceneHandle::runtime() const {
  static const RuntimePtr none;
  return holder_ ? holder_->runtime : none;
}

void SceneHandle::keep(const SceneItemHandle& item) const {
  if (!holder_ || !item) return;
  std::lock_guard lock(holder_->mutex);
  holder_->items.push_back(item);
}

common::Status SceneHandle::remove_item(const SceneItemHandle& item) const {
  if (!holder_ || !item) return common::error(null_pointer_error("no scene or no item"));
  // The removal runs on the scene's worker, so the item must belong to the same runtime.
  if (holder_->runtime != item.runtime()) return common::error(runtime_mismatch_error());
  // The job holds no handle: the last handle must never die on the worker.
  auto flag = item.holder_->removed;
  obs_sceneitem_t* native = item.holder_->item;
  auto api = holder_->runtime->api_ptr();
  // The exchange makes a repeat a no-op: the first call swaps false for true and removes, a second
  // sees true and skips. On failure the scene keeps its copy.
  auto removed = holder_->runtime->call([api, flag, native] {
    if (!flag->exchange(true)) api->obs_sceneitem_remove(native);
  });
  if (!removed.ok()) return removed;
  // dropped keeps the scene's copy alive past the lock, so a last copy's destructor runs only
  // after the mutex is released.
  SceneItemHandle dropped;
  {
    std::lock_guard lock(holder_->mutex);
    auto it = std::find(holder_->items.begin(), holder_->items.end(), item);
    if (it != holder_->items.end()) {
      dropped = std::move(*it);
      holder_->items.erase(it);
    }
  }
  return {};
}

std::vector<SceneItemHandle> SceneHandle::items() const {
  if (!holder_) return {};
  std::lock_guard lock(holder_->mutex);
  return holder_->items;
}

SceneHandle::Holder::~Holder() {
  // Items first: they leave the scene before the scene is released.
  std::vector<SceneItemHandle> held;
  {
    std::lock_guard lock(mutex);
    held.swap(items);
  }
  // Each item holder is destroyed here only where this was its last copy; others are released when
  // their own last copy goes.
  held.clear();
  auto api = runtime->api_ptr();
  obs_scene_t* native = scene;
  runtime->defer_cleanup([api, native] { api->obs_scene_release(native); });
}

}  // namespace recorder::obs
