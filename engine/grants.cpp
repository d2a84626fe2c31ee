#include "grants.hpp"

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
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

std::optional<Grant> parse_grant_line(std::string_view line) {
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

void read_grants(int fd, GrantStore& store) {
  std::string pending;
  bool overlong = false;  // inside a line that is being dropped
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a last line without its line feed is incomplete: dropped
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto newline = chunk.find('\n');
      std::string_view part = chunk.substr(0, newline);
      if (!overlong) {
        if (pending.size() + part.size() > MAX_LINE_BYTES) {
          overlong = true;
          pending.clear();
        } else {
          pending.append(part);
        }
      }
      if (newline == std::string_view::npos) break;
      if (!overlong)
        if (auto grant = parse_grant_line(pending)) store.add(*grant);
      pending.clear();
      overlong = false;
      chunk.remove_prefix(newline + 1);
    }
  }
}

}  // namespace veldra_engine
