// The shell's files in the data folder: what it cannot read it never writes over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "documents/documents.hpp"
#include "main_window/page_state.hpp"
#include "support/shell_fixture.hpp"
#include "update/update_threads.hpp"

using namespace veldra_desktop;
using veldra_test::read_file;
using veldra_test::ShellTest;
using veldra_test::write_file;
namespace fs = std::filesystem;

namespace {

const char* const FILES[] = {"web-storage.json", "recent.json", "bookmarks.json"};

// What each file held before the start, and what of it must survive.
nlohmann::json old_content(const std::string& name) {
  if (name == "web-storage.json") return {{"veldra-mac", "{\"dock\":true}"}};
  if (name == "recent.json") return nlohmann::json::array({"/old/a.md"});
  return {{"/old/a.md", {{"line", 3}}}};
}

bool holds_old_content(const std::string& name, const nlohmann::json& now) {
  const nlohmann::json old = old_content(name);
  if (old.is_array())
    return now.is_array() && std::find(now.begin(), now.end(), old[0]) != now.end();
  const std::string key = old.begin().key();
  return now.is_object() && now.contains(key) && now[key] == old[key];
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

enum class Form { NoAccess, ReadOnly, LinkLoop, Pipe, LinkedElsewhere };

class DataFolder : public ShellTest {
 protected:
  // A fresh shell on the data folder as it now is.
  void restart() {
    end_start();
    ASSERT_TRUE(start());
  }

  void make(Form form, const std::string& name) {
    const fs::path file = data(name);
    const std::string text = pretty_json(old_content(name));
    switch (form) {
      case Form::NoAccess:
      case Form::ReadOnly:
        write_file(file, text);
        ASSERT_EQ(::chmod(file.c_str(), form == Form::NoAccess ? 0 : 0444), 0);
        break;
      case Form::LinkLoop:
        fs::create_symlink(name + ".loop", file);
        fs::create_symlink(name, data(name + ".loop"));
        break;
      case Form::Pipe:
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
      case Form::LinkedElsewhere:
        write_file(root_ / "synced" / name, text);
        fs::create_symlink(root_ / "synced" / name, file);
        break;
    }
  }

  // The shell writes all three files: a setting, then a document for the recent list.
  void write_all_three() {
    settings_set(app(), rt().window("main-1"), "veldra-settings", "{\"theme\":\"dark\"}");
    write_file(root_ / "docs" / "new.md", "x");
    open_document(app(), root_ / "docs" / "new.md");
  }
};

}  // namespace

TEST_F(DataFolder, WhatTheShellCannotReadIsNeverWrittenOver) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    Form form;
  };
  // A loop of links and a pipe cannot be read even by root; files without access or
  // read-only can (root reads them at start and may write them in place).
  const Case cases[] = {
      {"no access", Form::NoAccess},
      {"read-only", Form::ReadOnly},
      {"loop of links", Form::LinkLoop},
      {"pipe", Form::Pipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    end_start();  // the previous start may still be syncing its settings file here
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    for (const char* name : FILES) make(c.form, name);
    std::map<std::string, mode_t> modes;
    for (const char* name : FILES) modes[name] = mode_of(data(name));
    restart();
    write_all_three();
    for (const char* name : FILES) {
      SCOPED_TRACE(name);
      EXPECT_EQ(mode_of(data(name)), modes[name]);
      if (c.form == Form::LinkLoop) {
        EXPECT_EQ(fs::read_symlink(data(name)), name + std::string(".loop"));
      }
      if (c.form == Form::NoAccess || c.form == Form::ReadOnly) {
        ::chmod(data(name).c_str(), 0600);
        EXPECT_TRUE(holds_old_content(name, read_json_file(data(name)))) << read_file(data(name));
        if (!root) {
          EXPECT_EQ(read_file(data(name)), pretty_json(old_content(name)));
        }
      }
    }
    // The shell goes on with what it has in memory.
    EXPECT_EQ(lock_state(app())->web_storage.count("veldra-settings"), 1u);
  }
}

TEST_F(DataFolder, LinkedFilesStayLinksAndTheirFilesFollow) {
  fs::create_directories(data_dir());
  for (const char* name : FILES) make(Form::LinkedElsewhere, name);
  ASSERT_EQ(::chmod((root_ / "synced" / "recent.json").c_str(), 0644), 0);
  restart();
  write_all_three();
  for (const char* name : FILES) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::read_symlink(data(name)), root_ / "synced" / name);
    EXPECT_TRUE(holds_old_content(name, read_json_file(root_ / "synced" / name)))
        << read_file(root_ / "synced" / name);
  }
  auto storage = read_json_file(root_ / "synced" / "web-storage.json");
  EXPECT_EQ(storage["veldra-settings"], "{\"theme\":\"dark\"}");
  auto recent = read_json_file(root_ / "synced" / "recent.json");
  ASSERT_TRUE(recent.is_array() && !recent.empty());
  EXPECT_EQ(recent[0], fs::canonical(root_ / "docs" / "new.md").string());
  EXPECT_EQ(mode_of(root_ / "synced" / "recent.json") & 07777, 0644u);
}

TEST_F(DataFolder, TemporaryFilesOfAnInterruptedWriteGoAtStart) {
  write_file(data("recent.json"), "[\"/old/a.md\"]");
  write_file(data(".recent.json.Xy12Ab"), "[\"/old/a.md\", \"/ol");
  write_file(data(".web-storage.json.k3J9qZ"), "{");
  write_file(data("..window-state.json.Q0w9E8"), "{");
  write_file(data("notes.txt"), "not ours to judge");
  ASSERT_TRUE(start());
  for (const char* gone :
       {".recent.json.Xy12Ab", ".web-storage.json.k3J9qZ", "..window-state.json.Q0w9E8"})
    EXPECT_FALSE(fs::exists(data(gone))) << gone;
  EXPECT_TRUE(fs::exists(data("notes.txt")));
  EXPECT_EQ(lock_state(app())->recent, std::vector<fs::path>{"/old/a.md"});
}
