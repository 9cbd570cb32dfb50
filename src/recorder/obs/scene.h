// Handles of the recording scene and of its items. The scene keeps its own
// handle of every item it holds; an item leaves the scene only through
// remove_item. libobs 29 crashes when one item is removed twice, so each item
// remembers whether it has been removed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/result.h"
#include "recorder/obs/runtime.h"

namespace recorder::obs {

class SceneItemHandle {
 public:
  SceneItemHandle() = default;
  // Takes over one reference of `item` (from obs_sceneitem_addref) and the
  // item's source handle.
  SceneItemHandle(RuntimePtr runtime, obs_sceneitem_t* item, SourceHandle source);

  obs_sceneitem_t* get() const { return holder_ ? holder_->item : nullptr; }
  obs_source_t* source() const { return holder_ ? holder_->source.get() : nullptr; }
  const SourceHandle& source_handle() const;
  const RuntimePtr& runtime() const;
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const SceneItemHandle& other) const { return holder_ == other.holder_; }
  bool removed() const { return holder_ && holder_->removed->load(); }

  // Keeps extra libobs objects (signal connections and the like) alive as
  // long as the item; they go before the item and its source are released.
  void attach(std::shared_ptr<void> extra);

 private:
  friend class SceneHandle;
  struct Holder {
    ~Holder();
    RuntimePtr runtime;
    obs_sceneitem_t* item = nullptr;
    SourceHandle source;
    std::vector<std::shared_ptr<void>> extras;
    std::shared_ptr<std::atomic<bool>> removed = std::make_shared<std::atomic<bool>>(false);
  };
  std::shared_ptr<Holder> holder_;
};

class SceneHandle {
 public:
  SceneHandle() = default;
  // Takes over the reference from obs_scene_create.
  SceneHandle(RuntimePtr runtime, obs_scene_t* scene);

  obs_scene_t* get() const { return holder_ ? holder_->scene : nullptr; }
  const RuntimePtr& runtime() const;
  explicit operator bool() const { return get() != nullptr; }

  // The scene records an item added to it.
  void keep(const SceneItemHandle& item) const;
  // obs_sceneitem_remove on the worker (once per item), then the scene drops
  // its own handle of the item.
  common::Status remove_item(const SceneItemHandle& item) const;
  // Items the scene holds, oldest first.
  std::vector<SceneItemHandle> items() const;

 private:
  struct Holder {
    ~Holder();
    RuntimePtr runtime;
    obs_scene_t* scene = nullptr;
    mutable std::mutex mutex;
    std::vector<SceneItemHandle> items;
  };
  std::shared_ptr<Holder> holder_;
};

}  // namespace recorder::obs
