/*
 * Tests start_obs, which takes or loads a libobs function table and starts libobs in a fixed order
 * with fixed audio and video settings. It creates the scene "main", shows it on output channel 0,
 * and returns a context that shuts libobs down when dropped. The StartupTest fixture hands
 * start_obs a fake table, a fake display and a temporary module folder, then reads the calls,
 * their order and the values passed back from the fake. reset_video may later change only the
 * canvas size. Each failing step returns an error text and ends whatever was started.
 */
#include "recorder/obs/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>

#include "common/path_text.h"
#include "support/fake_obs.h"
#include "support/log_capture.h"

#ifdef _WIN32
#include "platform/platform.h"
#include "support/win32_import_hook.h"

// LoadLibraryExW's slot in the import table, typed by hand: <windows.h> and
// libobs's headers do not mix.
using LoadLibraryExWFunction = void* (*)(const wchar_t* file, void* reserved, unsigned long flags);
// Declared by hand so the test can replace this import slot and see which path LoadLibraryExW
// receives.
extern "C" LoadLibraryExWFunction __imp_LoadLibraryExW;
#endif

namespace recorder::obs {
namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and test name give each test its own folder. The two empty .so files only
    // need to exist, because the module search decides by name which to open.
    own_dir = std::filesystem::temp_directory_path() /
              ("ravlo-startup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(own_dir);
    std::ofstream(own_dir / "ravlo-hevc.so") << "";
    std::ofstream(own_dir / "libother.so") << "";
    options.api = fake.api();
    // Returns a non-null pointer the test owns; a null return refuses start-up, as the no-display
    // test shows.
    options.open_display = [] { return static_cast<void*>(&display_token); };
    options.own_module_dir = common::path_to_utf8(own_dir);
    // A fixed path that the set-up test expects to see passed to obs_startup.
    options.module_config_dir = "/tmp/config/app.ravlo.recorder/obs";
  }
  void TearDown() override { std::filesystem::remove_all(own_dir); }

  std::size_t index_of(const std::string& name) {
    auto names = fake.call_names();
    // Gives the position of the first call with this name; a name never called gives names.size(),
    // past every real index.
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  }

  // static inline so that the captureless lambda in SetUp can take its address.
  static inline int display_token = 0;
  fake_obs::FakeObs fake;
  std::filesystem::path own_dir;
  StartupOptions options;
};

TEST_F(StartupTest, StartsLibobsAndPutsTheSceneMainOnChannelZero) {
  auto context = start_obs(options);
  ASSERT_TRUE(context.ok()) << context.error();
  // The canvas starts at 1920 by 1080, and the source counter starts at 0.
  EXPECT_EQ(context->canvas_width, 1920u);
  EXPECT_EQ(context->canvas_height, 1080u);
  EXPECT_EQ(context->source_counter, 0u);
  ASSERT_NE(fake.scene_source, nullptr);
  EXPECT_EQ(fake.scene_source->name, "main");
  // The crash handler is installed before obs_startup, and the scene exists before it becomes an
  // output source.
  EXPECT_LT(index_of("base_set_crash_handler"), index_of("obs_startup"));
  EXPECT_LT(index_of("obs_scene_create"), index_of("obs_set_output_source"));

#ifdef _WIN32
  // libobs's own crash handler first; every module but the two disabled ones
  // is loaded by libobs, after the video reset.
  EXPECT_EQ(index_of("obs_init_win32_crash_handler"), 1u);  // after the version probe
  // obs-websocket and frontend-tools are registered as disabled, in that order, before the modules
  // load.
  EXPECT_EQ(fake.disabled_modules, (std::vector<std::string>{"obs-websocket", "frontend-tools"}));
  EXPECT_LT(index_of("obs_add_disabled_module"), index_of("obs_load_all_modules2"));
  EXPECT_LT(index_of("obs_reset_video"), index_of("obs_load_all_modules2"));
  // The failure info from loading is freed only after the load.
  EXPECT_LT(index_of("obs_load_all_modules2"), index_of("obs_module_failure_info_free"));
  EXPECT_LT(index_of("obs_load_all_modules2"), index_of("obs_post_load_modules"));
#else
  // The platform comes before the start-up, modules after the video reset.
  EXPECT_LT(index_of("obs_set_nix_platform"), index_of("obs_startup"));
  EXPECT_LT(index_of("obs_set_nix_platform_display"), index_of("obs_startup"));
  EXPECT_LT(index_of("obs_reset_video"), index_of("obs_find_modules2"));
  EXPECT_LT(index_of("obs_find_modules2"), index_of("obs_post_load_modules"));

  // Skipped modules are never opened; ours is opened from our folder.
  auto names = fake.call_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "obs_open_module"), 3);  // linux-capture, obs-ffmpeg, ours
  // The fake records each opening as "open:" followed by the UTF-8 path; our module is opened from
  // own_module_dir, and libother.so beside it is not.
  EXPECT_TRUE(fake.called("open:" + common::path_to_utf8(own_dir / "ravlo-hevc.so")));
  EXPECT_FALSE(fake.called("open:" + common::path_to_utf8(own_dir / "libother.so")));
