#include "support/grant_engine.hpp"

#include <algorithm>

#include "core/state.hpp"

namespace veldra_test {
namespace fs = std::filesystem;
using namespace veldra_desktop;

fs::path GrantEngineTest::doc(const std::string& rel) {
  write_file(root_ / rel, "x");
  return fs::canonical(root_ / rel);
}

std::vector<std::string> GrantEngineTest::opens(const std::string& label) {
  std::vector<std::string> out;
  for (const auto& e : rt().evals(label))
    if (e.starts_with("window.__veldraOpen")) out.push_back(e);
  return out;
}

std::vector<fs::path> GrantEngineTest::pending(const std::string& label) {
  auto state = lock_state(app());
  auto it = state->windows.find(label);
  return it == state->windows.end() ? std::vector<fs::path>{} : it->second.pending_opens;
}

std::vector<std::string> GrantEngineTest::main_labels() {
  std::vector<std::string> out;
  for (auto& [label, entry] : lock_state(app())->windows) out.push_back(label);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> GrantEngineTest::grant_files() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root_ / "bin"))
    if (e.path().filename().string().starts_with("grants-")) out.push_back(read_file(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace veldra_test
