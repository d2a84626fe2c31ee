// The native dialog facility: open several files with one filter, save one file, a message
// with two buttons.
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
  std::string parent_label;  // empty: no parent window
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
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Returns at once; done runs on a thread of the facility's own with the picked files,
  // or with nullopt when cancelled.
  virtual void pick_files(OpenDialogRequest request,
                          std::function<void(std::optional<std::vector<PickedFile>>)> done) = 0;
  // Blocks the calling thread (not the main thread) until the user answers.
  virtual std::optional<std::filesystem::path> save_file(const SaveDialogRequest& request) = 0;
  // Blocks the calling thread until answered; true for the first (ok) button.
  virtual bool message(const MessageDialogRequest& request) = 0;
};

}  // namespace veldra_desktop::runtime
