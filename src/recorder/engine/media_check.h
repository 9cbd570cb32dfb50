// Reads a recorded file with libavformat to tell a playable recording from an
// empty or a broken one.
#pragma once

#include <filesystem>

#include "recorder/engine/ports.h"

namespace recorder::engine {

MediaVerdict check_media_file(const std::filesystem::path& file);

class AvformatMediaCheck final : public MediaCheck {
 public:
  MediaVerdict check(const std::filesystem::path& file) override { return check_media_file(file); }
};

}  // namespace recorder::engine