#endif

  // Assigning an error drops the context, and dropping it shuts libobs down.
  context = common::error("dropped");
  EXPECT_TRUE(fake.shut_down);
}

#ifdef _WIN32
// libobs's data and plug-ins lie beside the program, whatever the working folder.
TEST_F(StartupTest, FindsLibobsFilesBesideTheProgram) {
  auto context = start_obs(options);
  ASSERT_TRUE(context.ok()) << context.error();
  // program_dir is a drive-letter path with forward slashes only. The data and plug-in paths are
  // built from it with trailing slashes, and %module% is left in the text for libobs.
  const std::string dir = program_dir();
  ASSERT_EQ(dir.find('\\'), std::string::npos) << dir;
  ASSERT_TRUE(dir.size() > 2 && dir[1] == ':') << dir;
  EXPECT_EQ(fake.data_paths, std::vector<std::string>{dir + "/data/libobs/"});
  EXPECT_EQ(fake.module_paths,
            (std::vector<std::pair<std::string, std::string>>{
                {dir + "/obs-plugins/64bit/", dir + "/data/obs-plugins/%module%/"}}));
}

// What LoadLibraryExW was handed, last call.
std::wstring g_loaded_library;
void* refuse_library(const wchar_t* file, void*, unsigned long) {
  // Records the path and fails, so start_obs stops after the load attempt without a real library.
  g_loaded_library = file;
  return nullptr;
}

// The loader searches the library's own folder for the libraries it needs
// only when the path is in Windows's own form: obs.dll beside the program,
// or the one named (RAVLO_LIBOBS) whatever its separators.
TEST_F(StartupTest, LoadLibraryExWGetsTheLibraryWithBackslashes) {
  const auto own_path = platform::executable_path();
  ASSERT_TRUE(own_path.has_value());
  const std::wstring own_folder = own_path->parent_path().wstring();

  // The hook replaces the import slot for as long as hook lives; a null api makes start_obs load
  // the library itself.
  win32_test::ImportHook hook(&__imp_LoadLibraryExW, &refuse_library);
  options.api = nullptr;
  EXPECT_FALSE(start_obs(options).ok());
  EXPECT_EQ(g_loaded_library, own_folder + L"\\obs.dll");

  // A path with mixed separators, non-ASCII text and a space reaches LoadLibraryExW with every
  // forward slash turned into a backslash.
  options.library = "C:/录像 库\\obs.dll";
  EXPECT_FALSE(start_obs(options).ok());
  EXPECT_EQ(g_loaded_library, L"C:\\录像 库\\obs.dll");
}
#endif

// What libobs's crash report (bcrash) does with the handler installed.
void report_crash(const fake_obs::FakeObs& fake, const char* format, ...) {
  // Builds a real va_list so the installed handler is called with a format and arguments.
  va_list args;
  va_start(args, format);
  fake.crash_handler(format, args, fake.crash_param);
  va_end(args);
}

// libobs's own handler ends the program with code 0, which reads as a clean exit.
TEST_F(StartupTest, ALibobsCrashEndsTheProgramAsAFailure) {
  // The threadsafe style runs the death test afresh in the child process, which matters once
  // start_obs has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto context = start_obs(options);
  ASSERT_TRUE(context.ok()) << context.error();
  ASSERT_NE(fake.crash_handler, nullptr);
  // Any exit code but 1 fails the check, so a handler that ends with 0 is caught.
  EXPECT_EXIT(report_crash(fake, "graphics device lost (%d)", 7), ::testing::ExitedWithCode(1), "");
}

