#include "recorder/engine/files.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "common/local_time.h"
#include "common/path_text.h"
#include "config/naming.h"
#include "common/utf8.h"
#include "common/log/log.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "recorder/engine/log_target.h"
#ifdef _WIN32
#include "recorder/engine/mp4_check.h"
#else
#include "recorder/engine/media_check.h"
#endif
#include "recorder/engine/rules.h"

namespace recorder::engine {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
using DefaultMediaCheck = Mp4MediaCheck;
#else
using DefaultMediaCheck = AvformatMediaCheck;
#endif

std::string errno_text(int code) { return platform::file_error_text(std::error_code(code, std::generic_category())); }

// The names a recording writes into its work folder.
bool is_work_file_name(const fs::path& name) {
  return name == "game.txt" || name == "tpl.txt" || name == "rec.mp4"
#ifdef _WIN32
         || name == ".ravlo-lock"
#endif
      ;
}

const char* file_type_text(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular: return "文件";
    case fs::file_type::directory: return "目录";
    case fs::file_type::symlink: return "链接";
    case fs::file_type::fifo: return "命名管道";
    case fs::file_type::block:
    case fs::file_type::character: return "设备";
    case fs::file_type::socket: return "套接字";
    default: return "特殊文件";
  }
}

// Whether "rec.mp4" may still be in `dir`: only a sure "not there" says no.
bool recording_left_in(const fs::path& dir) {
  std::error_code ec;
  return platform::entry_status(dir / "rec.mp4", ec).type() != fs::file_type::not_found;
}

}  // namespace

bool is_work_folder(const fs::path& dir) {
  if (!platform::is_real_folder(dir)) return false;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (!is_work_file_name(it->path().filename())) return false;
    std::error_code status_error;
    const fs::file_status status = platform::entry_status(it->path(), status_error);
    if (status_error || fs::is_directory(status)) return false;
  }
  return !ec;
}

std::error_code remove_work_folder(const fs::path& dir) {
  std::error_code ec;
  const fs::file_type type = platform::entry_status(dir, ec).type();
  // Gone already is done; a path below a file is not.
  if (ec && ec != std::errc::no_such_file_or_directory) return ec;
  if (type == fs::file_type::not_found) return {};
  // A link in the folder's place leads to someone else's files.
  if (type != fs::file_type::directory) return std::make_error_code(std::errc::not_a_directory);
  // By name, never recursively, and only real files: whatever someone put
  // there, a link under one of our names too, keeps the folder, and nothing
  // below is ever followed.
  for (const char* name : {"game.txt", "tpl.txt", "rec.mp4"
#ifdef _WIN32
                           , ".ravlo-lock"
#endif
       }) {
    if (!platform::is_real_file(dir / name)) continue;
    std::error_code ignored;
    fs::remove(dir / name, ignored);
  }
  fs::remove(dir, ec);
  return ec;
}

fs::path session_out_dir(const fs::path& session_dir, const fs::path& fallback) {
  fs::path dir = session_dir;
  if (!dir.has_filename()) dir = dir.parent_path();
  const fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return fallback;
  const fs::path grandparent = parent.parent_path();
  if (grandparent.empty() || grandparent == parent) return fallback;
  return grandparent;
}

bool same_path(const fs::path& a, const fs::path& b) {
  auto trimmed = [](fs::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
  };
  return trimmed(a) == trimmed(b);
}

