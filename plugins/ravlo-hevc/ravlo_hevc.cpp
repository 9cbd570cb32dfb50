// ravlo-hevc: a libobs video encoder "ravlo_x265" with codec "hevc" over
// libx265. Software only (no texture input), so Ravlo ranks it after any
// hardware HEVC encoder.
#include <obs-module.h>
#include <obs-nal.h>
#include <util/platform.h>
#include <x265.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_delay.h"

OBS_DECLARE_MODULE()

namespace {

// ultrafast keeps 720p60 in real time on a few cores; slower presets do not.
constexpr const char* kPreset = "ultrafast";
// No look-ahead, no B-frames, one frame in flight: every frame put in comes
// out as a packet at once. x265's usual pipeline holds 14 frames, which on a
// starved CPU is seconds of recorded time that every stop waits for.
constexpr const char* kTune = "zerolatency";
constexpr int kKeyframeSeconds = 2;
constexpr int kDefaultBitrateKbps = 2500;
// A frame older than this is not encoded: a slow encoder stays this close to
// real time instead of queueing minutes of work for the stop to wait on.
constexpr uint64_t kMaxLateNs = 1000000000ULL;

// Where the encoder stands against real time. libobs hands one frame per
// frame interval of recorded time (the same buffer again, at once, for each
// interval a late frame covers), so the n-th frame is due n intervals after
// the start; a frame handed after the encoder sat waiting is fresh.
struct Pace {
  uint64_t frame_interval_ns = 0;
  uint64_t handed = 0;
  uint64_t encoded = 0;
  uint64_t repeats_skipped = 0;
  uint64_t late_skipped = 0;
  int64_t fresh_offset_ns = 0;  // wall time minus recorded time of the freshest frame
  uint64_t max_age_ns = 0;
  uint64_t last_return_ns = 0;
  const uint8_t* last_frame = nullptr;
  uint64_t last_key_ns = 0;  // recorded time of the last key frame asked for
  bool behind_reported = false;
};

struct HevcEncoder {
  obs_encoder_t* encoder = nullptr;
  x265_param* param = nullptr;
  x265_encoder* x265 = nullptr;
  x265_picture* picture = nullptr;
  std::vector<uint8_t> headers;
  std::vector<uint8_t> packet;
  // x265 takes planar chroma only: NV12's interleaved UV is split into these.
  bool nv12_input = false;
  uint32_t chroma_width = 0;
  uint32_t chroma_height = 0;
  std::vector<uint8_t> u_plane;
  std::vector<uint8_t> v_plane;
  int keyframe_frames = 0;
  uint32_t test_delay_ms = 0;
  Pace pace;
};

const char* encoder_name(void*) { return "Ravlo HEVC (x265)"; }

void encoder_defaults(obs_data_t* settings) {
  obs_data_set_default_string(settings, "rate_control", "CBR");
  obs_data_set_default_int(settings, "bitrate", kDefaultBitrateKbps);
}

obs_properties_t* encoder_properties(void*) {
  obs_properties_t* props = obs_properties_create();
  obs_property_t* rc = obs_properties_add_list(props, "rate_control", "Rate control", OBS_COMBO_TYPE_LIST,
                                               OBS_COMBO_FORMAT_STRING);
  obs_property_list_add_string(rc, "CBR", "CBR");
  obs_property_list_add_string(rc, "ABR", "ABR");
  obs_property_t* bitrate = obs_properties_add_int(props, "bitrate", "Bitrate", 50, 300000, 50);
  obs_property_int_set_suffix(bitrate, " Kbps");
  return props;
}

void apply_rate(x265_param* param, obs_data_t* settings) {
  const int bitrate = static_cast<int>(obs_data_get_int(settings, "bitrate"));
  const char* rc = obs_data_get_string(settings, "rate_control");
  param->rc.rateControlMode = X265_RC_ABR;
  param->rc.bitrate = bitrate > 0 ? bitrate : kDefaultBitrateKbps;
  if (rc == nullptr || std::strcmp(rc, "CBR") == 0) {
    // Constant rate: a one-second buffer at the target rate.
    param->rc.vbvMaxBitrate = param->rc.bitrate;
    param->rc.vbvBufferSize = param->rc.bitrate;
  }
}

void encoder_destroy(void* data) {
  auto* enc = static_cast<HevcEncoder*>(data);
  if (enc == nullptr) return;
  const Pace& pace = enc->pace;
  if (pace.handed > 0) {
    blog(LOG_INFO, "[ravlo-hevc] 编码器收到 %llu 帧，编码 %llu 帧，跳过重复 %llu 帧、过时 %llu 帧，最多落后 %llu 毫秒",
         static_cast<unsigned long long>(pace.handed), static_cast<unsigned long long>(pace.encoded),
         static_cast<unsigned long long>(pace.repeats_skipped), static_cast<unsigned long long>(pace.late_skipped),
         static_cast<unsigned long long>(pace.max_age_ns / 1000000));
  }
  if (enc->x265) x265_encoder_close(enc->x265);
  if (enc->picture) x265_picture_free(enc->picture);
  if (enc->param) x265_param_free(enc->param);
  delete enc;
}

void* encoder_create(obs_data_t* settings, obs_encoder_t* encoder) {
  auto* enc = new HevcEncoder;
  enc->encoder = encoder;
  video_t* video = obs_encoder_video(encoder);
  const video_output_info* voi = video_output_get_info(video);
  const uint32_t width = obs_encoder_get_width(encoder);
  const uint32_t height = obs_encoder_get_height(encoder);

  enc->param = x265_param_alloc();
  if (enc->param == nullptr || x265_param_default_preset(enc->param, kPreset, kTune) != 0) {
    blog(LOG_ERROR, "[ravlo-hevc] x265 rejected the preset %s with the tune %s", kPreset, kTune);
    encoder_destroy(enc);
    return nullptr;
  }
  x265_param* p = enc->param;
  p->sourceWidth = static_cast<int>(width);
  p->sourceHeight = static_cast<int>(height);
  p->fpsNum = voi->fps_num;
  p->fpsDenom = voi->fps_den;
  p->internalCsp = X265_CSP_I420;
  p->keyframeMax = static_cast<int>(kKeyframeSeconds * voi->fps_num / voi->fps_den);
  p->bOpenGOP = 0;  // every key frame an IDR, so players can seek to it
  p->bRepeatHeaders = 0;
  p->bAnnexB = 1;
  p->bEmitInfoSEI = 0;
  p->logLevel = X265_LOG_WARNING;
  if (voi->colorspace == VIDEO_CS_709) {
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = 1;
    p->vui.transferCharacteristics = 1;
    p->vui.matrixCoeffs = 1;
    p->vui.bEnableVideoFullRangeFlag = voi->range == VIDEO_RANGE_FULL ? 1 : 0;
  }
  apply_rate(p, settings);

  enc->x265 = x265_encoder_open(p);
  if (enc->x265 == nullptr) {
    blog(LOG_ERROR, "[ravlo-hevc] x265 could not open an encoder for %ux%u", width, height);
    encoder_destroy(enc);
    return nullptr;
  }
  // libobs hands us its own output format when we accept it, so the canvas's
  // NV12 reaches us without a second colour conversion on its video thread.
  enc->nv12_input = voi->format != VIDEO_FORMAT_I420;
  enc->chroma_width = (width + 1) / 2;
  enc->chroma_height = (height + 1) / 2;
  if (enc->nv12_input) {
    enc->u_plane.resize(static_cast<size_t>(enc->chroma_width) * enc->chroma_height);
    enc->v_plane.resize(enc->u_plane.size());
  }
  enc->pace.frame_interval_ns = 1000000000ULL * voi->fps_den / voi->fps_num;
  enc->keyframe_frames = p->keyframeMax;
  if (const char* delay = std::getenv(ravlo_hevc::kTestDelayVariable); delay != nullptr && *delay != '\0') {
    if (const auto delay_ms = ravlo_hevc::parse_test_delay_ms(delay)) {
      enc->test_delay_ms = *delay_ms;
    } else {
      blog(LOG_WARNING, "[ravlo-hevc] 忽略 %s=%.32s：只取 0 到 %u 的整数毫秒", ravlo_hevc::kTestDelayVariable, delay,
           ravlo_hevc::kMaxTestDelayMs);
    }
  }
  enc->picture = x265_picture_alloc();
  x265_picture_init(p, enc->picture);

  x265_nal* nals = nullptr;
  uint32_t nal_count = 0;
  if (x265_encoder_headers(enc->x265, &nals, &nal_count) < 0) {
    blog(LOG_ERROR, "[ravlo-hevc] x265 gave no stream headers");
    encoder_destroy(enc);
    return nullptr;
  }
  for (uint32_t i = 0; i < nal_count; ++i)
    enc->headers.insert(enc->headers.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);

  blog(LOG_INFO, "[ravlo-hevc] %ux%u at %u/%u fps, %s %s, %d kbit/s, key frame every %d frames", width, height,
       voi->fps_num, voi->fps_den, kPreset, kTune, p->rc.bitrate, p->keyframeMax);
  return enc;
}

void split_chroma(const uint8_t* uv, uint32_t uv_stride, uint32_t width, uint32_t height, uint8_t* u, uint8_t* v) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = uv + static_cast<size_t>(y) * uv_stride;
    uint8_t* u_row = u + static_cast<size_t>(y) * width;
    uint8_t* v_row = v + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      u_row[x] = row[2 * x];
      v_row[x] = row[2 * x + 1];
    }
  }
}

