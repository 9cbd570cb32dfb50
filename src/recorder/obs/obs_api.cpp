#include "recorder/obs/obs_api.h"

#include <fmt/format.h>

#include "platform/platform.h"

namespace recorder::obs {

common::Result<std::shared_ptr<const ObsApi>> load_obs_api(const std::string& library) {
  auto handle = platform::open_library(common::path_from_utf8(library));
  if (!handle.ok()) return common::error(fmt::format("libobs could not be loaded ({}): {}", library, handle.error()));
  auto api = std::make_shared<ObsApi>();
  api->library = handle.value();
#define RAVLO_OBS_RESOLVE(name)                                                              \
  api->name = reinterpret_cast<decltype(&::name)>(platform::library_symbol(api->library, #name)); \
  if (api->name == nullptr) {                                                                \
    return common::error(fmt::format("libobs ({}) lacks the function {}", library, #name)); \
  }
  RAVLO_OBS_FUNCTIONS(RAVLO_OBS_RESOLVE)
  RAVLO_OBS_PLATFORM_FUNCTIONS(RAVLO_OBS_RESOLVE)
#undef RAVLO_OBS_RESOLVE
  return std::shared_ptr<const ObsApi>(std::move(api));
}

}  // namespace recorder::obs
