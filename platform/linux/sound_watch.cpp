// Watches the PulseAudio (or PipeWire) server through libpulse: one client
// connection on a thread of its own; when it breaks, or cannot be made, a new
// one is tried every second, and each one that succeeds after that counts as
// a return of the server.
#include <pulse/pulseaudio.h>

#include <atomic>

#include "platform/platform.h"

namespace platform {

namespace {
constexpr pa_usec_t kRetryDelay_us = 1'000'000;
}  // namespace

struct SoundServerWatch::State {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_time_event* retry = nullptr;
  bool lost = false;  // the server went away, or was never reached
  std::atomic<std::uint64_t> returns{0};

  // All below run on the loop's thread, or with its lock held.
  void connect() {
    pa_context* fresh = pa_context_new(pa_threaded_mainloop_get_api(loop), "Ravlo sound watch");
    if (fresh == nullptr) {
      fail();
      return;
    }
    context = fresh;
    pa_context_set_state_callback(context, &State::on_state, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail();
  }

  void drop_context() {
    if (context == nullptr) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  void fail() {
    lost = true;
    if (retry != nullptr) return;
    // The context is dropped from the timer, not inside its own callback.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), kRetryDelay_us);
    retry = api->time_new(api, &when, &State::on_retry, this);
  }

  static void on_state(pa_context* context, void* data) {
    auto* state = static_cast<State*>(data);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        if (state->lost) state->returns.fetch_add(1);
        state->lost = false;
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: state->fail(); break;
      default: break;
    }
  }

  static void on_retry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
    auto* state = static_cast<State*>(data);
    api->time_free(event);
    state->retry = nullptr;
    state->drop_context();
    state->connect();
  }
};

SoundServerWatch::SoundServerWatch() : state_(std::make_unique<State>()) {
  state_->loop = pa_threaded_mainloop_new();
  if (state_->loop == nullptr) return;
  pa_threaded_mainloop_set_name(state_->loop, "sound-watch");
  pa_threaded_mainloop_lock(state_->loop);
  state_->connect();
  pa_threaded_mainloop_unlock(state_->loop);
  if (pa_threaded_mainloop_start(state_->loop) < 0) {
    pa_threaded_mainloop_lock(state_->loop);
    state_->drop_context();
    pa_threaded_mainloop_unlock(state_->loop);
    pa_threaded_mainloop_free(state_->loop);
    state_->loop = nullptr;
  }
}

SoundServerWatch::~SoundServerWatch() {
  if (state_->loop == nullptr) return;
  pa_threaded_mainloop_lock(state_->loop);
  if (state_->retry != nullptr) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(state_->loop);
    api->time_free(state_->retry);
    state_->retry = nullptr;
  }
  state_->drop_context();
  pa_threaded_mainloop_unlock(state_->loop);
  pa_threaded_mainloop_stop(state_->loop);
  pa_threaded_mainloop_free(state_->loop);
}

std::uint64_t SoundServerWatch::returns() const { return state_->returns.load(); }

}  // namespace platform
