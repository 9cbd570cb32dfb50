// Ending a recording: stop the output for sure, take the capture down, and
// only then touch the file.
#include <variant>

#include <fmt/format.h>

#include "common/path_text.h"
#include "common/utf8.h"
#include "common/log/log.h"
#include "platform/platform.h"
#include "recorder/engine/log_target.h"
#include "recorder/engine/recorder.h"

namespace recorder::engine {

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space at both ends.
std::string trim_unicode(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = common::utf8::decode(text, pos);
    const std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || !is_unicode_space(decoded->code_point)) {
      if (!seen) begin = pos;
      seen = true;
      end = pos + length;
    }
    pos += length;
  }
  return seen ? text.substr(begin, end - begin) : std::string();
}

// The output has stopped writing when it is neither active nor reconnecting.
std::optional<std::string> unconfirmed_stop(RecordingOutput& output) {
  auto active = output.active();
  if (!active.ok() || active.value()) return std::string("无法确认录制输出已停止");
  auto reconnecting = output.reconnecting();
  if (!reconnecting.ok() || reconnecting.value()) return std::string("无法确认录制输出已停止");
  return std::nullopt;
}

// Where the work folder is once its output has stopped. Someone may have
// renamed or deleted it (or a folder above it) while it was recorded into;
// the open file went along with a rename.
struct Whereabouts {
  enum class Kind { InPlace, Moved, Deleted };
  Kind kind = Kind::InPlace;
  std::filesystem::path folder;  // where it is now, or where it was when that is all we know
  bool known = false;            // `folder` is where it is now
};

Whereabouts work_folder_whereabouts(const std::filesystem::path& session_dir, const FolderPlace& place) {
  // Only a real folder can be it: a link put in its place leads to someone
  // else's files.
  const bool there = platform::is_real_folder(session_dir);
  std::error_code ec;
  switch (place.kind) {
    case FolderPlace::Kind::Deleted: return {Whereabouts::Kind::Deleted, session_dir, false};
    case FolderPlace::Kind::At:
      if (there && std::filesystem::equivalent(place.path, session_dir, ec)) return {};
      return {Whereabouts::Kind::Moved, place.path, true};
    case FolderPlace::Kind::Unknown: break;
  }
  if (there) return {};
  return {Whereabouts::Kind::Moved, session_dir, false};
}

// What saving did with a recording's file.
enum class FileFate {
  Saved,     // saved, and offered in the save window
  NoneMade,  // its folder held no recording and was deleted
  Told,      // anything else: not saved now, and the user was told what became of it
};

// Tells where the recording went when its folder did not stay in place.
common::Status report_lost_work_folder(RecordingFiles& files, const RecordingSession& session,
                                       const Whereabouts& whereabouts, FileFate& fate) {
  fate = FileFate::Told;
  const std::string was = common::path_to_utf8(session.session_dir / "rec.mp4");
  if (whereabouts.kind == Whereabouts::Kind::Deleted) {
    // The file went with its folder: nothing is left to save or recover.
    common::log_error(kTarget, fmt::format("工作文件夹在录制中被删除：{}", common::path_to_utf8(session.session_dir)));
    std::string text = fmt::format("工作文件夹在录制中被删除，录像未能保存：{}", was);
    files.set_recording_marker(std::nullopt);
    files.log_and_notify(text);
    return common::error(text);
  }
  const std::string now = common::path_to_utf8(whereabouts.folder / "rec.mp4");
  common::log_error(kTarget, whereabouts.known ? fmt::format("工作文件夹在录制中被移走 {} -> {}", was, now)
                                                 : fmt::format("工作文件夹在录制中已不在原处：{}", was));
  if (whereabouts.known) {
    // The output has stopped and the folder's place is known: save it from
    // there now, as the next start would, rather than leave it to a marker
    // the next recording replaces.
    const RecordingFiles::MovedRecovery recovered = files.recover_moved(whereabouts.folder);
    if (recovered.saved) {
      files.set_recording_marker(std::nullopt);
      files.log_and_notify(
          fmt::format("录制中文件夹被移走，录像已保存到 {}", common::path_to_utf8(*recovered.saved)));
      fate = FileFate::Saved;
      return {};
    }
    if (recovered.held_nothing) {
      files.set_recording_marker(std::nullopt);
      fate = FileFate::NoneMade;
      return {};
    }
    if (recovered.tried) {
      // Saving said what went wrong; a folder it left is found like any other.
      std::error_code ec;
      const bool left = std::filesystem::exists(platform::entry_status(whereabouts.folder, ec));
      if (!left) {
        files.set_recording_marker(std::nullopt);
        return {};
      }
      files.set_recording_marker(whereabouts.folder);
      return common::error(fmt::format("保存录像失败，原始文件在 {}", now));
    }
  }
  // The marker stays, following the folder where it is known: the next start
  // saves the file when the folder still lies in a work root.
  if (whereabouts.known) files.set_recording_marker(whereabouts.folder);
  files.log_and_notify(fmt::format("保存录像失败，原始文件在 {}", now));
  return common::error(fmt::format("保存录像失败，原始文件在 {}", now));
}

