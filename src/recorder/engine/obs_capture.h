// The recorder's capture port on libobs: the capture pipeline, the
// recording scene and the recording output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "recorder/capture/types.h"
#include "recorder/engine/ports.h"
#include "recorder/obs/scene_context.h"

namespace recorder::engine {

// Holds a reference to a SceneContext owned elsewhere, which must outlive this object.
class ObsCapture final : public CaptureEngine {
 public:
  explicit ObsCapture(obs::SceneContext& context) : context_(context) {}
  ~ObsCapture() override;

  std::pair<std::uint32_t, std::uint32_t> canvas_size() override;
  common::Status reset_video(std::uint32_t width, std::uint32_t height) override;

  std::optional<CaptureTarget> capture_target() override;
  common::Status retarget_capture(const CaptureTarget& target) override;
  void remove_capture_items() override;
  bool probe_frame() override;
  common::Status follow_monitor_index() override;
  common::Result<MonitorIdentity> add_desktop_screen_source(const MonitorIdentity& monitor) override;
  common::Status reuse_desktop_source(const CaptureTarget& target, WindowHandle window) override;

  common::Result<CandidateItem> prewarm_candidate(const CaptureTarget& target) override;
  bool probe_candidate(const CandidateItem& candidate) override;
  common::Status promote_candidate(const CandidateItem& candidate, const CaptureTarget& target) override;
  void remove_candidate_items(const CandidateItem& candidate) override;

  common::Result<MonitorIdentity> find_game_monitor(MonitorHandle handle) override;
  common::Result<MonitorIdentity> find_original_game_monitor(const MonitorIdentity& monitor) override;

  common::Result<std::uint64_t> add_microphone(const std::string& device_id) override;
  common::Status set_microphone_muted(std::uint64_t mic, bool muted) override;
  void remove_microphone(std::uint64_t mic) override;
  common::Status renew_sound_sources() override;

  std::optional<std::string> unresponsive() override;

  common::Result<std::unique_ptr<RecordingOutput>> start_output(std::uint64_t session_id, const std::string& game,
                                                                const std::filesystem::path& file,
                                                                std::uint32_t width, std::uint32_t height) override;

 private:
  obs::SceneContext& context_;
  // Empty until the capture helpers fill it. capture_target, probe_frame and renew_sound_sources
  // all read it.
  std::optional<capture::CaptureState> state_;
  // Prewarmed relay candidates by id. Entries leave on promote or remove, and the destructor
  // removes the rest.
  std::map<std::uint64_t, capture::RelayCandidate> candidates_;
  // Microphone scene items by id. renew_sound_sources empties and rebuilds this map.
  std::map<std::uint64_t, obs::SceneItemHandle> microphones_;
  // Shared source of ids for candidates and microphones, and the first id handed out is 1.
  std::uint64_t next_id_ = 0;
};

}  // namespace recorder::engine
