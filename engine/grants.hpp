// Access grants the shell writes on standard input, one line each: "list <abs path>\n"
// (readable) or "allow <abs path>\n" (writable). Malformed lines are dropped; each path is
// kept once per name, in arrival order.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldra_engine {

struct Grant {
  enum class Kind { List, Allow };
  Kind kind = Kind::List;
  std::string path;
};

// line: one line without its line feed. None for anything but a known name, one space and
// an absolute, valid UTF-8 path free of control line breaks.
std::optional<Grant> parse_grant_line(std::string_view line);

struct GrantLists {
  std::vector<std::string> list;
  std::vector<std::string> allow;
};

// Shared between the stdin reader and the server threads.
class GrantStore {
 public:
  void add(const Grant& grant);
  GrantLists snapshot() const;

  // Takes in the lines already waiting on the input that read_grants reads, without waiting
  // for more. The shell writes a grant before it tells the page, so a request that calls
  // this first sees every grant given before it was made, however late the reader runs.
  void catch_up();
  // Names the input catch_up reads before read_grants runs: a request served between the
  // announcement and the reader's start still sees the grants written before it.
  void attach_input(int fd);

 private:
  friend void read_grants(int fd, GrantStore& store);
  // Reads what the input holds now; false once it has ended or failed.
  bool take_waiting_input();
  void feed(std::string_view chunk);

  mutable std::mutex mutex_;
  GrantLists lists_;

  std::mutex input_mutex_;  // taken before mutex_, never the other way round
  int input_fd_ = -1;
  std::string pending_;
  bool overlong_ = false;  // inside a line that is being dropped
  bool ended_ = false;
};

// Reads grant lines from fd until end of input or a read error, adding each valid one to
// store. Lines longer than a path can be are dropped whole; a last line without its line
// feed is incomplete and dropped.
void read_grants(int fd, GrantStore& store);

}  // namespace veldra_engine
