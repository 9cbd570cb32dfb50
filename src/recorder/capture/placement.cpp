/*
 * Builds libobs transforms and applies them to scene items through the runtime's call. A fit sizes
 * an item within the base video size libobs reports. A park puts a tiny item far off the canvas
 * and at the bottom of the scene. Every setter rejects an empty item handle before calling.
 */
#include "recorder/capture/placement.h"

namespace recorder::capture {

// The position is at the origin and the bounds equal the base size, scaled inner and centred. A
// 1280 x 720 source on a 1920 x 1080 base grows to 1920 x 1080; a 4:3 source gets bars on both
// sides.
obs::TransformInfo fit_transform(std::uint32_t base_width, std::uint32_t base_height, bool crop_to_bounds) {
  obs::TransformInfo info{};
  info.pos.x = 0.0f;
  info.pos.y = 0.0f;
  info.rot = 0.0f;
  info.scale.x = 1.0f;
  info.scale.y = 1.0f;
  info.alignment = OBS_ALIGN_LEFT | OBS_ALIGN_TOP;
  info.bounds_type = OBS_BOUNDS_SCALE_INNER;
  info.bounds_alignment = OBS_ALIGN_CENTER;
  info.bounds.x = static_cast<float>(base_width);
  info.bounds.y = static_cast<float>(base_height);
  info.crop_to_bounds = crop_to_bounds;
  return info;
}

// The offset of 4096 past the canvas corner puts the stretched 16 x 16 item wholly outside. For
// example, a 1920 x 1080 canvas puts it at (6016, 5176).
obs::TransformInfo park_transform(std::uint32_t canvas_width, std::uint32_t canvas_height) {
  obs::TransformInfo info{};
  info.pos.x = static_cast<float>(canvas_width) + 4096.0f;
  info.pos.y = static_cast<float>(canvas_height) + 4096.0f;
  info.rot = 0.0f;
  info.scale.x = 1.0f;
  info.scale.y = 1.0f;
  info.alignment = OBS_ALIGN_LEFT | OBS_ALIGN_TOP;
  info.bounds_type = OBS_BOUNDS_STRETCH;
  info.bounds_alignment = OBS_ALIGN_LEFT | OBS_ALIGN_TOP;
  info.bounds.x = 16.0f;
  info.bounds.y = 16.0f;
  info.crop_to_bounds = false;
  return info;
}

common::Status fit_item_to_screen(const SceneItemHandle& item) {
  if (!item) return common::error(obs::null_pointer_error("no scene item"));
  const auto& runtime = item.runtime();
  // Three separate runtime calls read the lock, the video info and the crop flag. Any error ends
  // the fit before the transform is changed.
  auto locked = runtime->call([api = runtime->api_ptr(), item] { return api->obs_sceneitem_locked(item.get()); });
  if (!locked.ok()) return common::error(locked.error());
  if (locked.value()) return {};
  auto video = runtime->call([api = runtime->api_ptr()]() -> common::Result<obs_video_info> {
    obs_video_info info{};
    if (!api->obs_get_video_info(&info)) return common::error(obs::null_pointer_error("Failed to get video info"));
    return info;
  });
  if (!video.ok()) return common::error(video.error());
  // The item's own crop-to-bounds setting is read and carried into the fit.
  auto crop = runtime->call([api = runtime->api_ptr(), item] { return obs::sceneitem_bounds_crop(*api, item.get()); });
  if (!crop.ok()) return common::error(crop.error());
  return set_item_transform(item, fit_transform(video.value().base_width, video.value().base_height, crop.value()));
}

common::Status park_item(const SceneContext& context, const SceneItemHandle& item) {
  // The canvas size comes from the context, not from libobs. If the transform fails, the order is
  // not changed.
  auto placed = set_item_transform(item, park_transform(context.canvas_width, context.canvas_height));
  if (!placed.ok()) return placed;
  return set_item_order(item, OBS_ORDER_MOVE_BOTTOM);
}

common::Status set_item_transform(const SceneItemHandle& item, const obs::TransformInfo& transform) {
  if (!item) return common::error(obs::null_pointer_error("no scene item"));
  return item.runtime()->call([api = item.runtime()->api_ptr(), item, transform] {
    obs::set_sceneitem_transform(*api, item.get(), transform);
  });
}

common::Status set_item_order(const SceneItemHandle& item, obs_order_movement movement) {
  if (!item) return common::error(obs::null_pointer_error("no scene item"));
  return item.runtime()->call(
      [api = item.runtime()->api_ptr(), item, movement] { api->obs_sceneitem_set_order(item.get(), movement); });
}

// The removal is delegated to the scene handle.
common::Status remove_scene_item(const obs::SceneHandle& scene, const SceneItemHandle& item) {
  return scene.remove_item(item);
}

}  // namespace recorder::capture
