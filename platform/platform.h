// Every service Ravlo needs of the operating system, one declaration each.
// One backend per system defines them (linux/ and win32/); the decisions that
// do not touch the system live in common/ and are declared by the headers below.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.h"
#include "platform/common/autostart.h"
#include "platform/common/full_path.h"
#include "platform/common/monitor_choice.h"
#include "common/path_text.h"
#include "platform/common/process_match.h"
#include "platform/common/reparse_tag.h"
#include "platform/common/types.h"
#include "platform/common/window_filter.h"
#include "platform/common/window_identity.h"

namespace platform {

// ---- Processes ----

// This user's running processes in the system's order: processes of other
// users, kernel threads and processes that have ended are left out. Errors: "创建进程快照失败：{}",
// "读取首个进程失败：{}", "枚举后续进程失败：{}" with the system's text, and
// "进程快照为空" when nothing could be read.
common::Result<std::vector<ProcessEntry>> snapshot_processes();

// ---- Windows ----

// The top-level windows that pass top_window_filter, topmost first. Never
// fails: what cannot be read counts as the neutral value.
std::vector<WindowEntry> list_top_windows();

// The active window; none when there is none or it is minimised.
std::optional<WindowHandle> foreground_window();

// The identity this system's window capture takes for the window (on X11 the
// xcomposite_window_id form); none when the window is gone.
std::optional<std::string> obs_window_id(WindowHandle window);

// ---- Monitors ----

// The monitor nearest to the window (largest share, else nearest); none when
// the window is gone or no monitor is known.
std::optional<MonitorInfo> monitor_of_window(WindowHandle window);

// The identity monitor capture takes for the monitor of this device name;
// none for an empty name or one that names no current monitor.
std::optional<std::string> monitor_device_id(const std::string& device_name);

// The current monitors in the display system's order (on X11 the RandR
// monitor order, which libobs's xshm_input counts its `screen` by). An error
// text when the displays cannot be read.
common::Result<std::vector<DisplayInfo>> list_monitors();

// ---- Files ----

// Bytes free to this user on the volume holding `path` (an existing folder),
// or the system's text for why they cannot be read ("message (code)").
common::Result<std::uint64_t> read_disk_free_bytes(const std::filesystem::path& path);

// The same reading, 0 on any failure.
std::uint64_t disk_free_bytes(const std::filesystem::path& path);

// What the entry at `path` is itself, a link never followed. Linux: lstat.
// Windows: the attributes read by name; a reparse point that is a link
// (windows_entry_is_link) reads as a symlink, one holding data (a cloud or
// deduplicated file) as the folder or file it is. Nothing there: not_found;
// an entry that cannot be read (no access on the way, a drive not ready, a
// share gone): none. Both with the system's error.
std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& error);

// Whether the entry itself is a real folder (or a regular file), not a link.
inline bool is_real_folder(const std::filesystem::path& path) {
  std::error_code error;
  return entry_status(path, error).type() == std::filesystem::file_type::directory;
}
inline bool is_real_file(const std::filesystem::path& path) {
  std::error_code error;
  return entry_status(path, error).type() == std::filesystem::file_type::regular;
}

// The file a write that replaces `path` in place must replace, so that a link
// there stays a link: `path` itself when the entry there is no link (or
// nothing is there), else the file its links lead to. Linux follows the links
// one by one (a dangling one leads to the file to create); Windows asks the
// system for the final name of what the link opens, and a link that cannot be
// opened is an error with the system's text.
common::Result<std::filesystem::path> file_behind_links(const std::filesystem::path& path);

// Moves the file or folder to the desktop's trash. False when it could not be
// trashed; the file is then left where it is, never deleted instead.
bool move_to_recycle_bin(const std::filesystem::path& path);

// Whether the text a user typed names a folder by its full path (Windows:
// is_windows_full_path; Linux: from "/").
bool is_full_path(std::string_view text);

// What the settings page says when it does not.
std::string_view full_path_hint();

// The settings page's answer when the save folder could not be shown
// (`error`: why), or none when the page is told nothing. Linux says that no
// file manager is there; Windows ignores a failure to start Explorer.
std::optional<std::string> open_folder_failure_text(const std::string& error);