// Skipping deletes the recording where its folder is now: someone may have
// renamed the save folder meanwhile. When that place is unknown or the
// deletion fails, the marker follows the folder so that a later start finds
// it, and the user is told.
common::Status skip_recording(RecordingFiles& files, const RecordingSession& session,
                              const Whereabouts& whereabouts) {
  const std::string was = common::path_to_utf8(session.session_dir / "rec.mp4");
  switch (whereabouts.kind) {
    case Whereabouts::Kind::Deleted:
      // Gone with its folder, as skipping wanted.
      common::log_warn(kTarget, fmt::format("工作文件夹在录制中被删除：{}", common::path_to_utf8(session.session_dir)));
      files.set_recording_marker(std::nullopt);
      return {};
    case Whereabouts::Kind::Moved:
      if (!whereabouts.known) {
        // The marker keeps naming where it was: that is all there is to go by.
        common::log_error(kTarget, fmt::format("工作文件夹在录制中已不在原处：{}", was));
        std::string text = fmt::format("删除录像失败，工作文件夹在录制中已不在原处：{}", was);
        files.log_and_notify(text);
        return common::error(text);
      }
      common::log_warn(kTarget, fmt::format("工作文件夹在录制中被移走 {} -> {}", was,
                                               common::path_to_utf8(whereabouts.folder / "rec.mp4")));
      break;
    case Whereabouts::Kind::InPlace: break;
  }
  const std::filesystem::path folder =
      whereabouts.kind == Whereabouts::Kind::Moved ? whereabouts.folder : session.session_dir;
  common::Status deleted = files.delete_session(folder);
  files.set_recording_marker(deleted.ok() ? std::nullopt : std::optional<std::filesystem::path>(folder));
  return deleted;
}

// What the user is told of a helper a stop had to end.
std::string helper_cut_text(HelperCut cut) {
  switch (cut) {
    case HelperCut::Stalled: return "混流进程停止写入后没有退出，已被结束";
    case HelperCut::Stopped: return "混流进程被停住，已被结束";
    case HelperCut::NotEnded: return "混流进程卡住后未能被结束，之后才退出";
    case HelperCut::OutOfTime: break;
  }
  return "混流进程在停止时限内没有写完，已被结束";
}

// Tells the user what became of a recording whose output or muxer helper a
// stop had to end, as the save did it. A cut file that was saved may miss
// its end; one the save found empty and deleted was never made. Whatever
// else the save did, it said itself.
void report_cut_recording(RecordingFiles& files, const std::string& game, FileFate fate,
                          const std::optional<HelperCut>& cut, bool ended_stuck) {
  switch (fate) {
    case FileFate::Saved:
      if (cut) files.log_and_notify(fmt::format("录制 {} 的录像可能不完整：{}", game, helper_cut_text(*cut)));
      return;
    case FileFate::NoneMade:
      if (cut || ended_stuck) {
        files.log_and_notify(fmt::format("录制 {} 没有生成录像文件：{}", game,
                                         ended_stuck ? std::string("录制输出没有写出任何画面") : helper_cut_text(*cut)));
      }
      return;
    case FileFate::Told: return;
  }
}

