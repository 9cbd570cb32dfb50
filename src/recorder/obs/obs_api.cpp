#include "recorder/obs/obs_api.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace recorder::obs {

common::Result<std::shared_ptr<const ObsApi>> load_obs_api(const std::string& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return common::error(fmt::format("libobs could not be loaded ({}): {}", library, why ? why : "unknown error"));
  }
  auto api = std::make_shared<ObsApi>();
  api->library = handle;
#define RAVLO_OBS_RESOLVE(name)                                                              \
  api->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                   \
  if (api->name == nullptr) {                                                                \
    return common::error(fmt::format("libobs ({}) lacks the function {}", library, #name)); \
  }
  RAVLO_OBS_FUNCTIONS(RAVLO_OBS_RESOLVE)
#undef RAVLO_OBS_RESOLVE
  return std::shared_ptr<const ObsApi>(std::move(api));
}

}  // namespace recorder::obs