// Whether this user may create files in the folder: creates the empty file
// `probe_name` there and removes it again (a failure to remove it is
// ignored). The system's error text when the file cannot be created. It only
// creates: an existing file is never written and a link never followed. A
// link or an empty file of that name is removed (the entry, never a link's
// target) and the probe tried once more; anything else there is an error.
common::Status probe_folder_write(const std::filesystem::path& folder, std::string_view probe_name);

// Waits until the display system has carried out what was asked of it, so a
// window just hidden is gone before the desktop is captured (X11: one round
// trip to the server, as XSync does).
void dwm_flush();

// ---- Descriptors and work-folder locks ----

// Makes every descriptor of this process above standard error close-on-exec,
// so nothing we start later inherits one. Libraries (libobs's muxer pipe
// among them) open descriptors that are not. Windows inherits only handles
// marked so: there it takes the mark off the folder locks that
// let_next_child_inherit gave it.
void close_on_exec_all_descriptors();

struct MuxerHelperLook;

// A lock on a folder, held while the object lives and, once handed down, by
// the processes that inherited it. Opened close-on-exec. On Windows it is a
// lock file in the folder held open without sharing, gone with its last handle.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock without waiting; an error when it is held elsewhere
  // ("已被另一个进程占用") or the folder cannot be opened. When the system cannot lock
  // the folder at all (any other lock error) that is logged and the lock
  // comes back not held: the recording goes on without it, and the folder
  // is still held open, so the helper inherits it and place() follows it.
  // Windows: a link in the lock file's place is an error, and the link
  // itself (never what it leads to) is removed.
  static common::Result<FolderLock> acquire(const std::filesystem::path& folder);
  // Whether someone holds the lock on the folder (a folder that cannot be
  // opened counts as not locked).
  static bool held_elsewhere(const std::filesystem::path& folder);

  // Whether the lock was taken (a folder the system cannot lock is held
  // open all the same).
  bool held() const { return locked_; }
  // Where the locked folder is now, as the held descriptor knows it (Linux:
  // /proc/self/fd; Windows: the lock file's final path).
  FolderPlace place() const;
  // The next process started inherits the lock (cleared again by
  // close_on_exec_all_descriptors()).
  void let_next_child_inherit() const;

 private:
  // A descriptor on Linux, a HANDLE on Windows.
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;
  FolderLock(Native native, bool locked) : native_(native), locked_(locked) {}
  // The helper's finder identifies the folder by the descriptor itself.
  friend common::Result<int> end_own_muxer_helper(const FolderLock& lock, std::chrono::milliseconds term_wait);
  friend MuxerHelperLook look_at_own_muxer_helper(const FolderLock& lock, bool name_other_writers);
  Native native_ = kNone;
  bool locked_ = false;
};

// ---- The muxer helper ----

// libobs writes the file through a helper process ("obs-ffmpeg-mux"), which
// inherits the work folder's lock. A helper that hangs keeps libobs waiting
// and the folder locked for good. Only a process of this user with that
// executable name and a descriptor on the work folder is ever signalled, and
// through a handle that cannot reach another process that took its id later.
inline constexpr std::string_view kMuxerHelperName = "obs-ffmpeg-mux";

// Ends the helpers among this process's descendants that hold the folder of
// `lock` (found by the lock's descriptor, wherever the folder is now):
// SIGTERM, then SIGKILL when one is still there after `term_wait`. The number
// of helpers ended (0: none found); an error text when one could not be
// ended. Finding them asks nothing of the folder's file system, so a share
// that stops answering does not hold it up; a helper whose file is on such a
// share cannot finish exiting until it answers again, and is then reported
// as not ended after `term_wait` and a few seconds more. Windows: not
// supported (an error text).
common::Result<int> end_own_muxer_helper(const FolderLock& lock, std::chrono::milliseconds term_wait);

