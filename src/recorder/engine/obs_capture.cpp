/*
 * Adapts the libobs capture helpers to the engine's CaptureEngine port. It keeps the state those
 * helpers work on: the current capture state, prewarmed relay candidates and microphone scene
 * items. Candidates and microphones go to callers as plain numbers drawn from next_id_, while the
 * real objects stay in maps here, so an unknown or already used number just misses the lookup. The
 * recording output is wrapped in ObsRecordingOutput, which maps the output layer's results and
 * enums to the engine's.
 */
#include "recorder/engine/obs_capture.h"

#include <string>
#include <utility>
#include <vector>

#include "common/path_text.h"
#include "recorder/capture/monitors.h"
#include "recorder/capture/probe.h"
#include "recorder/capture/relay.h"
#include "recorder/capture/sound_renewal.h"
#include "recorder/capture/sources.h"
#include "recorder/capture/targets.h"
#include "recorder/obs/startup.h"
#include "recorder/output/recording_output.h"

namespace recorder::engine {

namespace {

// Keeps only the monitor's identity from a found entry, and rewraps an error's text unchanged.
common::Result<MonitorIdentity> identity_result(const common::Result<capture::MonitorEntry>& entry) {
  if (!entry.ok()) return common::error(entry.error());
  return capture::identity_of(entry.value());
}

// The output of one recording.
class ObsRecordingOutput final : public RecordingOutput {
 public:
  // Owns the output-layer recording for its whole lifetime, and each engine call forwards to it.
  explicit ObsRecordingOutput(std::unique_ptr<output::RecordingOutput> output) : output_(std::move(output)) {}

  common::Status set_paused(bool paused) override {
    auto changed = paused ? output_->pause() : output_->resume();
    if (changed.ok()) return changed;
    // An active output that refused reads as the state it did not reach.
    auto active = output_->active();
    auto now = output_->paused();
    // The specific error is returned only when the output reports itself active and its paused
    // flag still differs from the request. For example, pausing an active output that still reads
    // paused()==false gives the not-paused text. Otherwise, including when either query fails, the
    // original pause or resume error is returned.
    if (active.ok() && active.value() && now.ok() && now.value() != paused) {
      return common::error(paused ? "输出未进入暂停状态" : "输出未恢复录制状态");
    }
    return changed;
  }
  common::Result<bool> paused() override { return output_->paused(); }
  common::Status stop() override { return output_->stop(); }
  common::Status force_stop() override { return output_->force_stop(); }
  common::Result<bool> active() override { return output_->active(); }
  common::Result<bool> reconnecting() override { return output_->reconnecting(); }
  common::Result<bool> wait_first_frame() override { return output_->wait_for_first_frame(); }
  common::Result<StuckEnding> end_stuck_output() override {
    auto ended = output_->end_stuck_output();
    if (!ended.ok()) return common::error(ended.error());
    // Only HelperEnded keeps its meaning; any other value of the output's enum becomes
    // EndedOnWorker.
    return ended.value() == output::StuckEnding::HelperEnded ? StuckEnding::HelperEnded : StuckEnding::EndedOnWorker;
  }
  std::optional<std::string> unexpected_stop() override { return output_->stopped_by_itself(); }
  std::optional<HelperCut> helper_cut() override {
    const auto cut = output_->helper_cut();
    if (!cut) return std::nullopt;
    // OutOfTime is left to the return after the switch, so a value outside the enumerators also
    // maps to OutOfTime.
    switch (*cut) {
      case output::HelperCut::Stalled: return HelperCut::Stalled;
      case output::HelperCut::Stopped: return HelperCut::Stopped;
      case output::HelperCut::NotEnded: return HelperCut::NotEnded;
      case output::HelperCut::OutOfTime: break;
    }
    return HelperCut::OutOfTime;
  }
  FolderPlace work_folder_place() override { return output_->work_folder_place(); }

