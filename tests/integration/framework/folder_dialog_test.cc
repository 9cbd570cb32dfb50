// The folder dialog: a worker thread waits for the user's answer while the
// dialog runs on the UI thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/path_text.h"
#include "framework/gtk/gtk_app.h"

namespace {

// Answers the first file chooser dialog on screen, choosing `folder` (or
// cancelling when it is empty).
struct Answerer {
  // The folder to choose; an empty string means the dialog is cancelled instead.
  std::string folder;
  // Set once this answerer has responded, which stops the timer from driving it again.
  bool answered = false;
};

// The chooser loads a folder in the background: set it, then answer once it
// shows as the current folder.
gboolean answer_dialog(gpointer data) {
  // Called on each timer tick, it acts on the first visible file chooser dialog only and returns
  // G_SOURCE_CONTINUE until it has answered, so a dialog not yet shown is simply tried again
  // later.
  auto* answerer = static_cast<Answerer*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    auto* chooser = GTK_FILE_CHOOSER(it->data);
    // An empty folder cancels at once, which should make pick_folder return an empty optional.
    if (answerer->folder.empty()) {
      gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
      answerer->answered = true;
    } else {
      char* current = gtk_file_chooser_get_current_folder(chooser);
      // Setting the folder takes effect in the background, so it is accepted only once the chooser
      // reports it as current; until then the folder is set again and checked on a later tick.
      const bool there = current != nullptr && answerer->folder == current;
      g_free(current);
      if (there) {
        gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_ACCEPT);
        answerer->answered = true;
      } else {
        gtk_file_chooser_set_current_folder(chooser, answerer->folder.c_str());
      }
    }
    break;
  }
  g_list_free(windows);
  return answerer->answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// The worker asks twice in turn: the first dialog is answered with the folder, the second is
// cancelled, and only then does the worker end the loop.
TEST(FolderDialogTest, TheWaitingThreadGetsTheChosenFolderOrNothingOnCancel) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const auto folder = std::filesystem::temp_directory_path() / "ravlo-dialog-test" / "录像";
  std::filesystem::create_directories(folder);

  std::vector<common::Result<std::optional<std::string>>> answers;
  framework::AppConfig config;
  config.context.product_name = "Ravlo";
  config.context.identifier = "app.ravlo.recorder.test";
  config.notifications = false;
  config.setup = [&](framework::App& app) -> common::Status {
    // On the UI thread pick_folder must fail at once rather than block the loop that would show
    // its dialog.
    EXPECT_FALSE(app.pick_folder("选择保存目录", "", "").ok()) << "never waits on the UI thread";
    // The worker's calls block until each dialog is answered; app.exit(0) after the second makes
    // run_loop return 0.
    std::thread([&app, &answers, folder] {
      answers.push_back(app.pick_folder("选择保存目录", common::path_to_utf8(folder.parent_path()), "settings"));
      answers.push_back(app.pick_folder("选择保存目录", common::path_to_utf8(folder.parent_path()), "settings"));
      app.exit(0);
    }).detach();
    return {};
  };
  framework::gtk::GtkApp app(std::move(config));
  Answerer choose{common::path_to_utf8(folder)};
  Answerer cancel{""};
  // Every 100 ms the choosing answerer acts until it has answered, then the cancelling one; the
  // timer stops once the second has answered.
  g_timeout_add(100, +[](gpointer data) -> gboolean {
    auto* pair = static_cast<std::pair<Answerer*, Answerer*>*>(data);
    if (!pair->first->answered) {
      answer_dialog(pair->first);
    } else if (!pair->second->answered) {
      answer_dialog(pair->second);
    }
    return pair->second->answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, new std::pair<Answerer*, Answerer*>(&choose, &cancel));
  // A guard: if the dialogs are not answered within 30 s the test fails and the loop ends with 1.
  g_timeout_add_seconds(30, +[](gpointer data) -> gboolean {
    ADD_FAILURE() << "the dialogs were not answered";
    static_cast<framework::gtk::GtkApp*>(data)->exit(1);
    return G_SOURCE_REMOVE;
  }, &app);
  ASSERT_EQ(app.run_loop(), 0);

  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[0].ok()) << answers[0].error();
  EXPECT_EQ(answers[0].value(), std::optional<std::string>(common::path_to_utf8(folder)));
  ASSERT_TRUE(answers[1].ok()) << answers[1].error();
  EXPECT_EQ(answers[1].value(), std::nullopt);
  std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
