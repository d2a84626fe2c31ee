// The stand-in document engine started as the shell starts it, for tests that talk to it:
// its announced port and token, and a way to write grant lines the way the shell does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/process.hpp"

namespace veldra_test {

class StandInEngine {
 public:
  // Starts bin/veldra on dir with the given list depth and interface folder and waits for
  // its announcement; started() tells whether it came.
  StandInEngine(const std::filesystem::path& dir, std::uint32_t depth,
                const std::filesystem::path& ui);
  ~StandInEngine();
  StandInEngine(const StandInEngine&) = delete;
  StandInEngine& operator=(const StandInEngine&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The editor page's address as the shell navigates to it.
  std::string editor_url() const { return origin() + "/app/win.dc.html?native=1&auth=" + token_; }

  // Writes "name path\n" to the engine's standard input.
  bool grant(const std::string& name, const std::string& path);

 private:
  veldra_desktop::runtime::Spawned spawned_;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace veldra_test