std::optional<config::LocalDateTime> local_time_of(std::int64_t unix_seconds) {
  if (unix_seconds < std::numeric_limits<std::time_t>::min() || unix_seconds > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const auto moment = static_cast<std::time_t>(unix_seconds);
  if (!common::local_clock(moment).valid) return std::nullopt;
  return config::local_date_time(moment);
}

std::string render_recording_name(const std::string& name_template, const std::string& game,
                                  std::int64_t started_at_s) {
  return config::render_name_template(name_template, game,
                                      local_time_of(started_at_s).value_or(config::LocalDateTime{}));
}

common::Result<fs::path> prepare_work_folder(const fs::path& work_root, std::int64_t started_at_s,
                                             const std::string& game, const std::string& name_template) {
  std::error_code ignored;
  fs::create_directories(work_root, ignored);
  // Recovery never searches a linked work root, so nothing is recorded into one.
  std::error_code status_error;
  if (platform::entry_status(work_root, status_error).type() == fs::file_type::symlink) {
    return common::error(
        fmt::format("工作目录 {} 是链接，不是真正的文件夹：{}", kWorkRootName, common::path_to_utf8(work_root)));
  }
  // A folder already there may be another recording's, or planted with a FIFO
  // or a link for a name: only a folder made here and now is written into.
  for (int offset = 0; offset < kWorkFolderNameTries; ++offset) {
    const fs::path session_dir = work_root / std::to_string(started_at_s + offset);
    std::error_code ec;
    const bool created = fs::create_directory(session_dir, ec);
    if (!created && (!ec || ec == std::errc::file_exists)) continue;
    if (ec) return common::error(platform::file_error_text(ec));
    // Not flushed: the start of the recording must not wait on a busy disk,
    // and a missing name file only costs the fallback name.
    (void)platform::write_new_file_unflushed(session_dir / "game.txt", game);
    (void)platform::write_new_file_unflushed(session_dir / "tpl.txt", name_template);
    return session_dir;
  }
  return common::error(errno_text(EEXIST));
}

common::Result<fs::path> move_to_free_name(const fs::path& from, const fs::path& folder, const std::string& stem) {
  // Another program may take a name between the test and the move; then the
  // next free name is taken.
  fs::path target;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    target = config::unique_path(folder, stem);
    const std::error_code error = platform::move_no_replace(from, target);
    if (!error) return target;
    if (error != std::errc::file_exists) return common::error(platform::file_error_text(error));
  }
  return common::error(errno_text(EEXIST));
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  // Work folders lie in a folder others may write into: a FIFO, a device or a
  // huge file there must cost nothing.
  platform::FileContent content = platform::read_small_file(path, kMaxTextFileBytes);
  if (!content.ok || !common::utf8::is_valid(content.text)) return std::nullopt;
  return std::move(content.text);
}

RecordingFiles::RecordingFiles(Shell& shell, Platform& platform, MediaCheck* media_check)
    : shell_(shell),
      platform_(platform),
      own_media_check_(media_check ? nullptr : std::make_unique<DefaultMediaCheck>()),
      media_check_(media_check ? *media_check : *own_media_check_) {}

RecordingFiles::Kept RecordingFiles::inspect(const fs::path& session_dir, std::string& error) {
  std::error_code ec;
  const fs::file_type type = platform::entry_status(session_dir / "rec.mp4", ec).type();
  switch (type) {
    case fs::file_type::regular:
    case fs::file_type::not_found:
    case fs::file_type::none:     // the size query below says why
    case fs::file_type::unknown: break;
    default:
      // Not the recording's file: whatever it is, it is left as it is.
      error = set_aside(session_dir, type);
      return Kept::SetAside;
  }
  const auto size = fs::file_size(session_dir / "rec.mp4", ec);
  const bool missing = ec == std::errc::no_such_file_or_directory;
  if (ec && !missing) {
    // Its size cannot be read: keep everything for the next start.
    error = platform::file_error_text(ec);
    return Kept::Unknown;
  }
  // A fragmented MP4's headers alone pass the size rule: an MP4 without a
  // video sample is as empty as a tiny file.
  MediaVerdict verdict = MediaVerdict::Broken;
  if (!missing && size >= kMinKeptBytes) verdict = media_check_.check(session_dir / "rec.mp4");
  if (missing || size < kMinKeptBytes || verdict == MediaVerdict::Empty) {
    (void)remove_work_folder(session_dir);
    return Kept::Nothing;
  }
  return verdict == MediaVerdict::Playable ? Kept::File : Kept::BrokenFile;
}

std::string RecordingFiles::set_aside(const fs::path& session_dir, fs::file_type type) {
  // A name that is no start time takes it out of every later search, so the
  // user is told once, not at every start.
  const std::string kind = file_type_text(type);
  const fs::path file = session_dir / "rec.mp4";
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string suffix = attempt == 1 ? "-not-a-recording" : fmt::format("-not-a-recording-{}", attempt);
    const fs::path target =
        session_dir.parent_path() / common::path_from_utf8(common::path_to_utf8(session_dir.filename()) + suffix);
    const std::error_code error = platform::move_no_replace(session_dir, target);
    if (error == std::errc::file_exists) continue;
    if (error) break;
    std::string text = fmt::format("录像文件不是普通文件（{}），无法保存，已将其文件夹移到 {}", kind,
                                   common::path_to_utf8(target));
    common::log_error(kTarget, fmt::format("{} 不是普通文件（{}）", common::path_to_utf8(file), kind));
    log_and_notify(text);
    return text;
  }
  std::string text = fmt::format("录像文件不是普通文件（{}），无法保存：{}", kind, common::path_to_utf8(file));
  common::log_error(kTarget, text);
  log_and_notify(text);
  return text;
}

