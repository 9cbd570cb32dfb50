/*
 * Derives the video bitrate from the frame size and lists, in trial order, the libobs encoder
 * types for a codec. encoder_candidates walks the types through ObsApi, keeps those whose codec
 * matches with ASCII case ignored and that are neither deprecated nor internal, marks hardware
 * ones with is_hardware_encoder, and for video moves those to the front.
 */
#include "recorder/output/encoders.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace recorder::output {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::int64_t video_bitrate_kbps(std::uint32_t width, std::uint32_t height) {
  // Scales 12000 kbit/s at 1920 x 1080 by pixel count: 1280 x 720 gives 921600 * 12000 / 2073600 =
  // 5333; 640 x 480 gives 1777, raised to 2500.
  const std::int64_t raw = static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) * 12000 / 2073600;
  return std::clamp<std::int64_t>(raw, 2500, 60000);
}

bool is_hardware_encoder(std::string_view id, std::uint32_t caps) {
  if ((caps & OBS_ENCODER_CAP_PASS_TEXTURE) != 0) return true;
  constexpr std::array<std::string_view, 5> kHardwareWords = {"nvenc", "qsv", "amf", "vaapi", "videotoolbox"};
  for (auto word : kHardwareWords) {
    if (id.find(word) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<EncoderCandidate> encoder_candidates(const obs::ObsApi& api, std::string_view codec, bool video) {
  std::vector<EncoderCandidate> found;
  const char* id = nullptr;
  // Enumeration ends at the first index for which libobs reports no type.
  for (std::size_t i = 0; api.obs_enum_encoder_types(i, &id); ++i) {
    if (id == nullptr) continue;
    const char* type_codec = api.obs_get_encoder_codec(id);
    if (type_codec == nullptr || !equal_ignoring_case(type_codec, codec)) continue;
    const std::uint32_t caps = api.obs_get_encoder_caps(id);
    if ((caps & (OBS_ENCODER_CAP_DEPRECATED | OBS_ENCODER_CAP_INTERNAL)) != 0) continue;
    found.push_back({id, video && is_hardware_encoder(id, caps)});
  }
  if (video) {
    // stable_partition keeps libobs's enumeration order within the hardware and the software
    // group.
    std::stable_partition(found.begin(), found.end(), [](const EncoderCandidate& c) { return c.hardware; });
  }
  return found;
}

}  // namespace recorder::output