 private:
  std::unique_ptr<output::RecordingOutput> output_;
};

}  // namespace

ObsCapture::~ObsCapture() {
  // Only candidates still in the map, never promoted or removed, have their items removed
  // explicitly here.
  for (auto& [id, candidate] : candidates_) capture::remove_candidate_items(context_, std::move(candidate));
}

std::pair<std::uint32_t, std::uint32_t> ObsCapture::canvas_size() {
  return {context_.canvas_width, context_.canvas_height};
}

common::Status ObsCapture::reset_video(std::uint32_t width, std::uint32_t height) {
  return obs::reset_video(context_, width, height);
}

std::optional<CaptureTarget> ObsCapture::capture_target() {
  // With no capture state there is no target to report.
  if (!state_) return std::nullopt;
  return state_->target;
}

common::Status ObsCapture::retarget_capture(const CaptureTarget& target) {
  return capture::retarget_capture(context_, state_, target);
}

void ObsCapture::remove_capture_items() { capture::remove_capture_items(context_, state_); }

bool ObsCapture::probe_frame() { return capture::probe_frame(state_); }

common::Status ObsCapture::follow_monitor_index() { return capture::follow_monitor_index(context_, state_); }

common::Result<MonitorIdentity> ObsCapture::add_desktop_screen_source(const MonitorIdentity& monitor) {
  return capture::add_desktop_screen_source(context_, state_, monitor);
}

common::Status ObsCapture::reuse_desktop_source(const CaptureTarget& target, WindowHandle window) {
  return capture::reuse_desktop_source(context_, state_, target, window);
}

common::Result<CandidateItem> ObsCapture::prewarm_candidate(const CaptureTarget& target) {
  auto candidate = capture::prewarm_candidate(context_, target);
  if (!candidate.ok()) return common::error(candidate.error());
  // The pre-increment makes the first id 1. Candidates and microphones draw from the same counter,
  // so their ids never coincide.
  const std::uint64_t id = ++next_id_;
  candidates_.emplace(id, std::move(candidate.value()));
  return CandidateItem{id};
}

bool ObsCapture::probe_candidate(const CandidateItem& candidate) {
  auto it = candidates_.find(candidate.id);
  // An unknown or already consumed id probes as having no frame.
  if (it == candidates_.end()) return false;
  // A monitor item and a window item are probed by different helpers, chosen by the candidate's
  // kind.
  return it->second.kind == capture::RelayCandidate::Kind::MonitorItem
             ? capture::probe_monitor_frame(it->second.video_item)
             : capture::probe_window_frame(it->second.video_item);
}

common::Status ObsCapture::promote_candidate(const CandidateItem& candidate, const CaptureTarget& target) {
  auto it = candidates_.find(candidate.id);
  if (it == candidates_.end()) return common::error("接力候选已不存在");
  // The candidate leaves the map before promotion, so it is consumed even if promotion fails. A
  // second call with the same id then gets the no-longer-exists error.
  capture::RelayCandidate taken = std::move(it->second);
  candidates_.erase(it);
  return capture::promote_candidate(context_, state_, std::move(taken), target);
}

void ObsCapture::remove_candidate_items(const CandidateItem& candidate) {
  auto it = candidates_.find(candidate.id);
  if (it == candidates_.end()) return;
  capture::RelayCandidate taken = std::move(it->second);
  candidates_.erase(it);
  capture::remove_candidate_items(context_, std::move(taken));
}

common::Result<MonitorIdentity> ObsCapture::find_game_monitor(MonitorHandle handle) {
  return identity_result(capture::find_game_monitor(context_, handle));
}

common::Result<MonitorIdentity> ObsCapture::find_original_game_monitor(const MonitorIdentity& monitor) {
  return identity_result(capture::find_original_game_monitor(context_, monitor));
}

common::Result<std::uint64_t> ObsCapture::add_microphone(const std::string& device_id) {
  auto item = capture::add_microphone(context_, device_id);
  if (!item.ok()) return common::error(item.error());
  const std::uint64_t id = ++next_id_;
  microphones_.emplace(id, std::move(item.value()));
  return id;
}

common::Status ObsCapture::set_microphone_muted(std::uint64_t mic, bool muted) {
  auto it = microphones_.find(mic);
  // An id that was removed, or lost in a failed renewal, ends up here.
  if (it == microphones_.end()) return common::error("麦克风源已不存在");
  return capture::set_source_muted(it->second, muted);
}

void ObsCapture::remove_microphone(std::uint64_t mic) {
  auto it = microphones_.find(mic);
  if (it == microphones_.end()) return;
  (void)context_.scene.remove_item(it->second);
  microphones_.erase(it);
}

common::Status ObsCapture::renew_sound_sources() {
  std::vector<capture::SoundItem> items;
  std::vector<std::uint64_t> mic_ids;
  // Game audio takes part only when a capture state exists and holds an audio item.
  const bool game_audio = state_ && state_->audio_item;
  if (game_audio) {
    items.push_back({capture::SoundKind::GameAudio, std::move(*state_->audio_item)});
    state_->audio_item.reset();
  }
  for (auto& [id, item] : microphones_) {
    items.push_back({capture::SoundKind::Microphone, std::move(item)});
    mic_ids.push_back(id);
  }
  // Every microphone leaves the map here. Only those whose renewal succeeds are put back under
  // their old ids, so a failed one disappears and later calls with its id get the not-found error.
  microphones_.clear();
  // With nothing to renew, it returns success without calling the helper.
  if (items.empty()) return {};

  auto renewed = capture::renew_sound_sources(context_, std::move(items));
  std::string failed;
  // Results are read back by position, in the order the items were queued: game audio first if
  // present, then the microphones in ascending id order. This relies on the helper returning one
  // result per item in that order.
  std::size_t at = 0;
  if (game_audio) {
    if (renewed[at].ok()) {
      state_->audio_item = std::move(renewed[at].value());
    } else {
      failed = "游戏声音：" + renewed[at].error();
    }
    ++at;
  }
  for (const std::uint64_t id : mic_ids) {
    if (renewed[at].ok()) {
      microphones_.emplace(id, std::move(renewed[at].value()));
    } else {
      // Failures are joined with a separator. For example, a game audio failure and one microphone
      // failure give the game audio text, the separator, then the microphone text.
      failed += (failed.empty() ? "" : "；") + std::string("麦克风：") + renewed[at].error();
    }
    ++at;
  }
  // Renewals that succeeded are already restored even when an error is returned.
  if (!failed.empty()) return common::error(failed);
  return {};
}

std::optional<std::string> ObsCapture::unresponsive() { return context_.runtime->first_timeout(); }

common::Result<std::unique_ptr<RecordingOutput>> ObsCapture::start_output(std::uint64_t session_id,
                                                                          const std::string& game,
                                                                          const std::filesystem::path& file,
                                                                          std::uint32_t width, std::uint32_t height) {
  output::OutputRequest request;
  request.session_id = session_id;
  request.game = game;
  // The output request takes the file path as UTF-8 text.
  request.file_path = common::path_to_utf8(file);
  request.width = width;
  request.height = height;
  auto started = output::RecordingOutput::create_and_start(context_, request);
  if (!started.ok()) return common::error(started.error());
  // The started output-layer recording is wrapped so callers see only the engine's
  // RecordingOutput.
  return std::unique_ptr<RecordingOutput>(std::make_unique<ObsRecordingOutput>(std::move(started.value())));
}

}  // namespace recorder::engine
