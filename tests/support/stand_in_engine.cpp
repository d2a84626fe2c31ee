/*
 * Starts the engine as a child process and reads its standard error until the first line is
 * complete, then takes port and token from it. Each early return in the constructor leaves the
 * port at 0, which started() reports as a failure.
 */
#include "support/stand_in_engine.hpp"

#include <regex>

namespace veldra_test {

using namespace veldra_desktop::runtime;

StandInEngine::StandInEngine(const std::filesystem::path& dir, std::uint32_t depth,
                             const std::filesystem::path& ui) {
  auto spawned = spawn_process(
      std::filesystem::path(VELDRA_BIN_DIR) / "veldra",
      {"app", "--no-browser", "--list-depth", std::to_string(depth), "--port", "0", "--dir",
       dir.string(), "--ui", ui.string(), "--drafts", dir.string(), "--grants-stdin"});
  if (!spawned) return;
  spawned_ = *spawned;
  static const std::regex ANNOUNCEMENT(
      R"re("url":"http://127\.0\.0\.1:(\d+)/[^"]*\?auth=([0-9a-f]+)")re");
  std::string err;
  // Output arrives in pieces that may split the line, so they are joined until a line break
  // appears.
  while (err.find('\n') == std::string::npos) {
    auto event = spawned_.events->recv();
    if (!event || event->kind == ProcessEvent::Kind::Terminated) return;
    if (event->kind == ProcessEvent::Kind::Stderr) err += event->data;
  }
  std::smatch m;
  if (!std::regex_search(err, m, ANNOUNCEMENT)) return;
  port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
  token_ = m[2].str();
}

StandInEngine::~StandInEngine() {
  if (spawned_.child) (void)spawned_.child->kill();
}

// A line break ends the grant, so neither name nor path may contain one.
bool StandInEngine::grant(const std::string& name, const std::string& path) {
  return spawned_.child && spawned_.child->write_stdin(name + " " + path + "\n");
}

}  // namespace veldra_test
