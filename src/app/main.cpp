// The program: the shell on the GTK backend.
#include <iostream>
#include <string>
#include <vector>

#include "app/app_main.hpp"
#include "core/update_setup.hpp"
#include "runtime/gtk/gtk_runtime.hpp"

int main(int argc, char** argv) {
  using namespace veldra_desktop;
  // The documents are what the toolkit leaves after taking its own options.
  std::vector<std::string> args;
  auto rt = runtime::create_gtk_runtime(argc, argv, &args);
  if (!rt) {
    std::cerr << "failed to build Veldra desktop app: cannot open a display\n";
    return 101;
  }
  return app_main(std::move(rt), std::move(args), {production_update_setup(), {}});
}