RecordingFiles::RootState RecordingFiles::work_root_state(const fs::path& root, std::error_code& error) {
  const fs::file_status status = platform::entry_status(root, error);
  if (status.type() == fs::file_type::not_found) return RootState::Missing;
  if (fs::is_directory(status)) return RootState::Folder;
  // An entry that cannot be read now (a drive not ready, a share gone, no
  // access on the way) is no link: its recordings wait for a later start.
  if (status.type() == fs::file_type::none) return RootState::OutOfReach;
  // A link could lead the search, and its deletions, into folders of the
  // user's; the work root is always a folder we made.
  common::log_warn(kTarget, fmt::format("工作目录不是真正的文件夹（{}），不在其中恢复录像：{}",
                                           file_type_text(status.type()), common::path_to_utf8(root)));
  return RootState::Refused;
}

RecordingFiles::RootListing RecordingFiles::list_work_root(const fs::path& root, bool save_root) {
  RootListing listing;
  std::error_code ec;
  const RootState state = work_root_state(root, ec);
  if (state == RootState::Refused) return listing;
  // No work root in the save folder is the usual case: nothing was left there.
  if (state == RootState::Missing && save_root) return listing;
  if (state == RootState::Folder) {
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) listing.entries.push_back(it->path());
  }
  listing.out_of_reach = static_cast<bool>(ec) || state != RootState::Folder;
  if (listing.out_of_reach) {
    common::log_warn(kTarget, fmt::format("工作目录现在无法访问（{}），其中的录像在下次启动时再恢复：{}",
                                             platform::file_error_text(ec), common::path_to_utf8(root)));
  }
  return listing;
}

std::string RecordingFiles::template_of(const fs::path& session_dir, const std::string& fallback) {
  auto text = read_utf8_file(session_dir / "tpl.txt");
  return text ? *text : fallback;
}

common::Result<std::optional<RecordingFiles::MovedFile>> RecordingFiles::move_recording(
    const fs::path& session_dir, const std::string& game, std::int64_t started_at_s,
    const std::optional<std::string>& name) {
  std::string error;
  const Kept kept = inspect(session_dir, error);
  switch (kept) {
    case Kept::Nothing: return std::optional<MovedFile>();
    case Kept::SetAside: return common::error(error);
    case Kept::Unknown: {
      common::log_error(kTarget, fmt::format("读取录像失败 {}：{}", common::path_to_utf8(session_dir / "rec.mp4"), error));
      std::string text = fmt::format("保存录像失败：{}", error);
      log_and_notify(text);
      return common::error(text);
    }
    case Kept::File:
    case Kept::BrokenFile: break;
  }
  const config::Config settings = shell_.config_snapshot();
  const fs::path folder = session_out_dir(session_dir, settings.out_dir);
  const std::string stem =
      name ? config::sanitize_file_name(*name)
           : render_recording_name(template_of(session_dir, settings.name_template), game, started_at_s);
  const fs::path source = session_dir / "rec.mp4";
  auto moved = move_to_free_name(source, folder, stem);
  if (!moved.ok()) {
    common::log_error(kTarget, fmt::format("移动录像失败 {} -> {}：{}", common::path_to_utf8(source),
                                              common::path_to_utf8(config::unique_path(folder, stem)), moved.error()));
    log_and_notify(fmt::format("保存录像失败，原始文件在 {}", common::path_to_utf8(source)));
    return common::error(fmt::format("保存录像失败：{}", moved.error()));
  }
  (void)remove_work_folder(session_dir);
  return std::optional<MovedFile>(MovedFile{std::move(moved).value(), kept == Kept::BrokenFile});
}