// Takes the recording's sources out of the scene and makes sure its output
// stops when an exception leaves finish_recording before it got that far.
class CaptureTeardown {
 public:
  CaptureTeardown(CaptureEngine& capture, RecordingSession& session) : capture_(capture), session_(session) {}
  ~CaptureTeardown() {
    if (done_) return;
    try {
      auto active = session_.output->active();
      if (!active.ok() || active.value()) (void)session_.output->stop();
    } catch (...) {
    }
    try {
      remove();
    } catch (...) {
    }
  }
  CaptureTeardown(const CaptureTeardown&) = delete;
  CaptureTeardown& operator=(const CaptureTeardown&) = delete;

  void remove() {
    done_ = true;
    if (session_.candidate) {
      const CandidateItem item = session_.candidate->item;
      session_.candidate.reset();
      capture_.remove_candidate_items(item);
    }
    capture_.remove_capture_items();
    if (session_.mic) {
      const std::uint64_t mic = *session_.mic;
      session_.mic.reset();
      capture_.remove_microphone(mic);
    }
  }

 private:
  CaptureEngine& capture_;
  RecordingSession& session_;
  bool done_ = false;
};

}  // namespace

common::Status Recorder::finish_recording(RecordingSession session, FinishChoice choice, const std::string& reason) {
  CaptureTeardown teardown(ports_.capture, session);
  ports_.shell.clear_pending_choice_of(session.session_id);

  RecordingOutput& output = *session.output;
  bool neither_stop_came = false;
  if (auto stopped = output.stop(); !stopped.ok()) {
    common::log_warn(kTarget, fmt::format("常规停止录制输出失败：{}", stopped.error()));
    bool force = true;
    if (auto active = output.active(); active.ok() && !active.value()) {
      auto reconnecting = output.reconnecting();
      force = !reconnecting.ok() || reconnecting.value();
    }
    if (force) {
      if (auto forced = output.force_stop(); !forced.ok()) {
        common::log_error(kTarget, fmt::format("强制停止录制输出失败：{}", forced.error()));
        neither_stop_came = true;
      }
    }
  }
  auto unconfirmed = unconfirmed_stop(output);
  bool ended_stuck = false;
  if (unconfirmed && neither_stop_came) {
    // libobs waits for good (also when the output is released): for the
    // muxer helper that hangs, or for a packet that never comes. Ending it
    // is the one way to the file and the next recording.
    if (auto ended = output.end_stuck_output(); !ended.ok()) {
      common::log_error(kTarget, fmt::format("结束卡住的录制输出失败：{}", ended.error()));
    } else {
      common::log_warn(kTarget, ended.value() == StuckEnding::HelperEnded
                                       ? "录制输出停不下来，已结束卡住的混流进程"
                                       : "录制输出停不下来，已在 libobs 中直接结束它");
      ended_stuck = true;
    }
    unconfirmed = unconfirmed_stop(output);
  }

  teardown.remove();
  ports_.shell.publish_status(RecordingStatus::idle());

  const std::filesystem::path file = session.session_dir / "rec.mp4";
  std::error_code file_error;
  // A folder that cannot be looked into counts as holding the file.
  const bool file_made = std::filesystem::exists(file, file_error) || file_error;
  // A muxer helper that hung can have written none of what it was given:
  // ending it lost that, and its file is too small to hold a recording.
  std::error_code size_error;
  const std::uintmax_t file_bytes = file_made ? std::filesystem::file_size(file, size_error) : 0;
  const bool file_holds_nothing = !file_made || (!size_error && file_bytes < kMinKeptBytes);
  if (unconfirmed) {
    common::log_error(kTarget, fmt::format("结束录制 {}（{}）失败，输出未确认停止：{}", session.first_game, reason,
                                              *unconfirmed));
    log_and_notify(file_made
                       ? fmt::format("停止录制失败，原始文件保留在 {}：{}", common::path_to_utf8(file), *unconfirmed)
                       : fmt::format("停止录制失败，没有生成录像文件：{}", *unconfirmed));
    std::string text = fmt::format("停止录制失败：{}", *unconfirmed);
    answer_choice(session.kept_reply, ChoiceReply::failed(text));
    return common::error(text);
  }

  const Whereabouts whereabouts = work_folder_whereabouts(session.session_dir, output.work_folder_place());
  const std::optional<HelperCut> cut = output.helper_cut();
  // The file is complete, or as complete as it will get. The output holds the
  // work folder's lock, which on Windows is an open file that keeps the
  // folder from being emptied.
  session.output.reset();

  common::log_info(kTarget, fmt::format("结束录制 {}（{}）", session.first_game, reason));
  // Whatever the helper had not written yet is lost with it; the file is
  // saved all the same, and the user told once the save has done with it.
  // A recording the user throws away needs no word that it may be cut.
  const bool kept = choice.kind != FinishChoice::Kind::Skip && choice.kind != FinishChoice::Kind::Discard;
  if (!kept && ended_stuck && file_holds_nothing) {
    log_and_notify(fmt::format("录制 {} 没有生成录像文件：录制输出没有写出任何画面", session.first_game));
  }
  if (choice.kind == FinishChoice::Kind::Skip) {
    auto result = skip_recording(files_, session, whereabouts);
    answer_choice(session.kept_reply, ChoiceReply::of(ChoiceOutcome::Ended));
    return result;
  }
  if (whereabouts.kind != Whereabouts::Kind::InPlace) {
    FileFate fate = FileFate::Told;
    auto result = report_lost_work_folder(files_, session, whereabouts, fate);
    if (kept) report_cut_recording(files_, session.first_game, fate, cut, ended_stuck);
    const bool asked = std::holds_alternative<PhaseWaitingChoice>(session.phase) ||
                       std::holds_alternative<PhasePreparingDesktop>(session.phase);
    if (asked && choice.kind == FinishChoice::Kind::AutoSave) {
      ports_.shell.post_save_popup_refresh(files_.pending_files_left());
    }
    answer_choice(session.kept_reply, ChoiceReply::of(ChoiceOutcome::Ended));
    return result;
  }
  common::Status result;
  FileFate fate = FileFate::Told;  // a save that failed said so itself
  switch (choice.kind) {
    case FinishChoice::Kind::AutoSave: {
      const bool asked = std::holds_alternative<PhaseWaitingChoice>(session.phase) ||
                         std::holds_alternative<PhasePreparingDesktop>(session.phase);
      const auto saved = files_.save_with_template(session.session_dir, session.first_game, session.started_at_s);
      if (saved.ok()) fate = saved.value() ? FileFate::Saved : FileFate::NoneMade;
      if (fate != FileFate::Saved && asked) ports_.shell.post_save_popup_refresh(files_.pending_files_left());
      break;
    }
    case FinishChoice::Kind::SaveDefault:
    case FinishChoice::Kind::SaveAs:
    case FinishChoice::Kind::Discard: {
      std::optional<std::string> name;
      if (choice.kind == FinishChoice::Kind::SaveAs) {
        std::string trimmed = trim_unicode(choice.name);
        if (!trimmed.empty()) name = std::move(trimmed);
      }
      const bool recycle = choice.kind == FinishChoice::Kind::Discard;
      const auto saved = files_.apply_save_choice(session.session_dir, session.first_game, session.started_at_s,
                                                  name, recycle);
      if (!saved.ok()) {
        result = common::error(saved.error());
      } else {
        fate = saved.value() ? FileFate::Saved : FileFate::NoneMade;
      }
      break;
    }
    case FinishChoice::Kind::Skip: break;  // done above
  }
  if (kept) report_cut_recording(files_, session.first_game, fate, cut, ended_stuck);
  files_.set_recording_marker(std::nullopt);
  answer_choice(session.kept_reply, ChoiceReply::of(ChoiceOutcome::Ended));
  return result;
}

}  // namespace recorder::engine