// The program records without them: a refused privilege is logged, nothing more.
TEST_F(StartupTest, ARefusedPrivilegeIsOnlyLogged) {
  std::vector<std::string> asked;
  // Both privileges are asked for, in order, and only SeDebugPrivilege is refused.
  options.enable_privilege = [&asked](std::string_view name) -> common::Status {
    asked.emplace_back(name);
    if (name == "SeDebugPrivilege") return common::error("Not all privileges are assigned (0x80070514)");
    return {};
  };
  test_support::LogCapture logs;
  auto context = start_obs(options);
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(asked, (std::vector<std::string>{"SeDebugPrivilege", "SeIncreaseBasePriorityPrivilege"}));
  const auto records = logs.records();
  // Exactly one warning carries the privilege name and the error text, and start_obs still
  // succeeds.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& record) {
                            return record.level == common::LogLevel::Warn &&
                                   record.message ==
                                       "the privilege SeDebugPrivilege could not be enabled: Not all privileges are "
                                       "assigned (0x80070514)";
                          }),
            1);
}

// libobs keeps what it was first given for the life of the program: a wrong
// rate, format or channel here shows in every recording.
TEST_F(StartupTest, StartsWithTheFixedAudioAndVideoSetUp) {
  auto context = start_obs(options);
  ASSERT_TRUE(context.ok()) << context.error();

  // obs_startup receives the locale en-US and the module config folder from options.
  EXPECT_EQ(fake.startup_locale, "en-US");
  EXPECT_EQ(fake.startup_module_config_path, "/tmp/config/app.ravlo.recorder/obs");

  // Audio is reset once: 44100 Hz stereo, max_buffering_ms 0 and no fixed buffering.
  ASSERT_EQ(fake.audio_resets.size(), 1u);
  const obs_audio_info2& audio = fake.audio_resets.front();
  EXPECT_EQ(audio.samples_per_sec, 44100u);
  EXPECT_EQ(audio.speakers, SPEAKERS_STEREO);
  EXPECT_EQ(audio.max_buffering_ms, 0u);
  EXPECT_FALSE(audio.fixed_buffering);

  ASSERT_EQ(fake.video_resets.size(), 1u);
  const obs_video_info& video = fake.video_resets.front().info;
#ifdef _WIN32
  // The graphics module depends on the platform: Direct3D 11 on Windows, OpenGL elsewhere.
  EXPECT_EQ(fake.video_resets.front().graphics_module, "libobs-d3d11.dll");
#else
  EXPECT_EQ(fake.video_resets.front().graphics_module, "libobs-opengl.so.1");
#endif
  // Video runs at 60/1 fps with base and output both 1920 by 1080, NV12, the 709 colour space,
  // default range, Lanczos scaling, adapter 0 and conversion on the GPU.
  EXPECT_EQ(video.fps_num, 60u);
  EXPECT_EQ(video.fps_den, 1u);
  EXPECT_EQ(video.base_width, 1920u);
  EXPECT_EQ(video.base_height, 1080u);
  EXPECT_EQ(video.output_width, 1920u);
  EXPECT_EQ(video.output_height, 1080u);
  EXPECT_EQ(video.output_format, VIDEO_FORMAT_NV12);
  EXPECT_EQ(video.colorspace, VIDEO_CS_709);
  EXPECT_EQ(video.range, VIDEO_RANGE_DEFAULT);
  EXPECT_EQ(video.scale_type, OBS_SCALE_LANCZOS);
  EXPECT_EQ(video.adapter, 0u);
  EXPECT_TRUE(video.gpu_conversion);

  ASSERT_EQ(fake.video_levels.size(), 1u);
  // The video levels are set once: SDR white at 300 nits and an HDR nominal peak of 1000 nits.
  EXPECT_FLOAT_EQ(fake.video_levels.front().sdr_white_nits, 300.0f);
  EXPECT_FLOAT_EQ(fake.video_levels.front().hdr_nominal_peak_nits, 1000.0f);

  // The scene "main" is what channel 0 shows.
  ASSERT_EQ(fake.output_sources.size(), 1u);
  EXPECT_EQ(fake.output_sources.front().channel, 0u);
  ASSERT_NE(fake.scene_source, nullptr);
  // The source shown on channel 0 is the scene's own source.
  EXPECT_EQ(reinterpret_cast<fake_obs::Source*>(fake.output_sources.front().source), fake.scene_source);
}

