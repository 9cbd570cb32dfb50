#include "recorder/output/recording_output.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/path_text.h"
#include "common/log/log.h"
#include "recorder/output/encoders.h"

namespace recorder::output {
namespace {

constexpr const char* kLogTarget = "ravlo::recorder::output";
constexpr const char* kNoDetailStartError = "录制输出未能启动，libobs 未给出原因";

// Settings a chosen encoder understands: each is passed only when the
// encoder's properties list it.
obs::DataHandle encoder_settings(const obs::RuntimePtr& runtime, const std::string& id, const obs::SettingList& wanted) {
  const obs::ObsApi& api = runtime->api();
  auto settings = obs::adopt_data(runtime, api.obs_data_create());
  if (!settings) return settings;
  obs_properties_t* props = api.obs_get_encoder_properties(id.c_str());
  for (const auto& setting : wanted) {
    const std::string key = obs::obs_text(setting.key);
    if (props == nullptr || api.obs_properties_get(props, key.c_str()) == nullptr) continue;
    if (auto* text = std::get_if<std::string>(&setting.value)) {
      api.obs_data_set_string(settings.get(), key.c_str(), obs::obs_text(*text).c_str());
    } else if (auto* number = std::get_if<std::int64_t>(&setting.value)) {
      api.obs_data_set_int(settings.get(), key.c_str(), *number);
    }
  }
  if (props != nullptr) api.obs_properties_destroy(props);
  return settings;
}

std::string last_error_or_generic(const obs::ObsApi& api, obs_output_t* output) {
  const char* text = api.obs_output_get_last_error(output);
  if (text != nullptr && *text != '\0') return text;
  return kNoDetailStartError;
}

}  // namespace

struct RecordingOutput::SignalState {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::uint64_t> counts;
  long long stop_code = 0;
  bool stop_requested = false;   // stop() or force_stop() was called
  bool stopped_unasked = false;  // a "stop" came before that

