/*
 * Builds the table of libobs functions. load_obs_api opens the shared library and gives
 * resolve_obs_api a lookup by name; resolve_obs_api fills each required pointer and stops at the
 * first missing one, naming it in the error. The two transform setters and the bounds-crop getter
 * are looked up without failing one by one; set_sceneitem_transform and sceneitem_bounds_crop
 * choose at call time by which of them were found.
 */
#include "recorder/obs/obs_api.h"

#include <fmt/format.h>

#include "platform/platform.h"

namespace recorder::obs {

common::Result<std::shared_ptr<const ObsApi>> load_obs_api(const std::string& library) {
  auto handle = platform::open_library(common::path_from_utf8(library));
  if (!handle.ok()) return common::error(fmt::format("libobs could not be loaded ({}): {}", library, handle.error()));
  void* native = handle.value();
  auto api = resolve_obs_api([native](const char* name) { return platform::library_symbol(native, name); }, library);
  if (!api.ok()) return common::error(api.error());
  // The handle is stored only after resolution succeeded, since resolve_obs_api works from a bare
  // lookup and knows no handle.
  api.value()->library = native;
  return std::shared_ptr<const ObsApi>(std::move(api).value());
}

common::Result<std::shared_ptr<ObsApi>> resolve_obs_api(const SymbolLookup& symbol, const std::string& library) {
  auto api = std::make_shared<ObsApi>();
// Each pointer is cast to the exact type of libobs's own declaration; the function returns at the
// first name the lookup cannot find.
#define RAVLO_OBS_RESOLVE(name)                                                              \
  api->name = reinterpret_cast<decltype(&::name)>(symbol(#name));                            \
  if (api->name == nullptr) {                                                                \
    return common::error(fmt::format("libobs ({}) lacks the function {}", library, #name)); \
  }
  RAVLO_OBS_FUNCTIONS(RAVLO_OBS_RESOLVE)
  RAVLO_OBS_PLATFORM_FUNCTIONS(RAVLO_OBS_RESOLVE)
#undef RAVLO_OBS_RESOLVE
  api->obs_sceneitem_set_info2 =
      reinterpret_cast<decltype(api->obs_sceneitem_set_info2)>(symbol("obs_sceneitem_set_info2"));
  api->obs_sceneitem_set_info = reinterpret_cast<decltype(api->obs_sceneitem_set_info)>(symbol("obs_sceneitem_set_info"));
  api->obs_sceneitem_get_bounds_crop =
      reinterpret_cast<decltype(api->obs_sceneitem_get_bounds_crop)>(symbol("obs_sceneitem_get_bounds_crop"));
  // Loading fails only when both transform calls are missing; a missing bounds-crop getter is
  // allowed.
  if (api->obs_sceneitem_set_info2 == nullptr && api->obs_sceneitem_set_info == nullptr) {
    return common::error(fmt::format("libobs ({}) lacks the function obs_sceneitem_set_info2", library));
  }
  return api;
}

void set_sceneitem_transform(const ObsApi& api, obs_sceneitem_t* item, const TransformInfo& info) {
  if (api.obs_sceneitem_set_info2 != nullptr) {
    api.obs_sceneitem_set_info2(item, &info);
    return;
  }
  // For the older call every field is copied except crop_to_bounds, which obs_transform_info
  // cannot hold; the value-initialised struct zeroes anything not copied.
  obs_transform_info older{};
  older.pos = info.pos;
  older.rot = info.rot;
  older.scale = info.scale;
  older.alignment = info.alignment;
  older.bounds_type = info.bounds_type;
  older.bounds_alignment = info.bounds_alignment;
  older.bounds = info.bounds;
  api.obs_sceneitem_set_info(item, &older);
}

bool sceneitem_bounds_crop(const ObsApi& api, const obs_sceneitem_t* item) {
  // The && stops before the call, so a missing getter is never called and reads as false.
  return api.obs_sceneitem_get_bounds_crop != nullptr && api.obs_sceneitem_get_bounds_crop(item);
}

}  // namespace recorder::obs
