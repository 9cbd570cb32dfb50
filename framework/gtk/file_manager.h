// Showing folders and files in the desktop's file manager.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace framework::gtk {

enum class FileManagerView { Folder, SelectedItem };

// Asks the session's org.freedesktop.FileManager1 service (ShowFolders or
// ShowItems); when none answers, starts the default handler for the folder
// (for a selected item, the folder that holds it) with the environment the
// user started us with. Does not block: `done`
// (may be empty) runs on the calling thread's main context with the outcome,
// an error with the system's text only when neither could be started.
void show_in_file_manager(const std::string& path, FileManagerView view, std::function<void(common::Status)> done);

}  // namespace framework::gtk