  std::uint64_t count(const std::string& signal) {
    std::lock_guard lock(mutex);
    return counts[signal];
  }
};

std::string output_name(std::uint64_t session_id, std::string_view game) {
  return fmt::format("rec-{}-{}", session_id, game);
}
std::string video_encoder_name(std::string_view output) { return fmt::format("{}_video_encoder", output); }
std::string audio_encoder_name(std::string_view output, std::size_t mixer, std::size_t slot) {
  return fmt::format("{}_audio_mix{}_slot{}", output, mixer, slot);
}
std::string forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

common::Result<std::unique_ptr<RecordingOutput>> RecordingOutput::create_and_start(obs::SceneContext& context,
                                                                                  const OutputRequest& request) {
  std::unique_ptr<RecordingOutput> out(new RecordingOutput());
  out->runtime_ = context.runtime;
  out->name_ = output_name(request.session_id, request.game);
  out->signals_ = std::make_shared<SignalState>();
  const obs::RuntimePtr& runtime = context.runtime;

  auto lock = platform::FolderLock::acquire(common::path_from_utf8(request.file_path).parent_path());
  if (!lock.ok()) return common::error(fmt::format("无法锁定工作文件夹：{}", lock.error()));
  out->folder_lock_ = std::make_shared<platform::FolderLock>(std::move(lock).value());
  out->work_folder_ = common::path_from_utf8(request.file_path).parent_path();

  // The output and its path.
  // Jobs take copies only: a caller that gave up waiting has left.
  auto output = runtime->call([runtime, path = obs::obs_text(forward_slashes(request.file_path)),
                               name = obs::obs_text(out->name_)]() -> common::Result<obs::OutputHandle> {
    const obs::ObsApi& api = runtime->api();
    auto settings = obs::adopt_data(runtime, api.obs_data_create());
    if (!settings) return common::error(obs::null_pointer_error("Failed to create the output settings"));
    api.obs_data_set_string(settings.get(), "path", path.c_str());
    api.obs_data_set_string(settings.get(), "muxer_settings", kMuxerSettings);
    auto handle = obs::adopt_output(runtime, api.obs_output_create("ffmpeg_muxer", name.c_str(), settings.get(), nullptr));
    if (!handle) return common::error(obs::null_pointer_error("Failed to create the output ffmpeg_muxer"));
    return handle;
  });
  if (!output.ok()) return common::error(output.error());
  out->output_ = std::move(output).value();

  // Its signals, connected before anything can fire them.
  auto handler = runtime->call(
      [api = runtime->api_ptr(), o = out->output_] { return api->obs_output_get_signal_handler(o.get()); });
  if (!handler.ok()) return common::error(handler.error());
  for (const char* signal : {"pause", "unpause", "stop"}) {
    std::weak_ptr<SignalState> state = out->signals_;
    const std::string name = signal;
    auto api_ptr = runtime->api_ptr();
    auto connection = obs::SignalConnection::connect(
        runtime, handler.value(), name, [state, name, api_ptr](calldata_t* data) {
          auto locked = state.lock();
          if (!locked) return;
          std::lock_guard lock(locked->mutex);
          locked->counts[name] += 1;
          if (name == "stop") {
            locked->stop_code = obs::calldata_integer(*api_ptr, data, "code", 0);
            if (!locked->stop_requested) locked->stopped_unasked = true;
          }
          locked->changed.notify_all();
        });
    if (!connection.ok()) return common::error(connection.error());
    out->connections_.push_back(std::move(connection).value());
  }

  // Audio: the first AAC encoder libobs creates, on mixer 0.
  auto audio = runtime->call([runtime, name = obs::obs_text(audio_encoder_name(out->name_, 0, 0))]()
                                  -> common::Result<obs::EncoderHandle> {
    const obs::ObsApi& api = runtime->api();
    for (const auto& candidate : encoder_candidates(api, "aac", false)) {
      auto settings = encoder_settings(runtime, candidate.id, {{"bitrate", kAudioBitrateKbps}});
      auto encoder = obs::adopt_encoder(
          runtime, api.obs_audio_encoder_create(candidate.id.c_str(), name.c_str(), settings.get(), 0, nullptr));
      if (encoder) return encoder;
    }
    return common::error("无法创建 AAC 音频编码器");
  });
  if (!audio.ok()) return common::error(audio.error());
  out->audio_encoder_ = std::move(audio).value();
  auto bound = runtime->call([api = runtime->api_ptr(), o = out->output_, encoder = out->audio_encoder_] {
    api->obs_encoder_set_audio(encoder.get(), api->obs_get_audio());
    api->obs_output_set_audio_encoder(o.get(), encoder.get(), 0);
  });
  if (!bound.ok()) return common::error(bound.error());

  // Video: hardware first; an encoder that does not start makes way for the next.
  auto candidates = runtime->call([api = runtime->api_ptr()] { return encoder_candidates(*api, "hevc", true); });
  if (!candidates.ok()) return common::error(candidates.error());
  if (candidates.value().empty()) return common::error("没有可用的 HEVC 视频编码器");
  const obs::SettingList video_settings = {{"rate_control", std::string("CBR")},
                                           {"bitrate", video_bitrate_kbps(request.width, request.height)}};
  std::string last_failure = "无法创建 HEVC 视频编码器";
  std::string failed_hardware;
  for (const auto& candidate : candidates.value()) {
    auto started = runtime->call([runtime, candidate, video_settings, o = out->output_, lock = out->folder_lock_,
                                  name = obs::obs_text(video_encoder_name(out->name_))]()
                                     -> common::Result<obs::EncoderHandle> {
      const obs::ObsApi& api = runtime->api();
      auto settings = encoder_settings(runtime, candidate.id, video_settings);
      auto encoder = obs::adopt_encoder(
          runtime, api.obs_video_encoder_create(candidate.id.c_str(), name.c_str(), settings.get(), nullptr));
      if (!encoder) return common::error(fmt::format("无法创建视频编码器 {}", candidate.id));
      api.obs_output_set_video_encoder(o.get(), encoder.get());
      api.obs_encoder_set_video(encoder.get(), api.obs_get_video());
      // The muxer helper is the one process meant to inherit the lock; the
      // worker makes everything close-on-exec again after this job.
      lock->let_next_child_inherit();
      if (!api.obs_output_start(o.get())) return common::error(last_error_or_generic(api, o.get()));
      return encoder;
    });
    if (started.ok()) {
      out->video_encoder_ = std::move(started).value();
      out->video_encoder_id_ = candidate.id;
      if (!candidate.hardware && !failed_hardware.empty()) {
        common::log_warn(kLogTarget, fmt::format("hardware HEVC encoder {} failed ({}); recording with the software "
                                                    "encoder {}",
                                                    failed_hardware, last_failure, candidate.id));
      }
      return out;
    }
    last_failure = started.error();
    if (candidate.hardware && failed_hardware.empty()) failed_hardware = candidate.id;
  }
  return common::error(last_failure);
}

RecordingOutput::~RecordingOutput() {
  if (output_ && still_active_after_stop()) {
    // libobs's release waits for the output to wind down, and its encoders'
    // release for the threads the output holds up: the worker would hang with
    // them. A "stop" that came does not mean it wound down: ended on the
    // worker, it can still wait behind a muxer helper that hangs.
    common::log_error(kLogTarget, fmt::format("录制输出 {} 没有停下，不释放它：释放会一直等它停止", name_));
    output_.leak();
    video_encoder_.leak();
    audio_encoder_.leak();
    runtime_->note_leaked_object();
  }
  // Signals go first, then the output, then its encoders.
  connections_.clear();
  output_.reset();
}

bool RecordingOutput::still_active_after_stop() const {
  {
    std::lock_guard lock(signals_->mutex);
    if (!signals_->stop_requested) return false;
  }
  auto still = active();
  return !still.ok() || still.value();
}

bool RecordingOutput::signal_within(std::chrono::milliseconds timeout, const std::string& signal,
                                    std::uint64_t seen_before) {
  std::unique_lock lock(signals_->mutex);
  return clock_->wait(lock, signals_->changed, timeout, [&] { return signals_->counts[signal] > seen_before; });
}

common::Status RecordingOutput::wait_for(std::string_view operation, const std::string& signal,
                                         std::uint64_t seen_before) {
  if (signal_within(signal_timeout_, signal, seen_before)) return {};
  return common::error(obs::signal_timeout_error(signal_timeout_.count(), operation));
}

common::Status RecordingOutput::wait_for_stop(std::string_view operation, std::uint64_t seen_before) {
  const auto started = clock_->now();
  // Since when the helper, with its input closed, has written nothing
  // (while `watching`: it was seen so at the last look).
  bool watching = false;
  OutputClock::Instant quiet_since = started;
  platform::MuxerHelperLook::Progress last_progress;
  bool helper_ended = false;  // tried once: one that cannot be ended is left to the later steps
  auto waited = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started); };
  for (;;) {
    const auto left = std::max(std::chrono::milliseconds(0), signal_timeout_ - waited());
    if (signal_within(std::min(kHelperLookStep, left), "stop", seen_before)) return {};
    if (waited() >= signal_timeout_) return common::error(obs::signal_timeout_error(signal_timeout_.count(), operation));
    if (!folder_lock_ || helper_ended) continue;
    const platform::MuxerHelperLook look = platform::look_at_own_muxer_helper(*folder_lock_, false);
    using State = platform::MuxerHelperLook::State;
    if (look.state != State::LetGo && look.state != State::Stopped) {
      watching = false;
      continue;
    }
    const auto now = clock_->now();
    if (!watching || look.progress != last_progress || look.writing_file) quiet_since = now;
    watching = true;
    last_progress = look.progress;
    std::optional<HelperCut> cut;
    if (now - quiet_since >= kHelperExitWait) {
      cut = look.state == State::Stopped ? HelperCut::Stopped : HelperCut::Stalled;
    } else if (signal_timeout_ - waited() <= kHelperTermWait) {
      // Ending it takes up to that long, and the stop must come within the window.
      cut = HelperCut::OutOfTime;
    }
    if (!cut) continue;
    helper_ended = true;
    end_stuck_helper(*cut);
  }
}

