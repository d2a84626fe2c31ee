/*
 * Gathers what posix_spawn takes besides the program: file actions and attributes, filled by
 * prepare_spawn into a SpawnSetup that releases them, and an argument vector over strings it owns.
 * Both objects have to outlive the spawn call they are passed to.
 */
#include "runtime/spawn_setup.hpp"

#include <fcntl.h>

#include <csignal>
#include <cstring>

namespace veldra_desktop::runtime {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r: thread-safe, may return a static text instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

// Each flag is set only after its init succeeded, so a setup given up halfway releases just what
// exists.
SpawnSetup::~SpawnSetup() {
  if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  if (attr_ready) posix_spawnattr_destroy(&attr);
}

int prepare_spawn(SpawnSetup& setup, const std::optional<std::array<int, 3>>& streams) {
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) return rc;
  setup.actions_ready = true;
  for (int fd = 0; fd < 3; ++fd) {
    rc = streams ? posix_spawn_file_actions_adddup2(&setup.actions, (*streams)[fd], fd)
                 : posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                    fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (rc != 0) return rc;
  }
  // The child performs the actions in the order added, so this comes last: earlier, it would close
  // given descriptors above 2 before they are duplicated.
  if ((rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) != 0) return rc;

  if ((rc = posix_spawnattr_init(&setup.attr)) != 0) return rc;
  setup.attr_ready = true;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if ((rc = posix_spawnattr_setsigmask(&setup.attr, &none)) != 0) return rc;
  if ((rc = posix_spawnattr_setsigdefault(&setup.attr, &all)) != 0) return rc;
  // A group of its own, so that stopping the child stops what it started (and a terminal's
  // Ctrl+C for us is not for it).
  if ((rc = posix_spawnattr_setpgroup(&setup.attr, 0)) != 0) return rc;
  // An attribute takes effect only when its flag is set here.
  return posix_spawnattr_setflags(
      &setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

SpawnArgv::SpawnArgv(const std::filesystem::path& program, const std::vector<std::string>& args) {
  texts.reserve(args.size() + 1);
  texts.push_back(program.string());
  texts.insert(texts.end(), args.begin(), args.end());
  // Pointers are taken once texts is complete, since growth would move the strings. Two args give
  // three texts and four argv entries.
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
}

}  // namespace veldra_desktop::runtime