// How this process's helper on the folder of a lock stands while its output
// stops. libobs closes its end of the helper's input and then waits for the
// helper to exit, for good.
struct MuxerHelperLook {
  enum class State {
    Gone,     // no helper of ours holds the folder
    Fed,      // it runs, and this process still writes its input
    LetGo,    // this process no longer writes its input: it only has to exit
    Stopped,  // it is stopped (a signal or a debugger) and does nothing
  };
  State state = State::Gone;
  // How far it has got (read only once it is let go of or stopped; zero
  // while fed). On a slow folder it still writes what it was given after its
  // input closed; while either count grows it is not stuck.
  struct Progress {
    std::uint64_t written_bytes = 0;  // by its own count (Linux: wchar of /proc/<pid>/io)
    std::uint64_t file_bytes = 0;     // the folder's rec.mp4, through its own descriptor
    bool operator==(const Progress&) const = default;
  };
  Progress progress;
  // A thread of it is inside a call that writes its file. A slow share or
  // FUSE file system can hold one call for seconds, and neither count moves
  // until it returns.
  bool writing_file = false;
  // Other processes holding the writing end of its input ("<pid> <name>"):
  // while one does, the helper never sees the end of its input.
  std::vector<std::string> other_writers;
};
// `name_other_writers`: look through every process of this user for them
// (slow); otherwise the list stays empty. Nothing is read that would ask the
// folder's file system (not even of the lock's own descriptor): a share that
// stops answering does not hold up the look. Windows: always Gone.
MuxerHelperLook look_at_own_muxer_helper(const FolderLock& lock, bool name_other_writers);

// How long freeing a folder of an orphaned helper watches it.
struct OrphanWatch {
  // A helper whose rec.mp4 has not grown for this long is stuck.
  std::chrono::milliseconds quiet{2000};
  // A helper still writing after this long is left alone.
  std::chrono::milliseconds patience{10000};
  std::chrono::milliseconds term_wait{2000};
};

// At start: frees a work folder that only an orphaned helper holds (with the
// shell libobs started it through; no live program of ours among its
// ancestors). A helper counts only with the folder's rec.mp4 open too; it is
// ended as above once it is stopped or its rec.mp4 has not grown for
// `quiet`. True once nothing of ours holds the folder any more; false when it
// is held by anything else, a helper still writes after `patience`, or its
// shell outlives it. Windows: nothing is freed there (false).
common::Result<bool> free_orphaned_work_folder(const std::filesystem::path& work_folder, const OrphanWatch& watch);

// ---- Shared libraries and the process ----

// Opens a shared library for the life of the process (dlopen; on Windows
// LoadLibraryExW, a full path also searching its own folder for what it
// needs). An error text when it cannot be opened.
common::Result<void*> open_library(const std::filesystem::path& file);

// The address of an exported function; null when the library has none.
void* library_symbol(void* library, const char* name);

// The full path of the running executable; none when it cannot be read.
std::optional<std::filesystem::path> executable_path();

// An environment variable of this process as UTF-8 text; none when it is
// unset or empty. Windows reads it as wide text: the ANSI code page would
// garble a path with Chinese in it.
std::optional<std::string> environment_text(const std::string& name);

// This process's id, as the process snapshot gives it.
std::uint32_t current_process_id();

// This process's arguments as UTF-8, program path first. Windows hands main
// its arguments in the ANSI code page, which cannot hold every name: there
// they are read again from the wide command line.
std::vector<std::string> program_arguments(int argc, char** argv);

// Enables a privilege of this process's token ("SeDebugPrivilege"); an error
// text when the system refuses it. Linux has no such rights: always done.
common::Status enable_process_privilege(std::string_view name);

// ---- Memory ----

// Bounds the allocator so the memory of threads that come and go is reused
// rather than kept per thread. Call first in main, before any thread of ours
// or GLib's starts (the one JavaScriptCore starts as WebKit's library loads
// only waits); a limit the user set in the environment is left in charge.
void tune_memory_at_start();

// Hands memory the allocator holds free back to the system (after a
// recording has ended and its objects are gone).
void release_free_memory();

#ifndef _WIN32
// ---- The program's own environment (Linux: the Windows build sets none) ----

// What an own setting does with a value that is already there.
enum class ExistingValue { Keep, Replace };

// A variable as the user started the program with it (none: unset).
struct UserVariable {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const UserVariable&) const = default;
};

