// Choosing the encoders of a recording: which libobs encoder types qualify,
// in which order they are tried, and the video bitrate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/obs/obs_api.h"

namespace recorder::output {

// clamp(width * height * 12000 / 2073600, 2500, 60000) kbit/s.
std::int64_t video_bitrate_kbps(std::uint32_t width, std::uint32_t height);
inline constexpr std::int64_t kAudioBitrateKbps = 160;

struct EncoderCandidate {
  std::string id;
  bool hardware = false;
  bool operator==(const EncoderCandidate&) const = default;
};

// Texture input or a hardware vendor's name in the id marks a hardware encoder.
bool is_hardware_encoder(std::string_view id, std::uint32_t caps);

// The encoder types whose codec equals `codec` (ASCII case ignored), leaving
// out deprecated and internal ones; for video, hardware ones first. Must run
// on the libobs worker.
std::vector<EncoderCandidate> encoder_candidates(const obs::ObsApi& api, std::string_view codec, bool video);

}  // namespace recorder::output
