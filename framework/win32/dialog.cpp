// The folder dialog: the system's file dialog picking folders, modal to the
// owner window, run on the UI thread while the caller waits.
#include <shobjidl.h>

#include <fmt/format.h>

#include "framework/win32/win32_app.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace framework::win32 {
namespace {

using Answer = common::Result<std::optional<std::string>>;

// Holds one COM reference and releases it when the scope ends, so each early return below drops
// the dialog or shell item it had.
template <class T>
struct Released {
  T* object = nullptr;
  ~Released() {
    if (object != nullptr) object->Release();
  }
};

// Turns a failed HRESULT into the user-facing error text, with Windows' own description of the
// code.
Answer failure(HRESULT code) {
  return common::error(fmt::format("选择文件夹的对话框打不开：{}", platform::win32::windows_error_text(code)));
}

Answer run_folder_dialog(HWND owner, const std::string& title, const std::string& start_dir) {
  Released<IFileOpenDialog> dialog;
  HRESULT code = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.object));
  if (FAILED(code)) return failure(code);
  // Adds folder picking, file-system paths only and an existing path to the options the dialog
  // starts with, instead of replacing them.
  DWORD options = 0;
  dialog.object->GetOptions(&options);
  dialog.object->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (!title.empty()) dialog.object->SetTitle(platform::win32::to_wide(title).c_str());
  // A start folder that cannot be parsed is skipped, and the dialog opens where it would by
  // default.
  if (!start_dir.empty()) {
    Released<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(platform::win32::to_windows_path(start_dir).c_str(), nullptr,
                                              IID_PPV_ARGS(&folder.object)))) {
      dialog.object->SetFolder(folder.object);
    }
  }
  code = dialog.object->Show(owner);
  // Cancelling is not an error: it yields an empty optional, while a picked folder yields its
  // path.
  if (code == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
  if (FAILED(code)) return failure(code);
  Released<IShellItem> picked;
  code = dialog.object->GetResult(&picked.object);
  if (FAILED(code)) return failure(code);
  wchar_t* path = nullptr;
  code = picked.object->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(code)) return failure(code);
  std::string text = platform::win32::from_wide(path);
  CoTaskMemFree(path);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

common::Result<std::optional<std::string>> Win32App::pick_folder(const std::string& title,
                                                                 const std::string& start_dir,
                                                                 const std::string& owner_label) {
  // The answer is awaited below while the dialog itself runs on the UI thread, so waiting there
  // would block the thread the dialog needs.
  if (on_ui_thread()) return common::error("the folder dialog cannot wait on the UI thread");
  auto [tx, rx] = common::make_oneshot<Answer>();
  auto posted = post([this, title, start_dir, owner_label, tx = std::move(tx)]() mutable {
    tx.send(run_folder_dialog(window_handle(owner_label), title, start_dir));
  });
  if (!posted.ok()) return common::error(posted.error());
  // Stands as the answer unless recv delivers a value; any other receive status reports the dialog
  // as gone.
  Answer answer = common::error("the folder dialog went away");
  if (rx.recv(answer) != common::RecvStatus::Value) return common::error("the folder dialog went away");
  return answer;
}

}  // namespace framework::win32