void RecordingFiles::report_saved(const MovedFile& file) {
  if (file.broken) {
    // Kept and offered all the same: players often manage more than a check.
    log_and_notify(fmt::format("录像可能已损坏：{}", common::path_to_utf8(file.path)));
  } else {
    common::log_info(kTarget, fmt::format("录像已保存：{}", common::path_to_utf8(file.path)));
  }
}

common::Result<std::optional<fs::path>> RecordingFiles::save_with_template(const fs::path& session_dir,
                                                                           const std::string& game,
                                                                           std::int64_t started_at_s) {
  auto moved = move_recording(session_dir, game, started_at_s, std::nullopt);
  if (!moved.ok()) return common::error(moved.error());
  if (!moved.value()) return std::optional<fs::path>();
  const MovedFile& file = *moved.value();
  report_saved(file);
  record_saved_file(file.path);
  return std::optional<fs::path>(file.path);
}

common::Result<bool> RecordingFiles::apply_save_choice(const fs::path& session_dir, const std::string& game,
                                                       std::int64_t started_at_s,
                                                       const std::optional<std::string>& name, bool recycle) {
  auto moved = move_recording(session_dir, game, started_at_s, name);
  if (!moved.ok()) return common::error(moved.error());
  if (!moved.value()) return false;
  const MovedFile& file = *moved.value();
  if (!recycle) {
    report_saved(file);
    return true;
  }
  if (platform_.move_to_recycle_bin(file.path)) {
    common::log_info(kTarget, fmt::format("录像已移入回收站：{}", common::path_to_utf8(file.path)));
    return true;
  }
  common::log_error(kTarget, fmt::format("移到回收站失败：{}", common::path_to_utf8(file.path)));
  record_saved_file(file.path);
  return common::error("移到回收站失败");
}

common::Status RecordingFiles::delete_session(const fs::path& session_dir) {
  const std::error_code ec = remove_work_folder(session_dir);
  if (!ec) return {};
  // The recording is gone; what someone else put beside it keeps the folder.
  const bool folder_left = platform::is_real_folder(session_dir);
  if (!recording_left_in(session_dir) && folder_left && !is_work_folder(session_dir)) return {};
  std::string text = fmt::format("删除录像失败，原始文件在 {}：{}", common::path_to_utf8(session_dir / "rec.mp4"),
                                 platform::file_error_text(ec));
  common::log_error(kTarget, fmt::format("删除录像失败 {}：{}", common::path_to_utf8(session_dir), platform::file_error_text(ec)));
  log_and_notify(text);
  return common::error(text);
}

void RecordingFiles::record_saved_file(const fs::path& file) {
  shell_.update_config([&](config::Config& settings) {
    settings.pending.push_back(file);
    return true;
  });
  shell_.show_save_window();
}

void RecordingFiles::set_recording_marker(const std::optional<fs::path>& session_dir) {
  shell_.update_config([&](config::Config& settings) {
    const bool same = settings.recording.has_value() == session_dir.has_value() &&
                      (!session_dir || same_path(*settings.recording, *session_dir));
    if (same) return false;
    settings.recording = session_dir;
    return true;
  });
}

bool RecordingFiles::pending_files_left() {
  const config::Config settings = shell_.config_snapshot();
  for (const auto& path : settings.pending) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return true;
  }
  return false;
}