// Whether to encode the frame libobs hands now. A repeat of the frame just
// handed (libobs's way of filling the intervals a late frame covers) adds
// nothing to the picture, and a frame older than kMaxLateNs would only
// deepen the backlog: both are left out. The frames that are encoded keep
// their own timestamps, so the file's timeline and its sound stay whole.
bool worth_encoding(HevcEncoder* enc, const encoder_frame* frame) {
  Pace& pace = enc->pace;
  const uint64_t now_ns = os_gettime_ns();
  const bool waited = pace.handed == 0 || now_ns - pace.last_return_ns > 2 * pace.frame_interval_ns;
  const int64_t offset_ns = static_cast<int64_t>(now_ns) - static_cast<int64_t>(pace.handed * pace.frame_interval_ns);
  pace.fresh_offset_ns = waited ? offset_ns : std::min(pace.fresh_offset_ns, offset_ns);
  const uint64_t age_ns = static_cast<uint64_t>(offset_ns - pace.fresh_offset_ns);
  pace.max_age_ns = std::max(pace.max_age_ns, age_ns);
  const bool repeat = !waited && frame->data[0] == pace.last_frame;
  pace.last_frame = frame->data[0];
  ++pace.handed;

  if (repeat) {
    ++pace.repeats_skipped;
  } else if (age_ns > kMaxLateNs) {
    ++pace.late_skipped;
  } else {
    return true;
  }
  // A repeat alone is also what a late render leaves; the encoder is behind
  // when frames queue up for it.
  if (!pace.behind_reported && age_ns > 4 * pace.frame_interval_ns) {
    pace.behind_reported = true;
    blog(LOG_WARNING, "[ravlo-hevc] 编码器跟不上 %ux%u 的画面（落后 %llu 毫秒）：不再编码重复和过时的帧，录像的时长和声音不变",
         obs_encoder_get_width(enc->encoder), obs_encoder_get_height(enc->encoder),
         static_cast<unsigned long long>(age_ns / 1000000));
  }
  return false;
}