// A later reset changes the size only: libobs would otherwise switch the
// format or rate of the next recording.
TEST_F(StartupTest, ALaterVideoResetKeepsEverythingButTheSize) {
  auto context = start_obs(options);
  ASSERT_TRUE(context.ok()) << context.error();
  // 852 by 480 changes base and output size alike; every other field and the graphics module match
  // the first reset.
  ASSERT_TRUE(reset_video(*context, 852, 480).ok());
  ASSERT_EQ(fake.video_resets.size(), 2u);
  const obs_video_info& first = fake.video_resets[0].info;
  const obs_video_info& later = fake.video_resets[1].info;
  EXPECT_EQ(later.base_width, 852u);
  EXPECT_EQ(later.base_height, 480u);
  EXPECT_EQ(later.output_width, 852u);
  EXPECT_EQ(later.output_height, 480u);
  EXPECT_EQ(fake.video_resets[1].graphics_module, fake.video_resets[0].graphics_module);
  EXPECT_EQ(later.fps_num, first.fps_num);
  EXPECT_EQ(later.fps_den, first.fps_den);
  EXPECT_EQ(later.output_format, first.output_format);
  EXPECT_EQ(later.colorspace, first.colorspace);
  EXPECT_EQ(later.range, first.range);
  EXPECT_EQ(later.scale_type, first.scale_type);
  EXPECT_EQ(later.adapter, first.adapter);
  EXPECT_EQ(later.gpu_conversion, first.gpu_conversion);
}

TEST_F(StartupTest, EachFailingStepIsAStartupFailure) {
  struct Case {
    std::string failing;
    std::string text;
  };
  // Each case makes one step of the fake fail, and the error names that step. libobs is shut down
  // again in every case except a failed obs_startup, which leaves nothing to end.
  for (const Case& c : {Case{"obs_startup", "Failed to start OBS (obs_startup)"},
                        Case{"obs_reset_audio2", "Failed to reset OBS audio"},
                        Case{"obs_reset_video", "Failed to reset OBS video (status -1)"},
                        Case{"obs_scene_create", null_pointer_error("Failed to create the scene \"main\"")}}) {
    // A fresh fake per case keeps the calls and fail list of one case out of the next.
    fake_obs::FakeObs local;
    local.fail = {c.failing};
    options.api = local.api();
    auto context = start_obs(options);
    ASSERT_FALSE(context.ok()) << c.failing;
    EXPECT_EQ(context.error(), c.text);
    // What libobs started is ended again.
    EXPECT_EQ(local.shut_down, c.failing != "obs_startup") << c.failing;
  }
}

TEST_F(StartupTest, NoDisplayOrVersionZeroRefusesBeforeTheWorkerStarts) {
#ifndef _WIN32
  // Without a display, start-up is refused before obs_startup is ever called.
  options.open_display = [] { return static_cast<void*>(nullptr); };
  auto no_display = start_obs(options);
  ASSERT_FALSE(no_display.ok());
  EXPECT_EQ(no_display.error(), "Unable to open X display");
  EXPECT_FALSE(fake.called("obs_startup"));
#endif

  // A library that reports version 0 is refused with its own message.
  fake.version = 0;
  auto unusable = start_obs(options);
  ASSERT_FALSE(unusable.ok());
  EXPECT_EQ(unusable.error(), "libobs reports version 0 and cannot be used");
}

TEST_F(StartupTest, AMissingLibraryIsAnErrorText) {
  options.api = nullptr;
  options.library = "libobs-that-does-not-exist.so.0";
  auto context = start_obs(options);
  ASSERT_FALSE(context.ok());
  // Only the text naming the library is searched for, so any loader message around it does not
  // matter.
  EXPECT_NE(context.error().find("libobs could not be loaded (libobs-that-does-not-exist.so.0)"), std::string::npos)
      << context.error();
}

TEST_F(StartupTest, AVideoResetChangesTheCanvasOnlyOnSuccess) {
  auto context = start_obs(options);
  ASSERT_TRUE(context.ok());
  // A successful reset updates both the context's canvas and libobs's base width.
  ASSERT_TRUE(reset_video(*context, 2560, 1440).ok());
  EXPECT_EQ(context->canvas_width, 2560u);
  EXPECT_EQ(context->canvas_height, 1440u);
  EXPECT_EQ(fake.base_width, 2560u);

  // While an output is active libobs refuses the reset; the error says so and the canvas keeps
  // 2560.
  fake.video_reset_status = OBS_VIDEO_CURRENTLY_ACTIVE;
  auto refused = reset_video(*context, 852, 480);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to reset OBS video: an output is active");
  EXPECT_EQ(context->canvas_width, 2560u);
}

TEST(SourceNamingTest, OneCounterForEveryPrefix) {
  SceneContext context;
  // One counter serves every prefix, so the second name gets 2 even though its prefix is new.
  EXPECT_EQ(next_source_name(context, "game"), "game-1");
  EXPECT_EQ(next_source_name(context, "game-audio"), "game-audio-2");
  EXPECT_EQ(next_source_name(context, "mic"), "mic-3");
}

}  // namespace
}  // namespace recorder::obs