// Sets (none: removes) a variable of this process's environment, for the
// libraries inside it and the helpers they start. The value the user started
// the program with is noted first, for the programs we start on the user's
// behalf (user_values_of_own_variables). Call before other threads read the
// environment. Returns the user's value when this call replaced it.
std::optional<std::string> set_own_variable(const std::string& name, const std::optional<std::string>& value,
                                            ExistingValue existing);

// The user's values of every variable the program changed for itself, in the
// order first changed.
std::vector<UserVariable> user_values_of_own_variables();
#endif

// ---- Per-user folders ----

// The Windows known folders and their Linux counterparts.
enum class KnownFolder {
  Home,            // Windows: the profile folder. Linux: HOME when absolute, else the password database
  RoamingAppData,  // Linux: $XDG_CONFIG_HOME, else ~/.config
  LocalAppData,    // Linux: $XDG_DATA_HOME, else ~/.local/share
  Videos,          // Linux: the XDG videos folder
  Desktop,         // Linux: the XDG desktop folder
};

// The folder as the system names it now; an error text when it cannot be
// resolved. Not created here.
common::Result<std::filesystem::path> known_folder(KnownFolder folder);

// ---- Sound ----

// One active capture endpoint: the id the microphone source takes as its
// `device_id`, and the name the user knows it by.
struct Microphone {
  std::string id;
  std::string name;
};

// The active capture endpoints in the system's order; empty on any failure.
std::vector<Microphone> list_microphones();

// The id of the system's default capture endpoint; "default" when there is
// none or it cannot be read.
std::string default_microphone_id();

// Watches the sound server from a thread of its own and counts its returns:
// each time it can be reached again after it went away, or first shows up
// after it could not be reached. Sound sources opened before a return lost
// their server with it. Where the system's sound sources follow the sound
// system by themselves (Windows) nothing is counted.
class SoundServerWatch {
 public:
  SoundServerWatch();
  ~SoundServerWatch();
  SoundServerWatch(const SoundServerWatch&) = delete;
  SoundServerWatch& operator=(const SoundServerWatch&) = delete;

  std::uint64_t returns() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Autostart ----

// Where the autostart entries live and what they start.
struct AutostartPlaces {
  // Linux: $XDG_CONFIG_HOME, else ~/.config. Windows: %APPDATA%, the root of
  // the Startup folder (empty when unset: the shortcut path is then relative).
  std::filesystem::path config_home;
  std::filesystem::path program;  // the running executable; empty when it is gone
};

// The places for this user and this program.
AutostartPlaces default_autostart_places();

// The first way's entry file (on Linux the XDG autostart entry); empty on
// Windows, where the first way is the Run value and not a file.
std::filesystem::path autostart_entry_path(const AutostartPlaces& places);

// The second way's entry (on Linux the systemd user unit file, on Windows
// the Startup folder's "Ravlo.lnk").
std::filesystem::path startup_shortcut_path();
std::filesystem::path startup_shortcut_path(const AutostartPlaces& places);

// This system's two ways for `places`, on which the calls below decide.
std::unique_ptr<AutostartWays> autostart_ways(const AutostartPlaces& places);

// Which way is in force; never fails.
AutostartMode autostart_mode();
AutostartMode autostart_mode(const AutostartPlaces& places);

// Turns starting with the session on or off (see apply_autostart_with) and
// gives the way now in force.
common::Result<AutostartMode> apply_autostart(bool on);
common::Result<AutostartMode> apply_autostart(const AutostartPlaces& places, bool on);

// At start, when the settings want autostart: see repair_autostart_with.
void repair_autostart();
void repair_autostart(const AutostartPlaces& places);

// The settings page's answer when autostart cannot be applied: what was
// kept, where this system's entries are usually blocked, and `error` (what
// apply_autostart said).
std::string autostart_failure_text(const std::string& error);

// ---- Diagnostics ----

// The system's lines of the diagnostics report, "Name: value" each; a fact
// that cannot be read gives "error: " and the reason as its value. Linux:
// "OS", "GPU", "Session", "Root". Windows: "OS", "GPU", "Antivirus", "Admin",
// "HKCU Run", "StartupApproved", "Startup lnk", in that order.
std::vector<std::string> system_report_lines();

}  // namespace platform
