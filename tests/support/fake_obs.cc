/*
 * Stands in for libobs in tests. The constructor fills an ObsApi table of plain function pointers
 * with captureless lambdas that reach the one current FakeObs through g_fake, so only one fake can
 * serve calls at a time. Handles passed to the code under test are the fake's own Data, Source,
 * Item, Encoder and Output objects, cast to the opaque types and owned by the fake's vectors. Most
 * calls go through enter, which records them and applies injected hooks, throws and failures.
 * symbol answers lookups by name, present sets which transform functions a generation offers, and
 * output flags let tests reproduce stalled stops.
 */
#include "support/fake_obs.h"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fake_obs {
namespace {

// Set by the constructor and cleared by the destructor; every lambda below reaches the fake only
// through it.
FakeObs* g_fake = nullptr;

FakeObs& F() { return *g_fake; }

// Records the call; true when a failure was injected for it.
bool enter(const char* name) {
  // Order matters here. The call is recorded and its hook runs before any throw, and the count
  // grows only when nothing was thrown. With fail_nth["obs_output_start"] = 2, the first start
  // passes, the second fails, and the third passes again unless the name is also in fail.
  F().record(name);
  auto hook = F().hooks.find(name);
  if (hook != F().hooks.end()) hook->second();
  if (F().throw_in == name) throw std::runtime_error(std::string("fake failure in ") + name);
  const int n = ++F().call_counts[name];
  auto nth = F().fail_nth.find(name);
  if (nth != F().fail_nth.end() && nth->second == n) return true;
  return F().fail.count(name) > 0;
}

// Handles are the fake objects themselves, reinterpreted in both directions.
template <class T, class N>
T* as(N* native) {
  return reinterpret_cast<T*>(native);
}
template <class N, class T>
N* native(T* fake) {
  return reinterpret_cast<N*>(fake);
}

// A null C string reads as empty.
std::string text(const char* s) { return s ? s : ""; }

// `order` keeps first-insertion order: setting a name again changes its value without moving it.
void set_value(obs_data_t* data, const char* name, Value v) {
  auto* d = as<Data>(data);
  if (!d->values.count(name)) d->order.push_back(name);
  d->values[name] = std::move(v);
}

signal_handler_t* handler_of(Signals* signals) { return reinterpret_cast<signal_handler_t*>(signals); }

struct FakeProperties {
  std::set<std::string> names;
};

// Shared by every emitted signal; calldata_get_data never looks at which calldata it is given.
calldata_t g_empty_calldata{};

}  // namespace

// Callbacks are copied out first, so one that connects or disconnects during the emit doesn't
// break the walk. Each gets the same empty calldata.
void Signals::emit(const std::string& name) {
  auto range = slots.equal_range(name);
  std::vector<std::pair<signal_callback_t, void*>> targets;
  for (auto it = range.first; it != range.second; ++it) targets.push_back(it->second);
  for (auto& [callback, data] : targets) callback(data, &g_empty_calldata);
}

FakeObs* FakeObs::current() { return g_fake; }

// Locked because calls can come from other threads; each record keeps the calling thread's id.
void FakeObs::record(const char* name) {
  std::lock_guard lock(mutex);
  calls_.push_back({name, std::this_thread::get_id()});
}

// Returns a copy taken under the lock; call_names and called read that copy.
std::vector<FakeObs::Call> FakeObs::calls() const {
  std::lock_guard lock(mutex);
  return calls_;
}

std::vector<std::string> FakeObs::call_names() const {
  std::vector<std::string> names;
  for (auto& call : calls()) names.push_back(call.name);
  return names;
}

bool FakeObs::called(const std::string& name) const {
  for (auto& call : calls())
    if (call.name == name) return true;
  return false;
}

void FakeObs::clear_calls() {
  std::lock_guard lock(mutex);
  calls_.clear();
}

Source* FakeObs::source_named(const std::string& name) {
  for (auto& s : sources)
    if (s->name == name) return s.get();
  return nullptr;
}

Item* FakeObs::item_of(const std::string& source_name) {
  for (auto* item : scene_items)
    if (item->source->name == source_name) return item;
  return nullptr;
}

std::vector<std::string> FakeObs::scene_names() const {
  std::vector<std::string> names;
  for (auto* item : scene_items) names.push_back(item->source->name);
  return names;
}

// Counts over items, which keeps every scene item ever added, removed ones included.
int FakeObs::removals_total() const {
  int total = 0;
  for (auto& item : items) total += item->removals;
  return total;
}

// A source counts as live while its refs stay above zero.
int FakeObs::live_sources() const {
  int live = 0;
  for (auto& s : sources)
    if (s->refs > 0) ++live;
  return live;
}

FakeObs::~FakeObs() { g_fake = nullptr; }

