// Reads the boxes of a recorded MP4 itself to tell a playable recording from
// an empty or a broken one, with the verdicts the libavformat check gives:
// used where libavformat is not at hand (the Windows build). Plain files
// (moov with sample tables) and fragmented ones (empty moov, moof/trun) are
// both understood; a file cut off mid-fragment keeps the fragments before.
#pragma once

#include <filesystem>

#include "recorder/engine/ports.h"

namespace recorder::engine {

MediaVerdict check_mp4_file(const std::filesystem::path& file);

class Mp4MediaCheck final : public MediaCheck {
 public:
  MediaVerdict check(const std::filesystem::path& file) override { return check_mp4_file(file); }
};

}  // namespace recorder::engine
