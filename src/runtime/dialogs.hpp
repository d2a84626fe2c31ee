// The native dialog facility: open several files with one filter, save one file, a message
// with two buttons.
//
// Every call returns at once. Its `done` runs exactly once, on a worker of the task pool
// (never on the main thread, never under a lock of the facility), with the user's answer,
// or with the cancelled answer (nullopt, false) when the loop ends before the user answers.
// So no thread waits while a dialog is open, and `done` may create windows and take locks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veldra_desktop::runtime {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct OpenDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  std::optional<std::filesystem::path> directory;
};

struct SaveDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> directory;
  std::string file_name;
  std::string parent_label;  // empty, or a window that is gone: no parent window
};

struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::string ok_label;
  std::string cancel_label;
};

// A picked entry: a path, or a URL where the dialog gave one.
struct PickedFile {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> url;
  bool operator==(const PickedFile&) const = default;
};

using PickDone = std::function<void(std::optional<std::vector<PickedFile>>)>;
using SaveDone = std::function<void(std::optional<PickedFile>)>;
using MessageDone = std::function<void(bool)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The picked files in the dialog's order; nullopt when cancelled.
  virtual void pick_files(OpenDialogRequest request, PickDone done) = 0;
  // The chosen target; nullopt when cancelled.
  virtual void save_file(SaveDialogRequest request, SaveDone done) = 0;
  // True for the first (ok) button.
  virtual void message(MessageDialogRequest request, MessageDone done) = 0;
};

}  // namespace veldra_desktop::runtime