void RecordingOutput::end_stuck_helper(HelperCut cut) {
  std::string why;
  switch (cut) {
    case HelperCut::Stopped: why = "它被停住了"; break;
    case HelperCut::Stalled: why = "libobs 已关闭它的输入，它却不再写入也没有退出"; break;
    case HelperCut::OutOfTime: why = "停止的时限将到，它仍没有写完"; break;
    case HelperCut::NotEnded: break;  // what came of it, not a reason
  }
  if (cut != HelperCut::Stopped) {
    // Named for the log: a process that holds its input keeps it from ever
    // seeing the end.
    const auto writers = platform::look_at_own_muxer_helper(*folder_lock_, true).other_writers;
    if (!writers.empty()) why += fmt::format("（输入仍被其他进程持有：{}）", fmt::join(writers, "，"));
  }
  auto ended = platform::end_own_muxer_helper(*folder_lock_, kHelperTermWait);
  if (!ended.ok()) {
    common::log_error(kLogTarget, fmt::format("无法结束卡住的混流进程 {}：{}（{}）", name_, ended.error(), why));
    // It was signalled, or is stuck for good: whatever it had not written
    // when it exits is lost all the same.
    helper_cut_ = HelperCut::NotEnded;
  } else if (ended.value() > 0) {
    common::log_warn(kLogTarget, fmt::format("已结束卡住的混流进程：{}（{}）", name_, why));
    helper_cut_ = cut;
  }
}

