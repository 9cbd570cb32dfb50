// Placing capture items in the scene: fitted to the canvas when live, parked
// off the canvas when pre-warmed, moved in the order, taken out.
#pragma once

#include "common/result.h"
#include "recorder/capture/types.h"

namespace recorder::capture {

// The transforms: a fit keeps the item's crop to bounds, a park clears it.
obs::TransformInfo fit_transform(std::uint32_t base_width, std::uint32_t base_height, bool crop_to_bounds);
obs::TransformInfo park_transform(std::uint32_t canvas_width, std::uint32_t canvas_height);

// Fills the canvas keeping the source's aspect, with the base size libobs
// reports now. A locked item is left alone and the fit succeeds.
common::Status fit_item_to_screen(const SceneItemHandle& item);
// 16 x 16 at (canvas + 4096) and at the bottom of the scene.
common::Status park_item(const SceneContext& context, const SceneItemHandle& item);
common::Status set_item_transform(const SceneItemHandle& item, const obs::TransformInfo& transform);
common::Status set_item_order(const SceneItemHandle& item, obs_order_movement movement);
// Takes the item out of the scene (once; a second removal does nothing).
common::Status remove_scene_item(const obs::SceneHandle& scene, const SceneItemHandle& item);

}  // namespace recorder::capture