FakeObs::FakeObs() {
  g_fake = this;
  auto api = std::make_shared<recorder::obs::ObsApi>();
  // The version calls only record, so no failure can be injected into them.
  api->obs_get_version = [] {
    F().record("obs_get_version");
    return F().version;
  };
  api->obs_get_version_string = [] {
    F().record("obs_get_version_string");
    return "29.0.2-fake";
  };
  api->base_set_log_handler = [](log_handler_t, void*) { enter("base_set_log_handler"); };
  api->base_set_crash_handler = [](void (*handler)(const char*, va_list, void*), void* param) {
    F().crash_handler = handler;
    F().crash_param = param;
    enter("base_set_crash_handler");
  };
  // Locale and path are kept before the failure check, so a failed startup still shows what it was
  // given.
  api->obs_startup = [](const char* locale, const char* module_config_path, profiler_name_store_t*) {
    F().startup_locale = locale ? locale : "";
    F().startup_module_config_path = module_config_path ? module_config_path : "";
    if (enter("obs_startup")) return false;
    F().started = true;
    return true;
  };
  api->obs_shutdown = [] {
    enter("obs_shutdown");
    F().shut_down = true;
  };
  api->obs_add_data_path = [](const char* path) {
    F().data_paths.emplace_back(path ? path : "");
    enter("obs_add_data_path");
  };
  api->obs_add_module_path = [](const char* bin, const char* data) {
    F().module_paths.emplace_back(bin ? bin : "", data ? data : "");
    enter("obs_add_module_path");
  };
  // Returns the inverse of enter: true unless a failure was injected.
  api->obs_reset_audio2 = [](const obs_audio_info2* oai) {
    F().audio_resets.push_back(*oai);
    return !enter("obs_reset_audio2");
  };
  // An injected failure gives OBS_VIDEO_FAIL, and a non-zero video_reset_status is returned as it
  // is. Only a success stores the base size that obs_get_video_info reports.
  api->obs_reset_video = [](obs_video_info* ovi) {
    F().video_resets.push_back({*ovi, ovi->graphics_module ? ovi->graphics_module : ""});
    if (enter("obs_reset_video")) return OBS_VIDEO_FAIL;
    if (F().video_reset_status != 0) return F().video_reset_status;
    F().base_width = ovi->base_width;
    F().base_height = ovi->base_height;
    return OBS_VIDEO_SUCCESS;
  };
  api->obs_set_video_levels = [](float sdr_white_nits, float hdr_nominal_peak_nits) {
    F().video_levels.push_back({sdr_white_nits, hdr_nominal_peak_nits});
    enter("obs_set_video_levels");
  };
  // Reports the stored base size as both base and output size, at 60/1 fps.
  api->obs_get_video_info = [](obs_video_info* ovi) {
    if (enter("obs_get_video_info")) return false;
    *ovi = obs_video_info{};
    ovi->base_width = F().base_width;
    ovi->base_height = F().base_height;
    ovi->output_width = F().base_width;
    ovi->output_height = F().base_height;
    ovi->fps_num = 60;
    ovi->fps_den = 1;
    return true;
  };
#ifdef _WIN32
  api->obs_init_win32_crash_handler = [] { enter("obs_init_win32_crash_handler"); };
  api->obs_add_disabled_module = [](const char* name) {
    F().disabled_modules.emplace_back(name ? name : "");
    enter("obs_add_disabled_module");
  };
  // Always reports exactly one failed module, whose name lives in static storage so it outlives
  // the call.
  api->obs_load_all_modules2 = [](obs_module_failure_info* failures) {
    enter("obs_load_all_modules2");
    static char failed[] = "win-capture";
    static char* names[] = {failed};
    failures->failed_modules = names;
    failures->count = 1;
  };
  api->obs_module_failure_info_free = [](obs_module_failure_info* failures) {
    enter("obs_module_failure_info_free");
    failures->failed_modules = nullptr;
    failures->count = 0;
  };
#else
  api->obs_set_nix_platform = [](obs_nix_platform_type) { enter("obs_set_nix_platform"); };
  api->obs_set_nix_platform_display = [](void*) { enter("obs_set_nix_platform_display"); };
  // Offers five modules, all with the same fake binary and data paths.
  api->obs_find_modules2 = [](obs_find_module_callback2_t callback, void* param) {
    enter("obs_find_modules2");
    for (const char* name : {"linux-capture", "frontend-tools", "obs-ffmpeg", "obs-websocket", "rtmp-services"}) {
      obs_module_info2 info{"/fake/bin.so", "/fake/data", name};
      callback(param, &info);
    }
  };
  api->obs_open_module = [](obs_module_t** module, const char* path, const char*) {
    enter("obs_open_module");
    // Also records the path, so each opened module shows as "open:" plus its path.
    F().record((std::string("open:") + path).c_str());
    static int token = 0;
    *module = reinterpret_cast<obs_module_t*>(&token);
    return MODULE_SUCCESS;
  };
  api->obs_init_module = [](obs_module_t*) { return !enter("obs_init_module"); };
#endif
  api->obs_log_loaded_modules = [] { enter("obs_log_loaded_modules"); };
  api->obs_post_load_modules = [] { enter("obs_post_load_modules"); };
  // Video and audio are distinct static tokens, the same on every call.
  api->obs_get_video = [] {
    enter("obs_get_video");
    static int token = 0;
    return reinterpret_cast<video_t*>(&token);
  };
  api->obs_get_audio = [] {
    enter("obs_get_audio");
    static int token = 0;
    return reinterpret_cast<audio_t*>(&token);
  };
  // Frame counters always read 0 and are neither recorded nor failable.
  api->obs_get_total_frames = [] { return uint32_t{0}; };
  api->obs_get_lagged_frames = [] { return uint32_t{0}; };
  api->obs_enter_graphics = [] { enter("obs_enter_graphics"); };
  api->obs_leave_graphics = [] { enter("obs_leave_graphics"); };
  api->obs_set_output_source = [](uint32_t channel, obs_source_t* source) {
    F().output_sources.push_back({channel, source});
    enter("obs_set_output_source");
  };

  auto enum_kind = [](size_t idx, const char** id, int kind) {
    size_t seen = 0;
    for (auto& t : F().source_types) {
      if (kind >= 0 && t.kind != kind) continue;
      if (seen++ == idx) {
        *id = t.id.c_str();
        return true;
      }
    }
    return false;
  };
  (void)enum_kind;
  // Records only on index 0, so a full enumeration shows up once. It lists every type, whatever
  // its kind.
  api->obs_enum_source_types = [](size_t idx, const char** id) {
    if (idx == 0) enter("obs_enum_source_types");
    if (idx >= F().source_types.size()) return false;
    *id = F().source_types[idx].id.c_str();
    return true;
  };
// Enumerates only the types of one kind, counting idx among them. After add_windows_types,
// obs_enum_filter_types(0) yields color_filter and obs_enum_input_types(3) yields
// wasapi_input_capture.
#define FAKE_ENUM_KIND(fn, k)                                  \
  api->fn = [](size_t idx, const char** id) {                  \
    size_t seen = 0;                                           \
    for (auto& t : F().source_types) {                         \
      if (t.kind != SourceType::k) continue;                   \
      if (seen++ == idx) {                                     \
        *id = t.id.c_str();                                    \
        return true;                                           \
      }                                                        \
    }                                                          \
    return false;                                              \
  };
  FAKE_ENUM_KIND(obs_enum_input_types, Input)
  FAKE_ENUM_KIND(obs_enum_filter_types, Filter)
  FAKE_ENUM_KIND(obs_enum_transition_types, Transition)
#undef FAKE_ENUM_KIND
  api->obs_get_source_output_flags = [](const char* id) {
    // An unknown id has flags 0.
    F().record("obs_get_source_output_flags");
    for (auto& t : F().source_types)
      if (t.id == text(id)) return t.output_flags;
    return uint32_t{0};
  };

  // Data objects stay owned by datas and release only lowers refs, so a pointer stays valid as
  // long as the fake exists.
  api->obs_data_create = [] {
    if (enter("obs_data_create")) return static_cast<obs_data_t*>(nullptr);
    F().datas.push_back(std::make_unique<Data>());
    return native<obs_data_t>(F().datas.back().get());
  };
  api->obs_data_release = [](obs_data_t* data) {
    enter("obs_data_release");
    if (data) as<Data>(data)->refs -= 1;
  };
  api->obs_data_set_string = [](obs_data_t* d, const char* n, const char* v) {
    enter("obs_data_set_string");
    set_value(d, n, text(v));
  };
  api->obs_data_set_int = [](obs_data_t* d, const char* n, long long v) {
    enter("obs_data_set_int");
    set_value(d, n, static_cast<std::int64_t>(v));
  };
  api->obs_data_set_bool = [](obs_data_t* d, const char* n, bool v) {
    enter("obs_data_set_bool");
    set_value(d, n, v);
  };
  api->obs_data_set_double = [](obs_data_t* d, const char* n, double v) {
    enter("obs_data_set_double");
    set_value(d, n, v);
  };

  // A missing key, or a value of another type, reads as 0.
  api->obs_data_get_int = [](obs_data_t* d, const char* n) -> long long {
    enter("obs_data_get_int");
    auto& values = as<Data>(d)->values;
    auto it = values.find(text(n));
    if (it == values.end()) return 0;
    auto* number = std::get_if<std::int64_t>(&it->second);
    return number ? *number : 0;
  };
  // A missing or non-string value reads as the empty string; otherwise the pointer points into the
  // stored value.
  api->obs_data_get_string = [](obs_data_t* d, const char* n) -> const char* {
    enter("obs_data_get_string");
    auto& values = as<Data>(d)->values;
    auto it = values.find(text(n));
    if (it == values.end()) return "";
    auto* value = std::get_if<std::string>(&it->second);
    return value ? value->c_str() : "";
  };
  // Hands back a new Data holding a copy of the source's settings. Changes to it reach the source
  // only through obs_source_update.
  api->obs_source_get_settings = [](const obs_source_t* s) {
    enter("obs_source_get_settings");
    F().datas.push_back(std::make_unique<Data>());
    F().datas.back()->values = reinterpret_cast<const Source*>(s)->settings;
    return native<obs_data_t>(F().datas.back().get());
  };
  // Settings are copied in. output_flags come from the registered type with that id, and an
  // unknown id keeps the Source default.
  api->obs_source_create = [](const char* id, const char* name, obs_data_t* settings, obs_data_t*) {
    if (enter("obs_source_create")) return static_cast<obs_source_t*>(nullptr);
    auto s = std::make_unique<Source>();
    s->type = text(id);
    s->name = text(name);
    if (settings) s->settings = as<Data>(settings)->values;
    for (auto& t : F().source_types)
      if (t.id == s->type) s->output_flags = t.output_flags;
    F().sources.push_back(std::move(s));
    return native<obs_source_t>(F().sources.back().get());
  };
  api->obs_source_release = [](obs_source_t* s) {
    enter("obs_source_release");
    if (s) as<Source>(s)->refs -= 1;
  };
  // Keeps a snapshot of each update and merges it in, so keys absent from the update keep their
  // values.
  api->obs_source_update = [](obs_source_t* s, obs_data_t* settings) {
    if (enter("obs_source_update")) return;
    auto* src = as<Source>(s);
    auto& values = as<Data>(settings)->values;
    src->updates.push_back(values);
    for (auto& [k, v] : values) src->settings[k] = v;
  };
  api->obs_source_get_name = [](const obs_source_t* s) {
    F().record("obs_source_get_name");
    return reinterpret_cast<const Source*>(s)->name.c_str();
  };
  api->obs_source_get_signal_handler = [](const obs_source_t* s) {
    enter("obs_source_get_signal_handler");
    return handler_of(&const_cast<Source*>(reinterpret_cast<const Source*>(s))->signals);
  };
  api->obs_source_showing = [](const obs_source_t* s) {
    enter("obs_source_showing");
    return reinterpret_cast<const Source*>(s)->showing;
  };
  api->obs_source_get_width = [](obs_source_t* s) {
    enter("obs_source_get_width");
    return as<Source>(s)->width;
  };
  api->obs_source_get_height = [](obs_source_t* s) {
    enter("obs_source_get_height");
    return as<Source>(s)->height;
  };
  api->obs_source_get_output_flags = [](const obs_source_t* s) {
    enter("obs_source_get_output_flags");
    return reinterpret_cast<const Source*>(s)->output_flags;
  };
  api->obs_source_set_muted = [](obs_source_t* s, bool muted) {
    enter("obs_source_set_muted");
    as<Source>(s)->muted = muted;
  };
  // muted is optional, so a source that was never set reads as not muted.
  api->obs_source_muted = [](const obs_source_t* s) {
    enter("obs_source_muted");
    return reinterpret_cast<const Source*>(s)->muted.value_or(false);
  };
  // A weak reference is the source itself: expired once no reference is left.
  api->obs_source_get_weak_source = [](obs_source_t* s) {
    enter("obs_source_get_weak_source");
    return reinterpret_cast<obs_weak_source_t*>(s);
  };
  api->obs_weak_source_expired = [](obs_weak_source_t* w) {
    enter("obs_weak_source_expired");
    return reinterpret_cast<Source*>(w)->refs <= 0;
  };
  api->obs_weak_source_release = [](obs_weak_source_t*) { enter("obs_weak_source_release"); };
  // Sources are destroyed at once here: a task has nothing to wait for.
  api->obs_queue_task = [](obs_task_type, obs_task_t task, void* param, bool) {
    enter("obs_queue_task");
    task(param);
  };
  // Slots live in a multimap, so connecting the same callback and data twice keeps two slots;
  // disconnect removes only the first match.
  api->signal_handler_connect = [](signal_handler_t* h, const char* signal, signal_callback_t cb, void* data) {
    enter("signal_handler_connect");
    reinterpret_cast<Signals*>(h)->slots.emplace(text(signal), std::make_pair(cb, data));
  };
  api->signal_handler_disconnect = [](signal_handler_t* h, const char* signal, signal_callback_t cb, void* data) {
    enter("signal_handler_disconnect");
    auto& slots = reinterpret_cast<Signals*>(h)->slots;
    auto range = slots.equal_range(text(signal));
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.first == cb && it->second.second == data) {
        slots.erase(it);
        return;
      }
    }
  };

  // Only a "code" parameter of long long size is answered, and always with stop_code, so tests set
  // the code a stop signal carries.
  api->calldata_get_data = [](const calldata_t*, const char* name, void* out, size_t size) {
    if (text(name) != "code" || size != sizeof(long long)) return false;
    *static_cast<long long*>(out) = F().stop_code;
    return true;
  };

  // A scene is a Source of type scene; the latest one created becomes scene_source.
  api->obs_scene_create = [](const char* name) {
    if (enter("obs_scene_create")) return static_cast<obs_scene_t*>(nullptr);
    auto s = std::make_unique<Source>();
    s->type = "scene";
    s->name = text(name);
    F().sources.push_back(std::move(s));
    F().scene_source = F().sources.back().get();
    return native<obs_scene_t>(F().scene_source);
  };
  api->obs_scene_get_source = [](const obs_scene_t* scene) {
    enter("obs_scene_get_source");
    // The scene and its source are the same fake object, so this returns the same pointer.
    return reinterpret_cast<obs_source_t*>(const_cast<obs_scene_t*>(scene));
  };
  api->obs_scene_release = [](obs_scene_t* scene) {
    enter("obs_scene_release");
    as<Source>(scene)->refs -= 1;
  };
  // The scene argument is ignored: every item joins the one scene_items list on top and holds a
  // reference to its source.
  api->obs_scene_add = [](obs_scene_t*, obs_source_t* source) {
    if (enter("obs_scene_add")) return static_cast<obs_sceneitem_t*>(nullptr);
    auto item = std::make_unique<Item>();
    item->source = as<Source>(source);
    item->source->refs += 1;
    F().scene_items.push_back(item.get());
    F().items.push_back(std::move(item));
    return native<obs_sceneitem_t>(F().items.back().get());
  };
  api->obs_sceneitem_addref = [](obs_sceneitem_t* item) {
    enter("obs_sceneitem_addref");
    as<Item>(item)->refs += 1;
  };
  api->obs_sceneitem_release = [](obs_sceneitem_t* item) {
    enter("obs_sceneitem_release");
    as<Item>(item)->refs -= 1;
  };
  // removals counts every call, but refs drop only while the item is still listed. Removing twice
  // gives removals 2 and a single drop.
  api->obs_sceneitem_remove = [](obs_sceneitem_t* native_item) {
    enter("obs_sceneitem_remove");
    auto* item = as<Item>(native_item);
    item->removals += 1;
    auto& list = F().scene_items;
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) {
      list.erase(it);
      item->refs -= 1;
      item->source->refs -= 1;
    }
  };
  api->obs_sceneitem_get_source = [](const obs_sceneitem_t* item) {
    enter("obs_sceneitem_get_source");
    return native<obs_source_t>(reinterpret_cast<const Item*>(item)->source);
  };
  api->obs_sceneitem_locked = [](const obs_sceneitem_t* item) {
    enter("obs_sceneitem_locked");
    return reinterpret_cast<const Item*>(item)->locked;
  };
  api->obs_sceneitem_set_info = [](obs_sceneitem_t* native_item, const obs_transform_info* info) {
    if (enter("obs_sceneitem_set_info")) return;
    auto* item = as<Item>(native_item);
    // The older layout ends before crop_to_bounds: the flag stays as it was.
    item->info.pos = info->pos;
    item->info.rot = info->rot;
    item->info.scale = info->scale;
    item->info.alignment = info->alignment;
    item->info.bounds_type = info->bounds_type;
    item->info.bounds_alignment = info->bounds_alignment;
    item->info.bounds = info->bounds;
    item->info.crop_to_bounds = item->bounds_crop;
    // Any successful call marks info_set, whichever generation's function made it.
    item->info_set = true;
  };
  // Copies the whole transform and keeps bounds_crop in step with its crop_to_bounds, which
  // obs_sceneitem_get_bounds_crop then reports.
  api->obs_sceneitem_set_info2 = [](obs_sceneitem_t* native_item, const recorder::obs::TransformInfo* info) {
    if (enter("obs_sceneitem_set_info2")) return;
    auto* item = as<Item>(native_item);
    item->info = *info;
    item->bounds_crop = info->crop_to_bounds;
    item->info_set = true;
  };
  api->obs_sceneitem_get_bounds_crop = [](const obs_sceneitem_t* item) {
    enter("obs_sceneitem_get_bounds_crop");
    return reinterpret_cast<const Item*>(item)->bounds_crop;
  };
  // scene_items runs bottom to top. A move to the bottom puts the item first, and every other
  // movement puts it last; an item not in the scene only gets its move recorded.
  api->obs_sceneitem_set_order = [](obs_sceneitem_t* native_item, obs_order_movement movement) {
    if (enter("obs_sceneitem_set_order")) return;
    auto* item = as<Item>(native_item);
    item->order_moves.push_back(movement);
    auto& list = F().scene_items;
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return;
    list.erase(it);
    if (movement == OBS_ORDER_MOVE_BOTTOM) {
      list.insert(list.begin(), item);
    } else {
      list.push_back(item);
    }
  };

  api->obs_enum_encoder_types = [](size_t idx, const char** id) {
    // As with source types, records only on index 0.
    if (idx == 0) enter("obs_enum_encoder_types");
    if (idx >= F().encoder_types.size()) return false;
    *id = F().encoder_types[idx].id.c_str();
    return true;
  };
  // An unknown id gives a null codec and caps 0.
  api->obs_get_encoder_codec = [](const char* id) -> const char* {
    for (auto& t : F().encoder_types)
      if (t.id == text(id)) return t.codec.c_str();
    return nullptr;
  };
  api->obs_get_encoder_caps = [](const char* id) {
    for (auto& t : F().encoder_types)
      if (t.id == text(id)) return t.caps;
    return uint32_t{0};
  };
  // Returns a new FakeProperties with the names of the matching type, empty for an unknown id;
  // obs_properties_destroy deletes it.
  api->obs_get_encoder_properties = [](const char* id) {
    enter("obs_get_encoder_properties");
    auto* props = new FakeProperties;
    for (auto& t : F().encoder_types)
      if (t.id == text(id)) props->names = t.properties;
    return reinterpret_cast<obs_properties_t*>(props);
  };
  api->obs_properties_get = [](obs_properties_t* props, const char* name) {
    auto* p = reinterpret_cast<FakeProperties*>(props);
    // A known name answers with the properties pointer itself, an unknown one with null.
    return p->names.count(text(name)) ? reinterpret_cast<obs_property_t*>(props) : nullptr;
  };
  api->obs_properties_destroy = [](obs_properties_t* props) { delete reinterpret_cast<FakeProperties*>(props); };
  api->obs_video_encoder_create = [](const char* id, const char* name, obs_data_t* settings, obs_data_t*) {
    if (enter("obs_video_encoder_create")) return static_cast<obs_encoder_t*>(nullptr);
    // A registered type marked not creatable yields null; an unregistered id is still created.
    for (auto& t : F().encoder_types)
      if (t.id == text(id) && !t.creatable) return static_cast<obs_encoder_t*>(nullptr);
    auto e = std::make_unique<Encoder>();
    e->id = text(id);
    e->name = text(name);
    e->video = true;
    if (settings) e->settings = as<Data>(settings)->values;
    F().encoders.push_back(std::move(e));
    return native<obs_encoder_t>(F().encoders.back().get());
  };
  api->obs_audio_encoder_create = [](const char* id, const char* name, obs_data_t* settings, size_t,
                                     obs_data_t*) {
    // Audio encoders skip the creatable check.
    if (enter("obs_audio_encoder_create")) return static_cast<obs_encoder_t*>(nullptr);
    auto e = std::make_unique<Encoder>();
    e->id = text(id);
    e->name = text(name);
    if (settings) e->settings = as<Data>(settings)->values;
    F().encoders.push_back(std::move(e));
    return native<obs_encoder_t>(F().encoders.back().get());
  };
  api->obs_encoder_release = [](obs_encoder_t* e) {
    enter("obs_encoder_release");
    as<Encoder>(e)->refs -= 1;
  };
  api->obs_encoder_set_video = [](obs_encoder_t* e, video_t*) {
    enter("obs_encoder_set_video");
    // Either binding marks the encoder bound; the video or audio handle passed in is not kept.
    as<Encoder>(e)->bound = true;
  };
  api->obs_encoder_set_audio = [](obs_encoder_t* e, audio_t*) {
    enter("obs_encoder_set_audio");
    as<Encoder>(e)->bound = true;
  };
  api->obs_output_create = [](const char* id, const char* name, obs_data_t* settings, obs_data_t*) {
    if (enter("obs_output_create")) return static_cast<obs_output_t*>(nullptr);
    auto o = std::make_unique<Output>();
    o->type = text(id);
    o->name = text(name);
    if (settings) o->settings = as<Data>(settings)->values;
    F().outputs.push_back(std::move(o));
    return native<obs_output_t>(F().outputs.back().get());
  };
  api->obs_output_release = [](obs_output_t* o) {
    enter("obs_output_release");
    auto* output = as<Output>(o);
    output->refs -= 1;
    // Each check below stands for a release that would block. The first is a release after a force
    // stop armed on a stopped output. The second is a wedged output still active, and the third an
    // output held active after its stop. Each sets release_hung and fails the test, but the
    // release still returns.
    if (output->stop_wait_armed) {
      // libobs 29 blocks here for good; a test must never get this far.
      output->release_hung = true;
      ADD_FAILURE() << "obs_output_release of " << output->name
                    << " after a force stop of a stopped output: libobs would block forever";
    }
    if (output->wedged && output->active) {
      output->release_hung = true;
      ADD_FAILURE() << "obs_output_release of the wedged output " << output->name
                    << ", whose stop never came: libobs would block forever";
    }
    if (output->wind_down_held && output->active) {
      output->release_hung = true;
      ADD_FAILURE() << "obs_output_release of " << output->name
                    << ", still active after its stop: libobs would block forever";
    }
  };
  api->obs_output_set_video_encoder = [](obs_output_t* o, obs_encoder_t* e) {
    enter("obs_output_set_video_encoder");
    as<Output>(o)->video = as<Encoder>(e);
  };
  api->obs_output_set_audio_encoder = [](obs_output_t* o, obs_encoder_t* e, size_t) {
    enter("obs_output_set_audio_encoder");
    as<Output>(o)->audio = as<Encoder>(e);
  };
  api->obs_output_get_signal_handler = [](const obs_output_t* o) {
    enter("obs_output_get_signal_handler");
    return handler_of(&const_cast<Output*>(reinterpret_cast<const Output*>(o))->signals);
  };
  api->obs_output_start = [](obs_output_t* native_output) {
    auto* o = as<Output>(native_output);
    // starts counts every attempt, failed ones too. A start fails when the output's video encoder
    // has a registered type with starts false, leaving last_error empty so
    // obs_output_get_last_error returns null.
    o->starts += 1;
    if (enter("obs_output_start")) return false;
    for (auto& t : F().encoder_types) {
      if (o->video && t.id == o->video->id && !t.starts) {
        o->last_error = "";
        return false;
      }
    }
    o->active = true;
    return true;
  };
  api->obs_output_stop = [](obs_output_t* native_output) {
    if (enter("obs_output_stop")) return;
    auto* o = as<Output>(native_output);
    // A wedged output ignores the stop entirely.
    if (o->wedged) return;
    o->paused = false;
    // Without the signal the stop is still under way: libobs keeps the
    // output active until the muxer has written everything.
    if (!F().signals_inside_call) return;
    // wind_down_held keeps the output active through its own stop signal, which obs_output_release
    // then reports.
    if (!o->wind_down_held) o->active = false;
    o->signals.emit("stop");
  };
  api->obs_output_force_stop = [](obs_output_t* native_output) {
    if (enter("obs_output_force_stop")) return;
    auto* o = as<Output>(native_output);
    // Force-stopping an output that is neither active nor reconnecting only arms stop_wait_armed,
    // which a later release reports.
    if (!o->active && !o->reconnecting) {
      o->stop_wait_armed = true;
      return;
    }
    if (o->wedged) return;
    if (!o->wind_down_held) o->active = false;
    o->reconnecting = false;
    o->paused = false;
    if (F().signals_inside_call) o->signals.emit("stop");
  };
  // Finishes a stop from the test side. It records the code, clears a wedge and a pause, and emits
  // stop, even for an output already inactive.
  api->obs_output_signal_stop = [](obs_output_t* native_output, int code) {
    if (enter("obs_output_signal_stop")) return;
    auto* o = as<Output>(native_output);
    o->signal_stop_code = code;
    if (!o->active) {
      o->signals.emit("stop");
      return;
    }
    o->paused = false;
    o->wedged = false;
    if (!o->wind_down_held) o->active = false;
    o->signals.emit("stop");
  };
  api->obs_output_pause = [](obs_output_t* native_output, bool pause) {
    if (enter("obs_output_pause")) return false;
    auto* o = as<Output>(native_output);
    // With pause_returns off, the call reports failure. With pause_takes_effect off, it claims
    // success without any change.
    if (!F().pause_returns) return false;
    if (!F().pause_takes_effect) return true;
    if (o->paused == pause) return true;  // already there: no signal
    // libobs 29 times a pause before the first frame between real frames.
    if (pause && o->total_frames == 0) o->wedged = true;
    // A wedge set above makes obs_output_stop and obs_output_force_stop do nothing until
    // obs_output_signal_stop clears it.
    o->paused = pause;
    if (F().signals_inside_call) o->signals.emit(pause ? "pause" : "unpause");
    return true;
  };
  api->obs_output_paused = [](const obs_output_t* o) {
    enter("obs_output_paused");
    return reinterpret_cast<const Output*>(o)->paused;
  };
  api->obs_output_active = [](const obs_output_t* o) {
    enter("obs_output_active");
    return reinterpret_cast<const Output*>(o)->active;
  };
  api->obs_output_reconnecting = [](const obs_output_t* o) {
    enter("obs_output_reconnecting");
    return reinterpret_cast<const Output*>(o)->reconnecting;
  };
  api->obs_output_get_last_error = [](obs_output_t* o) -> const char* {
    enter("obs_output_get_last_error");
    auto& e = as<Output>(o)->last_error;
    // An empty last_error reads as null.
    return e.empty() ? nullptr : e.c_str();
  };
  api->obs_output_get_total_frames = [](const obs_output_t* o) {
    enter("obs_output_get_total_frames");
    return reinterpret_cast<const Output*>(o)->total_frames;
  };
  api_ = api;
  // Keeps the three transform functions so present can take them out of the table and put them
  // back.
  set_info_ = api->obs_sceneitem_set_info;
  set_info2_ = api->obs_sceneitem_set_info2;
  get_bounds_crop_ = api->obs_sceneitem_get_bounds_crop;
