#include "recorder/engine/mp4_check.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace recorder::engine {

namespace {

namespace fs = std::filesystem;

// Bigger than any index a recording of many hours needs; a larger box is
// taken for garbage rather than read into memory.
constexpr std::uint64_t kMaxIndexBoxBytes = 256ull * 1024 * 1024;

// A box's payload held in memory, read with bounds checks.
struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  bool has(std::size_t at, std::size_t count) const { return at <= size && count <= size - at; }
  std::uint32_t u32(std::size_t at) const {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
           std::uint32_t{data[at + 3]};
  }
  std::uint64_t u64(std::size_t at) const { return (std::uint64_t{u32(at)} << 32) | u32(at + 4); }
  Bytes from(std::size_t at) const { return at <= size ? Bytes{data + at, size - at} : Bytes{}; }
};

struct Box {
  std::string_view type;
  Bytes payload;
};

// The boxes directly inside `bytes`; a box that runs past the end ends the list.
std::vector<Box> children(Bytes bytes) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (bytes.has(at, 8)) {
    std::uint64_t size = bytes.u32(at);
    std::size_t header = 8;
    if (size == 1) {
      if (!bytes.has(at, 16)) break;
      size = bytes.u64(at + 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size - at;
    }
    if (size < header || size > bytes.size - at) break;
    boxes.push_back({std::string_view(reinterpret_cast<const char*>(bytes.data + at + 4), 4),
                     Bytes{bytes.data + at + header, static_cast<std::size_t>(size) - header}});
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

std::optional<Bytes> child(Bytes bytes, std::string_view type) {
  for (const Box& box : children(bytes)) {
    if (box.type == type) return box.payload;
  }
  return std::nullopt;
}

// The duration field of mvhd, mdhd and mehd: after the version byte, flags
// and `skip_v0` / `skip_v1` bytes, 32 or 64 bits wide by version.
std::uint64_t versioned_duration(Bytes full_box, std::size_t skip_v0, std::size_t skip_v1) {
  if (!full_box.has(0, 4)) return 0;
  if (full_box.data[0] == 1) return full_box.has(4 + skip_v1, 8) ? full_box.u64(4 + skip_v1) : 0;
  return full_box.has(4 + skip_v0, 4) ? full_box.u32(4 + skip_v0) : 0;
}

struct VideoTrack {
  std::uint32_t id = 0;
  std::uint32_t default_sample_duration = 0;  // from trex, for fragments that give none
};

struct Findings {
  bool moov = false;
  bool cut_fragment = false;        // the file ends inside a fragment header that announced samples
  std::optional<VideoTrack> video;
  std::uint64_t video_samples = 0;  // with at least their first byte in the file
  std::uint64_t duration = 0;       // any positive duration the file declares or its samples add up to
};

std::uint32_t track_id(Bytes trak) {
  auto tkhd = child(trak, "tkhd");
  if (!tkhd || !tkhd->has(0, 4)) return 0;
  const std::size_t at = tkhd->data[0] == 1 ? 20 : 12;
  return tkhd->has(at, 4) ? tkhd->u32(at) : 0;
}

bool is_video(Bytes mdia) {
  auto hdlr = child(mdia, "hdlr");
  return hdlr && hdlr->has(8, 4) && std::string_view(reinterpret_cast<const char*>(hdlr->data + 8), 4) == "vide";
}

// Samples of a plain file's sample table whose data starts inside the file.
std::uint64_t table_samples(Bytes stbl, std::uint64_t file_bytes) {
  std::uint64_t count = 0;
  if (auto stsz = child(stbl, "stsz"); stsz && stsz->has(8, 4)) count = stsz->u32(8);
  if (auto stz2 = child(stbl, "stz2"); stz2 && stz2->has(8, 4)) count = stz2->u32(8);
  if (count == 0) return 0;
  std::optional<std::uint64_t> first_chunk;
  if (auto stco = child(stbl, "stco"); stco && stco->has(4, 8) && stco->u32(4) > 0) first_chunk = stco->u32(8);
  if (auto co64 = child(stbl, "co64"); co64 && co64->has(4, 12) && co64->u32(4) > 0) first_chunk = co64->u64(8);
  return first_chunk && *first_chunk < file_bytes ? count : 0;
}

std::uint64_t table_duration(Bytes stbl) {
  auto stts = child(stbl, "stts");
  if (!stts || !stts->has(4, 4)) return 0;
  std::uint64_t total = 0;
  const std::uint32_t entries = stts->u32(4);
  for (std::size_t i = 0; i < entries && stts->has(8 + i * 8, 8); ++i) {
    total += std::uint64_t{stts->u32(8 + i * 8)} * stts->u32(12 + i * 8);
  }
  return total;
}

void read_moov(Bytes moov, std::uint64_t file_bytes, Findings& found) {
  found.moov = true;
  if (auto mvhd = child(moov, "mvhd")) found.duration += versioned_duration(*mvhd, 12, 20);
  for (const Box& box : children(moov)) {
    if (box.type != "trak" || found.video) continue;
    auto mdia = child(box.payload, "mdia");
    if (!mdia || !is_video(*mdia)) continue;
    found.video = VideoTrack{track_id(box.payload), 0};
    if (auto mdhd = child(*mdia, "mdhd")) found.duration += versioned_duration(*mdhd, 12, 20);
    auto minf = child(*mdia, "minf");
    auto stbl = minf ? child(*minf, "stbl") : std::nullopt;
    if (stbl) {
      found.video_samples += table_samples(*stbl, file_bytes);
      found.duration += table_duration(*stbl);
    }
  }
  auto mvex = child(moov, "mvex");
  if (!mvex) return;
  if (auto mehd = child(*mvex, "mehd")) found.duration += versioned_duration(*mehd, 0, 0);
  for (const Box& box : children(*mvex)) {
    if (box.type != "trex" || !found.video || !box.payload.has(4, 16)) continue;
    if (box.payload.u32(4) == found.video->id) found.video->default_sample_duration = box.payload.u32(12);
  }
}

// One track run of the video track: its samples count when their data starts
// inside the file; their durations come from the run, else the defaults.
void read_trun(Bytes trun, std::uint64_t base, std::uint32_t default_duration, std::uint64_t file_bytes,
               Findings& found) {
  if (!trun.has(0, 8)) return;
  const std::uint32_t flags = trun.u32(0) & 0xffffff;
  const std::uint32_t samples = trun.u32(4);
  std::size_t at = 8;
  std::int64_t data_offset = 0;
  if (flags & 0x1) {
    if (!trun.has(at, 4)) return;
    data_offset = static_cast<std::int32_t>(trun.u32(at));
    at += 4;
  }
  if (flags & 0x4) at += 4;
  const std::size_t per_sample = 4 * (((flags & 0x100) != 0) + ((flags & 0x200) != 0) + ((flags & 0x400) != 0) +
                                      ((flags & 0x800) != 0));
  if (per_sample > 0 && !trun.has(at, std::size_t{samples} * per_sample)) return;
  std::uint64_t duration = std::uint64_t{samples} * default_duration;
  if (flags & 0x100) {
    duration = 0;
    for (std::uint32_t i = 0; i < samples; ++i) duration += trun.u32(at + std::size_t{i} * per_sample);
  }
  const std::int64_t data_start = static_cast<std::int64_t>(base) + data_offset;
  if (samples > 0 && data_start >= 0 && static_cast<std::uint64_t>(data_start) < file_bytes) {
    found.video_samples += samples;
    found.duration += duration;
  }
}

void read_moof(Bytes moof, std::uint64_t moof_start, std::uint64_t file_bytes, Findings& found) {
  for (const Box& traf : children(moof)) {
    if (traf.type != "traf") continue;
    auto tfhd = child(traf.payload, "tfhd");
    if (!tfhd || !tfhd->has(0, 8) || tfhd->u32(4) != found.video->id) continue;
    const std::uint32_t flags = tfhd->u32(0) & 0xffffff;
    std::size_t at = 8;
    std::uint64_t base = moof_start;
    if (flags & 0x1) {
      if (!tfhd->has(at, 8)) continue;
      base = tfhd->u64(at);
      at += 8;
    }
    if (flags & 0x2) at += 4;
    std::uint32_t default_duration = found.video->default_sample_duration;
    if (flags & 0x8) {
      if (!tfhd->has(at, 4)) continue;
      default_duration = tfhd->u32(at);
    }
    const std::uint64_t samples_before = found.video_samples;
    for (const Box& box : children(traf.payload)) {
      if (box.type == "trun") read_trun(box.payload, base, default_duration, file_bytes, found);
    }
    // Where the fragment starts on the track's time line also tells that
    // the recording has a length.
    auto tfdt = child(traf.payload, "tfdt");
    if (found.video_samples > samples_before && tfdt) found.duration += versioned_duration(*tfdt, 0, 0);
  }
}

// Whether a fragment header cut off by the end of the file got as far as
// announcing samples (a track run with a count), whose data is then missing.
bool cut_run_has_samples(Bytes partial_moof) {
  const std::string_view text(reinterpret_cast<const char*>(partial_moof.data), partial_moof.size);
  for (std::size_t at = text.find("trun"); at != std::string_view::npos; at = text.find("trun", at + 4)) {
    if (partial_moof.has(at + 4, 8) && partial_moof.u32(at + 8) > 0) return true;
  }
  return false;
}

MediaVerdict verdict_of(const Findings& found) {
  if (!found.moov) return MediaVerdict::Broken;
  // A header cut off before any sample arrived: something was being recorded.
  if (found.video && found.video_samples == 0 && found.cut_fragment) return MediaVerdict::Broken;
  if (!found.video || found.video_samples == 0) return MediaVerdict::Empty;
  return found.duration > 0 ? MediaVerdict::Playable : MediaVerdict::Broken;
}

std::optional<std::vector<std::uint8_t>> read_at(std::ifstream& in, std::uint64_t at, std::uint64_t bytes) {
  if (bytes > kMaxIndexBoxBytes) return std::nullopt;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
  if (!in || static_cast<std::uint64_t>(in.gcount()) != bytes) return std::nullopt;
  return data;
}

}  // namespace

MediaVerdict check_mp4_file(const fs::path& file) {
  std::error_code error;
  const std::uint64_t file_bytes = fs::file_size(file, error);
  if (error) return MediaVerdict::Broken;
  std::ifstream in(file, std::ios::binary);
  if (!in) return MediaVerdict::Broken;

  // Top-level boxes one by one: only moov and moof are read, media data is
  // skipped. A box cut off by the end of the file ends the walk.
  Findings found;
  std::uint64_t at = 0;
  while (at < file_bytes && file_bytes - at >= 8) {
    auto head = read_at(in, at, file_bytes - at >= 16 ? 16 : 8);
    if (!head) break;
    const Bytes header{head->data(), head->size()};
    std::uint64_t size = header.u32(0);
    std::uint64_t header_bytes = 8;
    if (size == 1) {
      if (!header.has(8, 8)) break;
      size = header.u64(8);
      header_bytes = 16;
    } else if (size == 0) {
      size = file_bytes - at;
    }
    const std::string_view type(reinterpret_cast<const char*>(head->data() + 4), 4);
    if (size < header_bytes || size > file_bytes - at) {
      if (type == "moof" && at + header_bytes <= file_bytes) {
        auto rest = read_at(in, at + header_bytes, file_bytes - at - header_bytes);
        found.cut_fragment = rest && cut_run_has_samples(Bytes{rest->data(), rest->size()});
      }
      break;
    }
    if (type == "moov" || (type == "moof" && found.video)) {
      auto payload = read_at(in, at + header_bytes, size - header_bytes);
      if (!payload) break;
      const Bytes bytes{payload->data(), payload->size()};
      if (type == "moov" && !found.moov) read_moov(bytes, file_bytes, found);
      if (type == "moof") read_moof(bytes, at, file_bytes, found);
      // Enough is known once one sample and a duration are there.
      if (verdict_of(found) == MediaVerdict::Playable) return MediaVerdict::Playable;
    }
    at += size;
  }
  return verdict_of(found);
}

}  // namespace recorder::engine
