// The libobs functions Ravlo uses, as a table of pointers typed from libobs's
// own headers. The table is filled at run time from the shared library, so a
// missing or broken libobs is an error text instead of a failed program start.
// Tests fill the same table with fakes.
#pragma once

#include <obs.h>
#include <util/base.h>
#ifndef _WIN32
#include <obs-nix-platform.h>
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

#define RAVLO_OBS_FUNCTIONS(X)          \
  X(obs_get_version)                    \
  X(obs_get_version_string)             \
  X(base_set_log_handler)               \
  X(base_set_crash_handler)             \
  X(obs_startup)                        \
  X(obs_shutdown)                       \
  X(obs_add_data_path)                  \
  X(obs_add_module_path)                \
  X(obs_reset_audio2)                   \
  X(obs_reset_video)                    \
  X(obs_set_video_levels)               \
  X(obs_get_video_info)                 \
  X(obs_log_loaded_modules)             \
  X(obs_post_load_modules)              \
  X(obs_get_video)                      \
  X(obs_get_audio)                      \
  X(obs_get_total_frames)               \
  X(obs_get_lagged_frames)              \
  X(obs_enter_graphics)                 \
  X(obs_leave_graphics)                 \
  X(obs_set_output_source)              \
  X(obs_enum_source_types)              \
  X(obs_enum_input_types)               \
  X(obs_enum_filter_types)              \
  X(obs_enum_transition_types)          \
  X(obs_get_source_output_flags)        \
  X(obs_data_create)                    \
  X(obs_data_release)                   \
  X(obs_data_set_string)                \
  X(obs_data_set_int)                   \
  X(obs_data_set_bool)                  \
  X(obs_data_set_double)                \
  X(obs_data_get_int)                   \
  X(obs_data_get_string)                \
  X(obs_source_get_settings)            \
  X(obs_source_create)                  \
  X(obs_source_release)                 \
  X(obs_source_update)                  \
  X(obs_source_get_name)                \
  X(obs_source_get_signal_handler)      \
  X(obs_source_showing)                 \
  X(obs_source_get_width)               \
  X(obs_source_get_height)              \
  X(obs_source_get_output_flags)        \
  X(obs_source_set_muted)               \
  X(obs_source_muted)                   \
  X(obs_source_get_weak_source)         \
  X(obs_weak_source_expired)            \
  X(obs_weak_source_release)            \
  X(obs_queue_task)                     \
  X(signal_handler_connect)             \
  X(signal_handler_disconnect)          \
  X(calldata_get_data)                  \
  X(obs_scene_create)                   \
  X(obs_scene_get_source)               \
  X(obs_scene_release)                  \
  X(obs_scene_add)                      \
  X(obs_sceneitem_addref)               \
  X(obs_sceneitem_release)              \
  X(obs_sceneitem_remove)               \
  X(obs_sceneitem_get_source)           \
  X(obs_sceneitem_locked)               \
  X(obs_sceneitem_set_order)            \
  X(obs_enum_encoder_types)             \
  X(obs_get_encoder_codec)              \
  X(obs_get_encoder_caps)               \
  X(obs_get_encoder_properties)         \
  X(obs_properties_get)                 \
  X(obs_properties_destroy)             \
  X(obs_video_encoder_create)           \
  X(obs_audio_encoder_create)           \
  X(obs_encoder_release)                \
  X(obs_encoder_set_video)              \
  X(obs_encoder_set_audio)              \
  X(obs_output_create)                  \
  X(obs_output_release)                 \
  X(obs_output_set_video_encoder)       \
  X(obs_output_set_audio_encoder)       \
  X(obs_output_get_signal_handler)      \
  X(obs_output_start)                   \
  X(obs_output_stop)                    \
  X(obs_output_force_stop)              \
  X(obs_output_signal_stop)             \
  X(obs_output_pause)                   \
  X(obs_output_paused)                  \
  X(obs_output_active)                  \
  X(obs_output_reconnecting)            \
  X(obs_output_get_last_error)          \
  X(obs_output_get_total_frames)