#ifdef _WIN32
  present(Generation::Libobs32);
#else
  present(Generation::Libobs29);
#endif
}

// Answers a lookup by exported name with the table's pointer. It gives null for names not listed
// and for functions present took out.
void* FakeObs::symbol(const char* name) const {
  const std::string wanted = name;
#define FAKE_SYMBOL(fn) \
  if (wanted == #fn) return reinterpret_cast<void*>(api_->fn);
  RAVLO_OBS_FUNCTIONS(FAKE_SYMBOL)
  RAVLO_OBS_PLATFORM_FUNCTIONS(FAKE_SYMBOL)
  FAKE_SYMBOL(obs_sceneitem_set_info)
  FAKE_SYMBOL(obs_sceneitem_set_info2)
  FAKE_SYMBOL(obs_sceneitem_get_bounds_crop)
#undef FAKE_SYMBOL
  return nullptr;
}

void FakeObs::present(Generation generation) {
  // Libobs32 offers set_info2 and get_bounds_crop but no set_info; Libobs29 offers only set_info.
  const bool newer = generation == Generation::Libobs32;
  api_->obs_sceneitem_set_info = newer ? nullptr : set_info_;
  api_->obs_sceneitem_set_info2 = newer ? set_info2_ : nullptr;
  api_->obs_sceneitem_get_bounds_crop = newer ? get_bounds_crop_ : nullptr;
}

void add_windows_types(FakeObs& fake) {
  // The enumeration functions hand out types in this push order.
  fake.source_types.push_back({"window_capture", SourceType::Input, OBS_SOURCE_VIDEO});
  fake.source_types.push_back({"monitor_capture", SourceType::Input, OBS_SOURCE_VIDEO});
  fake.source_types.push_back({"wasapi_process_output_capture", SourceType::Input, OBS_SOURCE_AUDIO});
  fake.source_types.push_back({"wasapi_input_capture", SourceType::Input, OBS_SOURCE_AUDIO});
  fake.source_types.push_back({"color_filter", SourceType::Filter, OBS_SOURCE_VIDEO});
  fake.source_types.push_back({"fade_transition", SourceType::Transition, OBS_SOURCE_VIDEO});
  fake.source_types.push_back({"scene", SourceType::Other, OBS_SOURCE_VIDEO});
}

void add_linux_types(FakeObs& fake) {
  // Only inputs: two video and two audio types, with no scene type.
  fake.source_types.push_back({"xcomposite_input", SourceType::Input, OBS_SOURCE_VIDEO});
  fake.source_types.push_back({"xshm_input", SourceType::Input, OBS_SOURCE_VIDEO});
  fake.source_types.push_back({"pulse_output_capture", SourceType::Input, OBS_SOURCE_AUDIO});
  fake.source_types.push_back({"pulse_input_capture", SourceType::Input, OBS_SOURCE_AUDIO});
}

void add_default_encoders(FakeObs& fake) {
  // Registers four encoder types, each with the property names its properties object will answer
  // for.
  fake.encoder_types.push_back({"ffmpeg_aac", "AAC", 0, {"bitrate"}, true, true});
  fake.encoder_types.push_back({"ravlo_x265", "hevc", 0, {"rate_control", "bitrate"}, true, true});
  fake.encoder_types.push_back({"hevc_vaapi", "hevc", 0, {"rate_control", "bitrate", "profile"}, true, true});
  fake.encoder_types.push_back({"obs_x264", "h264", 0, {"bitrate"}, true, true});
}

}  // namespace fake_obs
