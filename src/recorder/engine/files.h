// Work folders and what becomes of them: the folder of a new recording, saving
// "rec.mp4" under a free name, discarding and deleting, the pending list and
// the recovery of recordings an earlier run left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/result.h"
#include "config/naming.h"
#include "recorder/engine/ports.h"

namespace recorder::engine {

inline constexpr const char* kWorkRootName = ".ravlo-tmp";
inline constexpr std::uintmax_t kMinKeptBytes = 1024;  // 1023 bytes or less is no recording
// "game.txt" and "tpl.txt" hold a name; anything larger is no such file.
inline constexpr std::uintmax_t kMaxTextFileBytes = 64 * 1024;
// How many later start times a new work folder may take when its own name is taken.
inline constexpr int kWorkFolderNameTries = 100;

// The session folder's grandparent, else the fallback.
std::filesystem::path session_out_dir(const std::filesystem::path& session_dir,
                                      const std::filesystem::path& fallback);

// Component-wise path equality that ignores a trailing separator.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The local date and time of a unix time; none beyond the calendar's range.
std::optional<config::LocalDateTime> local_time_of(std::int64_t unix_seconds);

// Renders the file name for a recording that started at `started_at_s`
// (unix seconds, shown in the local time of that instant).
std::string render_recording_name(const std::string& name_template, const std::string& game,
                                  std::int64_t started_at_s);

// Creates a new work folder in `work_root` named by the start time, with
// "game.txt" and "tpl.txt" (a failure to write them is ignored). Never reuses
// what is there: a taken name makes way for the next second's. The error
// text when no folder could be created.
common::Result<std::filesystem::path> prepare_work_folder(const std::filesystem::path& work_root,
                                                          std::int64_t started_at_s, const std::string& game,
                                                          const std::string& name_template);

// Whether `dir` is a work folder of ours: a real folder (not a link) holding
// nothing but game.txt, tpl.txt, rec.mp4 and, on Windows, the lock file, none
// of them a folder. Anything else is someone else's and is never removed.
bool is_work_folder(const std::filesystem::path& dir);

// Removes a work folder: only the files of ours by name, then the folder if
// that emptied it. What else is in it stays, and so does the folder.
std::error_code remove_work_folder(const std::filesystem::path& dir);

// Moves `from` into `folder` under the first free name for `stem`; never
// replaces an existing file, taking the next free name instead.
common::Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder,
                                                        const std::string& stem);

// Reads a work folder's text file; none when it is not a regular file of at
// most kMaxTextFileBytes, cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// The file operations of the recording thread, with their notifications and
// settings updates.
class RecordingFiles {
 public:
  // Without a media check the files are read with libavformat.
  RecordingFiles(Shell& shell, Platform& platform, MediaCheck* media_check = nullptr);

  // Saves under the name from "tpl.txt" and adds the file to `pending`.
  // The saved file; none when the folder held no recording (it was deleted);
  // an error when it was not saved (the user was told).
  common::Result<std::optional<std::filesystem::path>> save_with_template(const std::filesystem::path& session_dir,
                                                                          const std::string& game,
                                                                          std::int64_t started_at_s);

  // Saves under the typed name (cleaned) or the template name, and then to
  // the recycle bin when asked. False when the folder held no recording (it
  // was deleted).
  common::Result<bool> apply_save_choice(const std::filesystem::path& session_dir, const std::string& game,
                                         std::int64_t started_at_s, const std::optional<std::string>& name,
                                         bool recycle);

  // Deletes the work folder with the recording in it.
  common::Status delete_session(const std::filesystem::path& session_dir);

  // Appends to `pending` and opens the save window.
  void record_saved_file(const std::filesystem::path& file);

  // Sets or clears the settings' `recording` marker; writes only on change.
  void set_recording_marker(const std::optional<std::filesystem::path>& session_dir);

  // Whether any path of `pending` still exists.
  bool pending_files_left();

  // Saves every recording left in a work folder by an earlier run; a folder
  // that a live recording (or its muxer helper) still locks is left alone,
  // and the marker then names it, as it names one whose recording could not
  // be saved. While the marker's own work root is out of reach (missing,
  // unreadable, not listed to the end) the marker is left as it is, never
  // cleared. With `free_orphaned_helpers` (only while
  // this program holds its settings lock) a folder held only by a stuck
  // orphaned muxer helper is freed and saved.
  void recover_interrupted(bool free_orphaned_helpers = false);

  // Saves a recording whose work folder was moved while it was recorded (its
  // output has stopped) from where it is now, as the next start would: into
  // the save folder that now holds it, added to `pending`. Not tried when it
  // is no work folder in a work root; `saved` names the saved file;
  // `held_nothing`: it held no recording and was deleted.
  struct MovedRecovery {
    bool tried = false;
    std::optional<std::filesystem::path> saved;
    bool held_nothing = false;
  };
  MovedRecovery recover_moved(const std::filesystem::path& session_dir);

  void log_and_notify(const std::string& text);

 private:
  enum class Kept { Nothing, File, BrokenFile, Unknown, SetAside };
  // Whether "rec.mp4" is worth saving. Nothing: missing, too small or an MP4
  // without a video sample; the folder was deleted. BrokenFile: it holds
  // something but does not read as playable; it is kept like a good one.
  // Unknown: its size cannot be read, `error` says why. SetAside: it is no
  // regular file (a FIFO, a link, a folder); the user was told, `error` holds
  // the notice.
  Kept inspect(const std::filesystem::path& session_dir, std::string& error);
  // Moves a work folder whose "rec.mp4" is no file out of the search, once,
  // and tells the user; nothing in it is changed.
  std::string set_aside(const std::filesystem::path& session_dir, std::filesystem::file_type type);
  // What a work root is now: a real folder to search; nothing there; out of
  // reach (its entry cannot be read: `error` says why); or refused, logged
  // and left alone (a link, a file).
  enum class RootState { Folder, Missing, OutOfReach, Refused };
  RootState work_root_state(const std::filesystem::path& root, std::error_code& error);
  // The entries of a work root, listed whole before any is handled.
  // `out_of_reach`: the root is missing, unreadable or could not be listed
  // to the end, and the recordings in it wait for a later start.
  struct RootListing {
    std::vector<std::filesystem::path> entries;
    bool out_of_reach = false;
  };
  RootListing list_work_root(const std::filesystem::path& root, bool save_root);
  // The start time of a work folder left by a recording; none for anything
  // else (another name, a link, a folder holding what is not ours).
  std::optional<std::int64_t> work_folder_start(const std::filesystem::path& entry);
  std::string template_of(const std::filesystem::path& session_dir, const std::string& fallback);
  struct MovedFile {
    std::filesystem::path path;
    bool broken = false;  // kept though it does not read as playable
  };
  // Takes "rec.mp4" out of its work folder into the save folder, named
  // `name` or by the name template, and deletes the work folder. None when
  // there was no recording; an error (logged and told) when it stays.
  common::Result<std::optional<MovedFile>> move_recording(const std::filesystem::path& session_dir,
                                                          const std::string& game, std::int64_t started_at_s,
                                                          const std::optional<std::string>& name);
  void report_saved(const MovedFile& file);

  Shell& shell_;
  Platform& platform_;
  std::unique_ptr<MediaCheck> own_media_check_;
  MediaCheck& media_check_;
};

// The recovery at the start of the recording thread: a fault in it is logged
// and reported like one in a pass of the loop, which starts all the same.
void recover_at_start(RecordingFiles& files, bool free_orphaned_helpers);

}  // namespace recorder::engine