void RecordingFiles::recover_interrupted(bool free_orphaned_helpers) {
  const config::Config settings = shell_.config_snapshot();
  const fs::path save_root = settings.out_dir / kWorkRootName;
  // The marker's folder is searched only when it is a work root itself, so
  // a damaged marker cannot point recovery at any other folder.
  std::optional<fs::path> marker_root;
  if (settings.recording) {
    fs::path marker = *settings.recording;
    if (!marker.has_filename()) marker = marker.parent_path();
    const fs::path parent = marker.parent_path();
    if (!parent.empty() && parent.filename() == kWorkRootName && !same_path(parent, save_root)) marker_root = parent;
  }
  // The marker's root is read before the marker is touched: while it is out
  // of reach (a drive not mounted, a share gone) only the marker leads a
  // later start back to it, so it is left as it is rather than cleared and
  // written again, which a crash in between would lose.
  const RootListing marked = marker_root ? list_work_root(*marker_root, false) : RootListing{};
  const bool marker_stays = marked.out_of_reach;
  if (!marker_stays) set_recording_marker(std::nullopt);
  const RootListing in_save_root = list_work_root(save_root, true);

  // A recording left where it is (its folder still locked, or this start
  // could not save it) is saved by a later start; the marker keeps the way to
  // it, first to one that only the marker's root leads to.
  std::optional<fs::path> kept;
  bool kept_in_save_root = false;
  auto keep = [&](const fs::path& entry, bool from_save_root) {
    if (!kept || (kept_in_save_root && !from_save_root)) {
      kept = entry;
      kept_in_save_root = from_save_root;
    }
  };
  for (const RootListing* listing : {&in_save_root, &marked}) {
    const bool from_save_root = listing == &in_save_root;
    for (const fs::path& entry : listing->entries) {
      const auto started_at_s = work_folder_start(entry);
      if (!started_at_s) continue;
      if (platform::FolderLock::held_elsewhere(entry)) {
        // Only with the settings lock held can no live program of ours be
        // recording into it; the platform checks the helper's ancestors too.
        const bool freed = free_orphaned_helpers && platform_.free_orphaned_work_folder(entry) &&
                           !platform::FolderLock::held_elsewhere(entry);
        if (!freed) {
          common::log_info(kTarget, fmt::format("工作文件夹仍在录制中，跳过：{}", common::path_to_utf8(entry)));
          keep(entry, from_save_root);
          continue;
        }
        common::log_warn(kTarget, fmt::format("已结束遗留的混流进程，恢复录像：{}", common::path_to_utf8(entry)));
      }
      const std::string game = read_utf8_file(entry / "game.txt").value_or("recording");
      const auto saved = save_with_template(entry, game, *started_at_s);
      if (!(saved.ok() && saved.value()) && recording_left_in(entry)) keep(entry, from_save_root);
    }
  }
  // The save folder's own work root is searched at every start anyway: a
  // folder kept there needs no marker, so one still out of reach keeps its own.
  if (kept && !marker_stays) set_recording_marker(kept);
}

RecordingFiles::MovedRecovery RecordingFiles::recover_moved(const fs::path& session_dir) {
  fs::path folder = session_dir;
  if (!folder.has_filename()) folder = folder.parent_path();
  const fs::path root = folder.parent_path();
  // Only where a later start would look: a work folder in a work root.
  std::error_code ec;
  if (root.filename() != kWorkRootName || work_root_state(root, ec) != RootState::Folder) return {};
  const auto started_at_s = work_folder_start(folder);
  if (!started_at_s || platform::FolderLock::held_elsewhere(folder)) return {};
  const std::string game = read_utf8_file(folder / "game.txt").value_or("recording");
  const auto saved = save_with_template(folder, game, *started_at_s);
  if (!saved.ok()) return {true, std::nullopt, false};
  return {true, saved.value(), !saved.value().has_value()};
}

std::optional<std::int64_t> RecordingFiles::work_folder_start(const fs::path& entry) {
  const std::string name = common::path_to_utf8(entry.filename());
  if (!common::utf8::is_valid(name)) return std::nullopt;
  const auto started_at_s = parse_session_folder_name(name);
  if (!started_at_s) return std::nullopt;
  // Only real folders: a link could lead recovery out of the work root.
  if (!platform::is_real_folder(entry)) return std::nullopt;
  if (!local_time_of(*started_at_s).has_value()) return std::nullopt;
  if (!is_work_folder(entry)) {
    // A numbered folder of the user's, or one something was added to.
    common::log_info(kTarget, fmt::format("文件夹中有不属于录像的内容，不做处理：{}", common::path_to_utf8(entry)));
    return std::nullopt;
  }
  return started_at_s;
}

void recover_at_start(RecordingFiles& files, bool free_orphaned_helpers) {
  std::string what;
  try {
    files.recover_interrupted(free_orphaned_helpers);
    return;
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "unknown error";
  }
  common::log_error(kTarget, fmt::format("录制线程出错：{}", what));
  try {
    files.log_and_notify(fmt::format("录制线程出错：{}", what));
  } catch (...) {
  }
}

void RecordingFiles::log_and_notify(const std::string& text) {
  common::log_warn("ravlo", fmt::format("通知：{}", text));
  shell_.show_notification(text);
}

}  // namespace recorder::engine
