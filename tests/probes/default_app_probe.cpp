// default_app_probe ACTION: prints the default_app reply for ACTION from the window "main-1".
// The default-program test installs it in place of the shell, so the running executable is
// the program the desktop entry starts.
#include <cstdio>

#include "config/app_config.hpp"
#include "core/app.hpp"
#include "default_app/default_app.hpp"
#include "runtime/mock/mock_runtime.hpp"

using namespace veldra_desktop;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: default_app_probe ACTION\n");
    return 2;
  }
  runtime::MockRuntime rt;
  const AppContext ctx = build_app_config(splash_assets());
  App app{rt, ctx, {}, {}};
  auto reply = default_app_command(app, "main-1", argv[1]);
  if (!reply) {
    std::printf("error: %s\n", reply.error().c_str());
    return 1;
  }
  std::printf("%s\n", reply->dump().c_str());
  return 0;
}
