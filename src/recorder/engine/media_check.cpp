/*
 * Opens a recording with libavformat and returns one verdict: Broken when it cannot be opened,
 * Empty when it has no video stream or no video packet, and Playable only when a video packet
 * exists and a duration is known.
 */
#include "recorder/engine/media_check.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <memory>

namespace recorder::engine {

namespace {

// Lets unique_ptr close the input, since avformat_close_input takes the pointer's address.
struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// A duration counts only when it is set and positive: the container's first, then the video
// stream's.
bool has_duration(const AVFormatContext& context, const AVStream& video) {
  if (context.duration != AV_NOPTS_VALUE && context.duration > 0) return true;
  return video.duration != AV_NOPTS_VALUE && video.duration > 0;
}

}  // namespace

MediaVerdict check_media_file(const std::filesystem::path& file) {
  // A damaged file is an expected case here, not something to print.
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) != 0) return MediaVerdict::Broken;
  Input input(raw);

  const int video_index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video_index < 0) return MediaVerdict::Empty;

  // One video packet is enough to know something was recorded.
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet) return MediaVerdict::Broken;
  bool has_sample = false;
  // Stops at the first packet of the video stream; packets of other streams are released and
  // skipped.
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const bool video = packet->stream_index == video_index;
    av_packet_unref(packet.get());
    if (video) {
      has_sample = true;
      break;
    }
  }
  if (!has_sample) return MediaVerdict::Empty;
  // A video packet with no known duration gives Broken, not Empty.
  return has_duration(*input, *input->streams[video_index]) ? MediaVerdict::Playable : MediaVerdict::Broken;
}

}  // namespace recorder::engine
