/*
 * Tests Runtime, which runs libobs calls on one worker thread. call queues a function, waits for
 * its result, and merges a returned Result into its own. The queue holds kQueueCapacity waiting
 * calls. A call not answered within the timeout is dropped unrun, and every later call fails with
 * that first timeout text; after shutdown or a panic, calls fail at once. Handles from
 * adopt_source, adopt_data and SceneHandle release their native objects on the worker, keep the
 * runtime alive, and refuse objects of another runtime.
 */
#include "recorder/obs/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log/log.h"
#include "recorder/obs/scene.h"
#include "support/fake_obs.h"
#include "support/gate.h"

namespace recorder::obs {
namespace {

using test_support::Gate;

struct LogCapture {
  // Routes every log record into records until the capture is destroyed; the sink may be called
  // from the worker, hence the mutex.
  LogCapture() {
    common::set_log_sink([this](common::LogLevel level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      records.emplace_back(level, std::string(message));
    });
  }
  // Clears the sink, so no later record reaches this object once it is gone.
  ~LogCapture() { common::set_log_sink({}); }
  bool has(common::LogLevel level, const std::string& text) {
    std::lock_guard lock(mutex);
    for (auto& [l, m] : records)
      if (l == level && m == text) return true;
    return false;
  }
  std::mutex mutex;
  std::vector<std::pair<common::LogLevel, std::string>> records;
};

// Blocks the worker and fills its queue with `count` waiting calls.
struct BusyWorker {
  // The holder's call runs first and blocks on gate, keeping the worker busy. Waiting for entered
  // makes sure the callers' calls queue behind it instead of running. The spin on pending_calls
  // returns only once all count calls are waiting, so the queue is full when the constructor ends.
  BusyWorker(Runtime& runtime, std::size_t count) {
    std::promise<void> entered;
    // entered lives on the constructor's stack, which works only because the constructor waits for
    // the worker to set it before going on.
    holder = std::thread([&runtime, this, &entered] {
      (void)runtime.call([this, &entered] {
        entered.set_value();
        gate.wait();
      });
    });
    entered.get_future().wait();
    for (std::size_t i = 0; i < count; ++i) {
      callers.emplace_back([&runtime, this] {
        auto r = runtime.call([] { return 1; });
        // finished counts only successful calls, so any call refused or dropped shows as a
        // shortfall.
        if (r.ok()) finished += 1;
      });
    }
    while (runtime.pending_calls() < count) std::this_thread::yield();
  }
  ~BusyWorker() { release(); }
  // Opening the gate lets the holder's call end. The joins are guarded, so the destructor does
  // nothing more after an explicit release.
  void release() {
    gate.open();
    if (holder.joinable()) holder.join();
    for (auto& t : callers)
      if (t.joinable()) t.join();
  }
  Gate gate;
  std::thread holder;
  std::vector<std::thread> callers;
  std::atomic<int> finished{0};
};

TEST(RuntimeTest, EveryCallRunsOnTheOneWorkerThread) {
  fake_obs::FakeObs fake;
  auto runtime = Runtime::start(fake.api());
  std::thread::id worker;
  // The first call records the worker's id, which must differ from the test thread's.
  ASSERT_TRUE(runtime->call([&] { worker = std::this_thread::get_id(); }).ok());
  EXPECT_NE(worker, std::this_thread::get_id());

  // A call from another thread and one from the test thread reach libobs on the same worker
  // thread.
  std::thread other([&] { (void)runtime->call([&] { fake.api()->obs_get_version(); }); });
  other.join();
  (void)runtime->call([&] { fake.api()->obs_get_version(); });
  ASSERT_EQ(fake.calls().size(), 2u);
  for (auto& call : fake.calls()) EXPECT_EQ(call.thread, worker);
}

TEST(RuntimeTest, CallOnTheWorkerRunsAtOnceAndResultsAreMerged) {
  fake_obs::FakeObs fake;
  auto runtime = Runtime::start(fake.api());
  // A call made on the worker runs at once instead of queueing, or it would wait on the very
  // worker it is blocking. The inner 41 plus 1 gives 42.
  auto nested = runtime->call([&] { return runtime->call([] { return 41; }).value() + 1; });
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested.value(), 42);

