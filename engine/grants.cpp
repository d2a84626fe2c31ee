/*
 * Turns the byte stream on the grant input into two lists of paths. Two callers drain that input:
 * read_grants, which sleeps until something arrives, and catch_up, which takes what is there and
 * returns. Both hold input_mutex_ while they go through take_waiting_input and feed, so a line
 * half read by one is finished by the other. The lists have their own lock, held briefly by add
 * and snapshot.
 */
#include "grants.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace veldra_engine {

namespace {

constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

// The grant lists go out as JSON, which needs valid UTF-8; reject rather than mangle.
bool valid_utf8(std::string_view s) {
  // Nothing uses the dumped text; dump throws type_error on invalid UTF-8, and that is the test.
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

std::optional<Grant> parse_grant_line(std::string_view line) {
  // Splits at the first space only, so "list /a b" grants "/a b", while a second space after
  // "list" makes the path relative and the line is refused.
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, space);
  std::string_view path = line.substr(space + 1);
  Grant grant;
  if (name == "list")
    grant.kind = Grant::Kind::List;
  else if (name == "allow")
    grant.kind = Grant::Kind::Allow;
  else
    return std::nullopt;
  // The length 3 is spelled out because the NUL would otherwise end the literal early.
  if (path.empty() || path.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return std::nullopt;
  if (!valid_utf8(path) || !std::filesystem::path(path).is_absolute()) return std::nullopt;
  grant.path = std::string(path);
  return grant;
}

void GrantStore::add(const Grant& grant) {
  std::lock_guard lock(mutex_);
  auto& target = grant.kind == Grant::Kind::List ? lists_.list : lists_.allow;
  if (std::find(target.begin(), target.end(), grant.path) == target.end())
    target.push_back(grant.path);
}

GrantLists GrantStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return lists_;
}

void GrantStore::attach_input(int fd) {
  std::lock_guard lock(input_mutex_);
  input_fd_ = fd;
}

void GrantStore::catch_up() {
  std::lock_guard lock(input_mutex_);
  if (input_fd_ >= 0) take_waiting_input();
}

// The caller must hold input_mutex_, which guards the descriptor, pending_ and both flags.
bool GrantStore::take_waiting_input() {
  char buffer[4096];
  while (!ended_) {
    // Poll first: another thread may have drained the pipe, and a bare read would then wait.
    pollfd p{input_fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return true;
    ssize_t n = ready < 0 ? -1 : ::read(input_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means end of input. ended_ is not reset, so later calls return false without
    // touching the descriptor.
    if (n <= 0)
      ended_ = true;
    else
      feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return false;
}

// Chunks may break anywhere: "list /a\nal" adds "/a" and keeps "al", and a following "low /b\n"
// completes "allow /b".
void GrantStore::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    auto newline = chunk.find('\n');
    std::string_view part = chunk.substr(0, newline);
    if (!overlong_) {
      // Once a line passes 65536 bytes, its start is discarded and the rest skipped up to the line
      // feed, so its tail is not taken for a new line.
      if (pending_.size() + part.size() > MAX_LINE_BYTES) {
        overlong_ = true;
        pending_.clear();
      } else {
        pending_.append(part);
      }
    }
    if (newline == std::string_view::npos) break;
    if (!overlong_)
      if (auto grant = parse_grant_line(pending_)) add(*grant);
    pending_.clear();
    overlong_ = false;
    chunk.remove_prefix(newline + 1);
  }
}

void read_grants(int fd, GrantStore& store) {
  store.attach_input(fd);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Waits without the lock, so catch_up can run on other threads meanwhile.
    int ready = ::poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    std::lock_guard lock(store.input_mutex_);
    if (!store.take_waiting_input()) return;
  }
}

}  // namespace veldra_engine