// Key frames stay two seconds of recorded time apart when frames are left
// out (the file plays up to its last key frame whatever ends the program);
// with every frame encoded this asks for the key frames x265 makes anyway.
int slice_type_for(HevcEncoder* enc) {
  Pace& pace = enc->pace;
  const uint64_t recorded_ns = (pace.handed - 1) * pace.frame_interval_ns;
  const uint64_t key_every_ns = static_cast<uint64_t>(enc->keyframe_frames) * pace.frame_interval_ns;
  if (pace.encoded == 0 || recorded_ns - pace.last_key_ns < key_every_ns) return X265_TYPE_AUTO;
  pace.last_key_ns = recorded_ns;
  return X265_TYPE_IDR;
}

bool encoder_encode(void* data, encoder_frame* frame, encoder_packet* packet, bool* received) {
  auto* enc = static_cast<HevcEncoder*>(data);
  if (!worth_encoding(enc, frame)) {
    *received = false;
    enc->pace.last_return_ns = os_gettime_ns();
    return true;
  }
  if (enc->test_delay_ms > 0) os_sleep_ms(enc->test_delay_ms);
  x265_picture* pic = enc->picture;
  pic->planes[0] = frame->data[0];
  pic->stride[0] = static_cast<int>(frame->linesize[0]);
  if (enc->nv12_input) {
    split_chroma(frame->data[1], frame->linesize[1], enc->chroma_width, enc->chroma_height, enc->u_plane.data(),
                 enc->v_plane.data());
    pic->planes[1] = enc->u_plane.data();
    pic->planes[2] = enc->v_plane.data();
    pic->stride[1] = static_cast<int>(enc->chroma_width);
    pic->stride[2] = static_cast<int>(enc->chroma_width);
  } else {
    for (int plane = 1; plane < 3; ++plane) {
      pic->planes[plane] = frame->data[plane];
      pic->stride[plane] = static_cast<int>(frame->linesize[plane]);
    }
  }
  pic->pts = frame->pts;
  pic->sliceType = slice_type_for(enc);

  x265_picture out;
  x265_picture_init(enc->param, &out);
  x265_nal* nals = nullptr;
  uint32_t nal_count = 0;
  const int encoded = x265_encoder_encode(enc->x265, &nals, &nal_count, pic, &out);
  ++enc->pace.encoded;
  enc->pace.last_return_ns = os_gettime_ns();
  if (encoded < 0) {
    blog(LOG_ERROR, "[ravlo-hevc] x265 failed to encode a frame");
    return false;
  }
  *received = encoded > 0 && nal_count > 0;
  if (!*received) return true;

  enc->packet.clear();
  for (uint32_t i = 0; i < nal_count; ++i)
    enc->packet.insert(enc->packet.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);

  const video_output_info* voi = video_output_get_info(obs_encoder_video(enc->encoder));
  packet->data = enc->packet.data();
  packet->size = enc->packet.size();
  packet->type = OBS_ENCODER_VIDEO;
  packet->pts = out.pts;
  packet->dts = out.dts;
  packet->timebase_num = static_cast<int32_t>(voi->fps_den);
  packet->timebase_den = static_cast<int32_t>(voi->fps_num);
  packet->keyframe = IS_X265_TYPE_I(out.sliceType);
  packet->priority = packet->keyframe ? OBS_NAL_PRIORITY_HIGHEST : OBS_NAL_PRIORITY_HIGH;
  return true;
}

bool encoder_extra_data(void* data, uint8_t** extra, size_t* size) {
  auto* enc = static_cast<HevcEncoder*>(data);
  if (enc->headers.empty()) return false;
  *extra = enc->headers.data();
  *size = enc->headers.size();
  return true;
}

// NV12 (split here) or I420 (taken as it is); anything else is converted to
// NV12 by libobs.
void encoder_video_info(void*, video_scale_info* info) {
  if (info->format != VIDEO_FORMAT_I420) info->format = VIDEO_FORMAT_NV12;
}

}  // namespace

MODULE_EXPORT const char* obs_module_description(void) { return "Ravlo software HEVC encoder (libx265)"; }

bool obs_module_load(void) {
  static obs_encoder_info info = {};
  info.id = "ravlo_x265";
  info.type = OBS_ENCODER_VIDEO;
  info.codec = "hevc";
  info.get_name = encoder_name;
  info.create = encoder_create;
  info.destroy = encoder_destroy;
  info.encode = encoder_encode;
  info.get_defaults = encoder_defaults;
  info.get_properties = encoder_properties;
  info.get_extra_data = encoder_extra_data;
  info.get_video_info = encoder_video_info;
  info.caps = 0;
  obs_register_encoder(&info);
  return true;
}
