// Writing a file whole: a temporary file in the same folder, flushed, then renamed over the
// target, so a crash leaves the old file or the new one, never a torn one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldra_desktop::runtime {

// Creates missing folders first. A link is written through to the file it names. An existing
// file keeps its mode (and its owner where allowed), and one that this process could not
// read and write in place (no access, a folder, a pipe, a device, a loop of links) is left
// as it is. False when nothing was written; the old file then stays.
bool write_file_atomically(const std::filesystem::path& file, std::string_view text);

// A replacement that has not waited for the disk: the file it landed in (past any links)
// and, while it lasts, the old content linked aside under a temporary name.
struct Replacement {
  std::filesystem::path file;
  std::optional<std::filesystem::path> old;
};

// The same replacement without waiting for the disk: every reader sees the whole new file at
// once, and a crash of the program loses nothing, but a power cut may lose the change until
// flush_to_disk has run for the file. The old content stays linked aside (dropping its last
// link inside the rename would free its blocks there, which costs more than the rest of the
// write) until remove_old. None when nothing was written.
std::optional<Replacement> replace_file(const std::filesystem::path& file, std::string_view text);

// Forces a replaced file, and the rename that placed it, to disk. False when either sync
// failed.
bool flush_to_disk(const std::filesystem::path& file);

// Forces one file or folder (never what a link names) to disk. False when it cannot.
bool sync_entry(const std::filesystem::path& path);

// Removes the old content a replacement kept aside.
void remove_old(const Replacement& replacement);

// For the name of a temporary file that a write left behind (a crash between creating and
// renaming it, or before the old content a replacement kept aside was removed), the name of
// the file it was for; none for any other name.
std::optional<std::string> temporary_of(std::string_view name);

// Removes the temporary files left by writes to file, in the folder where they land (beside
// the file a link names). A temporary that a live writer holds, in this process or another,
// stays.
void remove_temporaries(const std::filesystem::path& file);

// Removes one temporary file unless a live writer holds it.
void remove_unless_held(const std::filesystem::path& temporary);

}  // namespace veldra_desktop::runtime