// What only one platform's libobs has or needs.
#ifdef _WIN32
// Newer than the libobs headers this builds against: declared by hand.
extern "C" void obs_add_disabled_module(const char* name);

#define RAVLO_OBS_PLATFORM_FUNCTIONS(X) \
  X(obs_init_win32_crash_handler)       \
  X(obs_add_disabled_module)            \
  X(obs_load_all_modules2)              \
  X(obs_module_failure_info_free)
#else
// Modules are opened one by one: obs_load_all_modules would also load the
// Qt ones, which abort without a QApplication.
#define RAVLO_OBS_PLATFORM_FUNCTIONS(X) \
  X(obs_set_nix_platform)               \
  X(obs_set_nix_platform_display)       \
  X(obs_find_modules2)                  \
  X(obs_open_module)                    \
  X(obs_init_module)
#endif

namespace recorder::obs {

// A scene item's whole transform as libobs 30.1 and later take it
// (obs_sceneitem_set_info2): the older obs_transform_info with crop_to_bounds
// added at the end. The headers this builds against predate it.
struct TransformInfo {
  vec2 pos{};
  float rot = 0.0f;
  vec2 scale{};
  std::uint32_t alignment = 0;
  obs_bounds_type bounds_type = OBS_BOUNDS_NONE;
  std::uint32_t bounds_alignment = 0;
  vec2 bounds{};
  bool crop_to_bounds = false;
};
static_assert(offsetof(TransformInfo, bounds) == offsetof(obs_transform_info, bounds));
static_assert(offsetof(TransformInfo, crop_to_bounds) == sizeof(obs_transform_info));
// The layout libobs 32 reads on 64-bit systems, in bytes, whatever the
// installed headers say.
#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(TransformInfo) == 44);
static_assert(offsetof(TransformInfo, crop_to_bounds) == 40);
#endif

struct ObsApi {
#define RAVLO_OBS_FIELD(name) decltype(&::name) name = nullptr;
  RAVLO_OBS_FUNCTIONS(RAVLO_OBS_FIELD)
  RAVLO_OBS_PLATFORM_FUNCTIONS(RAVLO_OBS_FIELD)
#undef RAVLO_OBS_FIELD

  // The transform calls differ by version: libobs 30.1 and later have the
  // "2" call with crop to bounds (and may have dropped the older one), older
  // ones only obs_sceneitem_set_info. A table has at least one of the two.
  void (*obs_sceneitem_set_info2)(obs_sceneitem_t* item, const TransformInfo* info) = nullptr;
  decltype(&::obs_sceneitem_set_info) obs_sceneitem_set_info = nullptr;
  // libobs 30.1 and later; absent means no crop to bounds.
  bool (*obs_sceneitem_get_bounds_crop)(const obs_sceneitem_t* item) = nullptr;

  // The library handle when the table came from the shared library; closed
  // never, since libobs keeps threads and modules of its own alive until exit.
  void* library = nullptr;
};

// Opens libobs and resolves every function of the table.
common::Result<std::shared_ptr<const ObsApi>> load_obs_api(const std::string& library);

// Fills the table from `symbol` (a function's address by name, null when the
// library lacks it); `library` names the library in the error text.
using SymbolLookup = std::function<void*(const char* name)>;
common::Result<std::shared_ptr<ObsApi>> resolve_obs_api(const SymbolLookup& symbol, const std::string& library);

// Sets the item's whole transform with the call this libobs has (the older
// one has no crop to bounds). On the libobs worker.
void set_sceneitem_transform(const ObsApi& api, obs_sceneitem_t* item, const TransformInfo& info);

// The item's crop-to-bounds flag; false where libobs has none.
bool sceneitem_bounds_crop(const ObsApi& api, const obs_sceneitem_t* item);

}  // namespace recorder::obs