common::Result<bool> RecordingOutput::wait_for_first_frame() {
  if (runtime_->on_worker()) return common::error(obs::blocking_on_worker_error());
  const auto started_at = clock_->now();
  for (;;) {
    auto done = on_output([](const obs::ObsApi& api, obs_output_t* o) {
      return api.obs_output_get_total_frames(o) > 0 || !api.obs_output_active(o);
    });
    if (!done.ok()) return common::error(done.error());
    if (done.value()) return true;
    if (clock_->now() - started_at >= first_frame_wait_) return false;
    clock_->sleep_for(std::chrono::milliseconds(20));
  }
}

common::Status RecordingOutput::pause_to(bool pause) {
  if (runtime_->on_worker()) return common::error(obs::blocking_on_worker_error());
  const std::string signal = pause ? "pause" : "unpause";
  auto no_frame_error = [this] {
    return common::error(fmt::format("The output wrote no video frame within {} ms; it is not paused before its first.",
                                     first_frame_wait_.count()));
  };
  if (pause) {
    auto written = wait_for_first_frame();
    if (!written.ok()) return common::error(written.error());
    if (!written.value()) return no_frame_error();
  }
  struct Outcome {
    bool active = false;
    bool no_frame = false;
    bool accepted = false;
    bool now_paused = false;
    std::uint64_t seen_before = 0;
  };
  auto outcome = runtime_->call([api = runtime_->api_ptr(), output = output_, signals = signals_, signal, pause] {
    Outcome o;
    o.active = api->obs_output_active(output.get());
    if (!o.active) return o;
    // Paused before its first frame the output would drop every later one.
    o.no_frame = pause && api->obs_output_get_total_frames(output.get()) == 0;
    if (o.no_frame) return o;
    o.seen_before = signals->count(signal);
    o.accepted = api->obs_output_pause(output.get(), pause);
    o.now_paused = api->obs_output_paused(output.get());
    return o;
  });
  if (!outcome.ok()) return common::error(outcome.error());
  const Outcome& o = outcome.value();
  if (!o.active) return common::error("Output is not active.");
  if (o.no_frame) return no_frame_error();
  if (!o.accepted) {
    return common::error(pause ? "libobs refused to pause the output." : "libobs refused to resume the output.");
  }
  // libobs fires the signal inside the call; an output already in that state fires none.
  if (signals_->count(signal) > o.seen_before || o.now_paused == pause) return {};
  return wait_for(signal, signal, o.seen_before);
}

