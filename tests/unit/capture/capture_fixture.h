// A scene context over the fake libobs, with a fake desktop: windows with
// identity strings and a list of displays.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recorder/capture/types.h"
#include "recorder/obs/runtime.h"
#include "support/fake_obs.h"

namespace recorder::capture {

class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_obs::add_windows_types(fake);
    runtime = obs::Runtime::start(fake.api());
    context.runtime = runtime;
    context.scene = obs::SceneHandle(runtime, fake.api()->obs_scene_create("main"));
    context.types = obs::windows_source_types();
    context.desktop.window_id = [this](WindowHandle window) -> std::optional<std::string> {
      auto it = windows.find(window);
      if (it == windows.end()) return std::nullopt;
      return it->second;
    };
    context.desktop.displays = [this]() -> common::Result<std::vector<platform::DisplayInfo>> {
      if (display_error) return common::error(*display_error);
      return displays;
    };
    windows = {{101, "Game#3AOne:GameClass:game.exe"}, {102, "Game Two:GameClass:two.exe"}};
    displays = {display("\\\\.\\DISPLAY1", "MONITOR#A", 11), display("\\\\.\\DISPLAY2", "MONITOR#B", 22)};
    fake.clear_calls();
  }

  void TearDown() override {
    // Every item has left the scene exactly once when the scene goes.
    const bool running = runtime->state() == obs::Runtime::State::Running;
    state.reset();
    context = obs::SceneContext();
    runtime.reset();
    if (!running) return;
    for (auto& item : fake.items) EXPECT_EQ(item->removals, 1) << item->source->name;
  }

  static platform::DisplayInfo display(std::string name, std::optional<std::string> id, MonitorHandle handle) {
    platform::DisplayInfo record;
    record.device_name = std::move(name);
    record.device_id = std::move(id);
    record.handle = handle;
    record.width = 1920;
    record.height = 1080;
    return record;
  }

  std::vector<std::string> created_names() const {
    std::vector<std::string> names;
    for (auto& source : fake.sources)
      if (source->type != "scene") names.push_back(source->name);
    return names;
  }

  fake_obs::FakeObs fake;
  obs::RuntimePtr runtime;
  std::optional<CaptureState> state;
  obs::SceneContext context;
  std::map<WindowHandle, std::string> windows;
  std::vector<platform::DisplayInfo> displays;
  std::optional<std::string> display_error;
};

}  // namespace recorder::capture
