// The sound sources made anew after the sound server came back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "recorder/capture/probe.h"
#include "recorder/capture/sound_renewal.h"
#include "recorder/capture/sources.h"
#include "unit/capture/capture_fixture.h"

namespace recorder::capture {
namespace {

using Settings = std::map<std::string, fake_obs::Value>;

class SoundRenewalTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    fake_obs::add_linux_types(fake);
    context.types = obs::linux_source_types();
  }

  // The game's sound and a muted microphone, as a recording holds them.
  std::vector<SoundItem> recording_sound() {
    auto audio = add_game_audio(context, "1\r\nGame\r\ngame");
    auto mic = add_microphone(context, "hum_mic");
    EXPECT_TRUE(audio.ok() && mic.ok());
    EXPECT_TRUE(set_source_muted(mic.value(), true).ok());
    std::vector<SoundItem> items;
    items.push_back({SoundKind::GameAudio, std::move(audio).value()});
    items.push_back({SoundKind::Microphone, std::move(mic).value()});
    return items;
  }
};

// libobs's PulseAudio sources connect again only once none of them is left:
// a new one made beside an old one would share its dead connection.
TEST_F(SoundRenewalTest, EveryOldSourceIsGoneBeforeTheFirstNewOneIsMade) {
  // Makes game-audio-1 and mic-2, with the microphone muted.
  auto items = recording_sound();
  fake_obs::Source* old_audio = fake.source_named("game-audio-1");
  fake_obs::Source* old_mic = fake.source_named("mic-2");
  // The value -1 means no creation has happened yet. At the first source creation only, the hook
  // counts how many of the two old sources still hold references.
  int old_alive_at_first_creation = -1;
  fake.hooks["obs_source_create"] = [&] {
    if (old_alive_at_first_creation < 0) {
      old_alive_at_first_creation = (old_audio->refs > 0 ? 1 : 0) + (old_mic->refs > 0 ? 1 : 0);
    }
  };

  auto renewed = renew_sound_sources(context, std::move(items));
  // The hook is dropped before the checks, so creations made later do not run it.
  fake.hooks.erase("obs_source_create");

  ASSERT_EQ(renewed.size(), 2u);
  ASSERT_TRUE(renewed[0].ok()) << renewed[0].error();
  ASSERT_TRUE(renewed[1].ok()) << renewed[1].error();
  EXPECT_EQ(old_alive_at_first_creation, 0);
  const fake_obs::Source* audio = fake.source_named("game-audio-3");
  const fake_obs::Source* mic = fake.source_named("mic-4");
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(mic, nullptr);
  // The new game sound captures the default output, whatever window string the old one had.
  EXPECT_EQ(audio->type, "pulse_output_capture");
  EXPECT_EQ(audio->settings, (Settings{{"device_id", std::string("default")}}));
  EXPECT_FALSE(audio->muted.value_or(false));
  EXPECT_EQ(mic->type, "pulse_input_capture");
  EXPECT_EQ(mic->settings, (Settings{{"device_id", std::string("hum_mic")}}));
  EXPECT_EQ(mic->muted, true);  // the tray's mute holds on
  EXPECT_EQ(renewed[0].value().source(), reinterpret_cast<const obs_source_t*>(audio));
  EXPECT_EQ(renewed[1].value().source(), reinterpret_cast<const obs_source_t*>(mic));
  EXPECT_EQ(context.scene.items().size(), 2u);
}

TEST_F(SoundRenewalTest, ASourceThatCannotBeMadeAgainIsNamedAndTheOthersAreStillRenewed) {
  auto items = recording_sound();
  // The creation count before the call, plus two, is the second creation of this renewal. The game
  // sound is still renewed, and only it reaches the scene.
  fake.fail_nth["obs_source_create"] = fake.call_counts["obs_source_create"] + 2;  // the microphone's
  auto renewed = renew_sound_sources(context, std::move(items));
  ASSERT_EQ(renewed.size(), 2u);
  EXPECT_TRUE(renewed[0].ok());
  EXPECT_FALSE(renewed[1].ok());
  EXPECT_EQ(context.scene.items().size(), 1u);
}

}  // namespace
}  // namespace recorder::capture