common::Status RecordingOutput::pause() { return pause_to(true); }
common::Status RecordingOutput::resume() { return pause_to(false); }

common::Status RecordingOutput::stop_with(bool force) {
  if (runtime_->on_worker()) return common::error(obs::blocking_on_worker_error());
  const std::string operation = force ? "force-stop" : "stop";
  struct Outcome {
    bool was_active = false;
    std::uint64_t seen_before = 0;
  };
  {
    std::lock_guard lock(signals_->mutex);
    signals_->stop_requested = true;
  }
  auto outcome = runtime_->call([api = runtime_->api_ptr(), output = output_, signals = signals_, force] {
    Outcome o;
    o.was_active = api->obs_output_active(output.get());
    o.seen_before = signals->count("stop");
    if (force) {
      // libobs 29 arms a wait on a force stop of a stopped output that
      // nothing releases: the output's release would then hang the worker.
      // Checked here, on the worker, so the output cannot stop in between.
      if (o.was_active || api->obs_output_reconnecting(output.get())) api->obs_output_force_stop(output.get());
    } else {
      api->obs_output_stop(output.get());
    }
    return o;
  });
  if (!outcome.ok()) return common::error(outcome.error());
  // A stopped output fires no "stop" again: nothing to wait for.
  if (!outcome.value().was_active) return {};
  stop_seen_before_ = outcome.value().seen_before;
  auto waited = wait_for_stop(operation, outcome.value().seen_before);
  if (!waited.ok()) return waited;
  wait_until_inactive();
  long long code = 0;
  {
    std::lock_guard lock(signals_->mutex);
    code = signals_->stop_code;
  }
  if (code != OBS_OUTPUT_SUCCESS) {
    auto detail = on_output([](const obs::ObsApi& api, obs_output_t* o) { return last_error_or_generic(api, o); });
    return common::error(fmt::format("The output stopped with error code {}: {}", code,
                                     detail.ok() ? detail.value() : detail.error()));
  }
  return {};
}

// libobs clears its active flag just after the signal; callers read it next.
void RecordingOutput::wait_until_inactive() {
  const auto signalled_at = clock_->now();
  while (clock_->now() - signalled_at < signal_timeout_) {
    auto still = active();
    if (!still.ok() || !still.value()) break;
    clock_->sleep_for(std::chrono::milliseconds(5));
  }
}

common::Result<StuckEnding> RecordingOutput::end_stuck_output() {
  if (runtime_->on_worker()) return common::error(obs::blocking_on_worker_error());
  auto written = on_output([](const obs::ObsApi& api, obs_output_t* o) { return api.obs_output_get_total_frames(o); });
  if (!written.ok()) return common::error(written.error());
  // Looked for where the folder is now: it may have been renamed since. A
  // folder that cannot be looked into counts as holding the file.
  const platform::FolderPlace place = work_folder_place();
  const std::filesystem::path folder_now = place.kind == platform::FolderPlace::Kind::At ? place.path : work_folder_;
  std::error_code ec;
  const bool file_made = std::filesystem::exists(folder_now / "rec.mp4", ec) || ec;
  if (written.value() == 0 && !file_made) {
    // Its helper waits for the header: ending it would release nothing.
    auto ended = end_on_worker(true);
    if (!ended.ok()) return common::error(ended.error());
    if (ended.value()) return StuckEnding::EndedOnWorker;
  }
  // Found by the lock's descriptor: the folder may have been renamed since.
  auto helpers = platform::end_own_muxer_helper(*folder_lock_, kHelperTermWait);
  if (!helpers.ok()) return common::error(helpers.error());
  if (helpers.value() > 0) {
    common::log_warn(kLogTarget, fmt::format("已结束卡住的混流进程：{}", name_));
    if (!helper_cut_ || *helper_cut_ == HelperCut::NotEnded) helper_cut_ = HelperCut::OutOfTime;
    // With the helper gone libobs's waits return and the stop signal comes.
    if (signal_within(signal_timeout_, "stop", stop_seen_before_)) {
      wait_until_inactive();
      return StuckEnding::HelperEnded;
    }
  }
  // No helper holds libobs up any more, and still no stop: the output waits
  // for a packet that never comes (libobs never ended a pause).
  auto ended = end_on_worker(false);
  if (!ended.ok()) return common::error(ended.error());
  if (!ended.value()) return common::error(obs::signal_timeout_error(signal_timeout_.count(), "stop"));
  return helpers.value() > 0 ? StuckEnding::HelperEnded : StuckEnding::EndedOnWorker;
}