  // A function that returns a Result yields that Result rather than a nested one, so the inner
  // error text comes through unchanged.
  auto failed = runtime->call([]() -> common::Result<int> { return common::error("inner failure"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "inner failure");
}

TEST(RuntimeTest, AFullQueueRefusesTheNextCall) {
  fake_obs::FakeObs fake;
  auto runtime = Runtime::start(fake.api());
  // With kQueueCapacity calls waiting, the next one is refused at once, and the message quotes the
  // capacity of 128.
  BusyWorker busy(*runtime, kQueueCapacity);
  auto refused = runtime->call([] { return 1; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "OBS runtime queue is full (capacity: 128). Batch work or retry later.");
  busy.release();
  // Every queued call still runs once the worker is free; the refusal dropped none of them.
  EXPECT_EQ(busy.finished.load(), static_cast<int>(kQueueCapacity));
  EXPECT_TRUE(runtime->call([] { return 1; }).ok());
}

TEST(RuntimeTest, AReleaseNeverBlocksTheReleasingThreadAndIsNotDropped) {
  fake_obs::FakeObs fake;
  fake_obs::add_linux_types(fake);
  auto runtime = Runtime::start(fake.api());
  obs_source_t* native = nullptr;
  (void)runtime->call([&] { native = fake.api()->obs_source_create("xshm_input", "screen-1", nullptr, nullptr); });
  auto source = adopt_source(runtime, native);
  LogCapture logs;
  {
    BusyWorker busy(*runtime, kQueueCapacity);
    // The queue is full and the worker stuck: the release is queued anyway.
    auto dropped = std::async(std::launch::async, [&] { source.reset(); });
    EXPECT_EQ(dropped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    busy.release();
    dropped.wait();
  }
  (void)runtime->call([] {});
  EXPECT_EQ(fake.source_named("screen-1")->refs, 0);
  EXPECT_TRUE(logs.records.empty());
}

TEST(RuntimeTest, ACallWithoutAnswerInTimeIsDroppedUnrunAndLaterCallsFailAtOnce) {
  fake_obs::FakeObs fake;
  auto runtime = Runtime::start(fake.api());
  // The short timeout makes the call below give up quickly.
  runtime->set_call_timeout(std::chrono::milliseconds(50));
  LogCapture logs;
  // libobs stuck inside a release nobody waits for.
  auto gate = std::make_shared<Gate>();
  // This deferred cleanup holds the worker until the gate opens, so the next call cannot be
  // answered in time.
  runtime->defer_cleanup([gate] { gate->wait(); });

  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto late = runtime->call([ran] {
    *ran = true;
    return 1;
  });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), call_timeout_error(50));
  EXPECT_EQ(runtime->first_timeout(), call_timeout_error(50));
  EXPECT_TRUE(logs.has(common::LogLevel::Error, call_timeout_error(50)));

  // Raising the timeout does not clear the failure: the next call fails at once with the original
  // 50 ms text instead of waiting up to 60 s.
  runtime->set_call_timeout(std::chrono::seconds(60));
  auto next = std::async(std::launch::async, [&] { return runtime->call([ran] { *ran = true; }); });
  ASSERT_EQ(next.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a later call waited";
  auto failed = next.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), call_timeout_error(50));

  gate->open();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 s for the worker to work through the queue after the gate opens, so ran is read
  // only once the dropped call has had every chance to run.
  while (runtime->pending_calls() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  runtime->shutdown();
  EXPECT_FALSE(ran->load()) << "a call whose caller gave up ran";
}

TEST(RuntimeTest, AfterShutdownCallsFailAndLibobsWasEndedOnTheWorker) {
  fake_obs::FakeObs fake;
  auto runtime = Runtime::start(fake.api());
  std::thread::id worker;
  (void)runtime->call([&] { worker = std::this_thread::get_id(); });
  // mark_libobs_started lets shutdown end libobs, and obs_shutdown is the last recorded call, made
  // on the worker thread.
  runtime->mark_libobs_started();
  runtime->shutdown();
  ASSERT_TRUE(fake.called("obs_shutdown"));
  EXPECT_EQ(fake.calls().back().thread, worker);

  auto late = runtime->call([] { return 1; });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Runtime channel error: OBS actor is shutting down or stopped");
}

TEST(RuntimeTest, DroppingTheLastHandleShutsLibobsDown) {
  fake_obs::FakeObs fake;
  {
    auto runtime = Runtime::start(fake.api());
    runtime->mark_libobs_started();
    // The data handle holds the runtime, so dropping runtime leaves the worker and libobs running.
    auto data = adopt_data(runtime, fake.api()->obs_data_create());
    runtime.reset();
    EXPECT_FALSE(fake.called("obs_shutdown"));  // the data handle keeps it alive
  }
  // Leaving the block drops the data handle: its release still ran, bringing refs to 0, and with
  // the last holder gone libobs was shut down.
  EXPECT_TRUE(fake.called("obs_shutdown"));
  EXPECT_EQ(fake.datas.back()->refs, 0);
}

TEST(RuntimeTest, ACleanupAfterTheWorkerStoppedIsLoggedAndDropped) {
  fake_obs::FakeObs fake;
  auto runtime = Runtime::start(fake.api());
  auto data = adopt_data(runtime, fake.api()->obs_data_create());
  runtime->shutdown();
  LogCapture logs;
  // With the worker stopped the release cannot be queued, so it is logged and the native reference
  // stays at 1 instead of being released off the worker.
  data.reset();
  EXPECT_TRUE(logs.has(common::LogLevel::Error, "OBS actor stopped before deferred native cleanup could be queued"));
  EXPECT_EQ(fake.datas.back()->refs, 1);
}

TEST(RuntimeTest, APanicRejectsPendingWorkAndEveryLaterCall) {
  fake_obs::FakeObs fake;
  auto runtime = Runtime::start(fake.api());
  LogCapture logs;
  // The fake throws from obs_post_load_modules, so the command ends in an exception on the worker.
  fake.throw_in = "obs_post_load_modules";
  auto failed = runtime->call([&] { fake.api()->obs_post_load_modules(); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "The OBS actor panicked and has been shut down.");
  // A panic leaves the runtime Panicked; the failed call and every later call get the same text.
  EXPECT_EQ(runtime->state(), Runtime::State::Panicked);
  EXPECT_TRUE(logs.has(common::LogLevel::Error,
                       "OBS actor command panicked; rejecting pending work and shutting down safely"));
  auto later = runtime->call([] { return 1; });
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "The OBS actor panicked and has been shut down.");
}

TEST(RuntimeTest, TextsHandedToLibobsLoseTheirNuls) {
  using namespace std::string_literals;
  // Embedded NULs would cut a C string short in libobs, so obs_text removes them and keeps the
  // rest.
  EXPECT_EQ(obs_text("ga\0me-1"s), "game-1");
  EXPECT_EQ(obs_text(""), "");
}

TEST(SceneItemTest, EachItemIsRemovedExactlyOnce) {
  fake_obs::FakeObs fake;
  fake_obs::add_linux_types(fake);
  auto runtime = Runtime::start(fake.api());
  const ObsApi& api = *fake.api();
  SceneHandle scene(runtime, api.obs_scene_create("main"));
  auto make_item = [&](const char* name) {
    return runtime
        ->call([&] {
          auto source = adopt_source(runtime, api.obs_source_create("xshm_input", name, nullptr, nullptr));
          obs_sceneitem_t* item = api.obs_scene_add(scene.get(), source.get());
          api.obs_sceneitem_addref(item);
          return SceneItemHandle(runtime, item, source);
        })
        .value();
  };
  // Removed through the scene, then the last handle goes: no second removal.
  auto first = make_item("screen-1");
  // keep records the item in the scene's list and remove_item takes it out. The second remove_item
  // of the same item succeeds without removing it again.
  scene.keep(first);
  ASSERT_TRUE(scene.remove_item(first).ok());
  ASSERT_TRUE(scene.remove_item(first).ok());
  // Dropping the last handle of an item already removed only releases its references.
  first = SceneItemHandle();
  // Never removed: the last handle removes it.
  auto second = make_item("screen-2");
  // Dropping the last handle of an item never removed makes the handle remove it itself.
  second = SceneItemHandle();
  (void)runtime->call([] {});
  ASSERT_EQ(fake.items.size(), 2u);
  EXPECT_EQ(fake.items[0]->removals, 1);
  EXPECT_EQ(fake.items[1]->removals, 1);
  EXPECT_EQ(fake.items[0]->refs, 0);
  EXPECT_EQ(fake.items[1]->refs, 0);
  EXPECT_TRUE(scene.items().empty());
}

TEST(SceneItemTest, ObjectsOfTwoRuntimesDoNotMix) {
  fake_obs::FakeObs fake;
  fake_obs::add_linux_types(fake);
  auto one = Runtime::start(fake.api());
  auto two = Runtime::start(fake.api());
  const ObsApi& api = *fake.api();
  // The scene belongs to runtime one and the item to runtime two, so remove_item refuses the pair.
  SceneHandle scene(one, api.obs_scene_create("main"));
  auto source = adopt_source(two, api.obs_source_create("xshm_input", "screen-1", nullptr, nullptr));
  obs_sceneitem_t* native = api.obs_scene_add(scene.get(), source.get());
  api.obs_sceneitem_addref(native);
  SceneItemHandle item(two, native, source);
  auto removed = scene.remove_item(item);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "The operation mixed objects owned by different OBS runtimes.");
}

}  // namespace
}  // namespace recorder::obs