common::Result<bool> RecordingOutput::end_on_worker(bool only_unwritten) {
  struct Outcome {
    bool active = false;
    bool ended = false;
  };
  auto outcome = runtime_->call([api = runtime_->api_ptr(), output = output_, signals = signals_,
                                 seen_before = stop_seen_before_, only_unwritten] {
    Outcome o;
    o.active = api->obs_output_active(output.get());
    // While nothing has reached the muxer no packet can have started its own
    // deactivation, which must not run beside this one.
    const bool unwritten = api->obs_output_get_total_frames(output.get()) == 0;
    if (o.active && (unwritten || !only_unwritten) && signals->count("stop") <= seen_before) {
      api->obs_output_signal_stop(output.get(), OBS_OUTPUT_ERROR);
      o.ended = true;
    }
    return o;
  });
  if (!outcome.ok()) return common::error(outcome.error());
  if (!outcome.value().ended) {
    if (outcome.value().active) return false;
    // It stopped meanwhile.
    wait_until_inactive();
    return true;
  }
  // libobs fires "stop" inside the call; the helper sees the end of its
  // input when the output is released.
  if (!signal_within(signal_timeout_, "stop", stop_seen_before_)) {
    return common::error(obs::signal_timeout_error(signal_timeout_.count(), "stop"));
  }
  wait_until_inactive();
  // A helper that hangs unfound holds the wind-down up after the signal.
  if (auto still = active(); !still.ok() || still.value()) {
    return common::error("The output signalled its stop but is still active.");
  }
  common::log_warn(kLogTarget, fmt::format("neither stop of {} came: ended it on the libobs worker ({})", name_,
                                              only_unwritten ? "it wrote nothing" : "no muxer helper holds it up"));
  return true;
}

common::Status RecordingOutput::stop() { return stop_with(false); }
common::Status RecordingOutput::force_stop() { return stop_with(true); }

common::Result<bool> RecordingOutput::active() const {
  return on_output([](const obs::ObsApi& api, obs_output_t* o) { return api.obs_output_active(o); });
}
common::Result<bool> RecordingOutput::paused() const {
  return on_output([](const obs::ObsApi& api, obs_output_t* o) { return api.obs_output_paused(o); });
}
common::Result<bool> RecordingOutput::reconnecting() const {
  return on_output([](const obs::ObsApi& api, obs_output_t* o) { return api.obs_output_reconnecting(o); });
}
platform::FolderPlace RecordingOutput::work_folder_place() const {
  return folder_lock_ ? folder_lock_->place() : platform::FolderPlace{};
}

std::optional<std::string> RecordingOutput::stopped_by_itself() const {
  long long code = 0;
  {
    std::lock_guard lock(signals_->mutex);
    if (!signals_->stopped_unasked) return std::nullopt;
    code = signals_->stop_code;
  }
  auto detail = on_output([](const obs::ObsApi& api, obs_output_t* o) -> std::string {
    const char* text = api.obs_output_get_last_error(o);
    return text != nullptr ? text : "";
  });
  if (detail.ok() && !detail.value().empty()) return detail.value();
  return fmt::format("error code {}", code);
}

}  // namespace recorder::output
