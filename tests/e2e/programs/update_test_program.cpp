// The shell as the application-update end-to-end tests run it: the program itself, with the
// update endpoint, update key and CA that the test made (from its environment; plain http
// allowed when VELDRA_TEST_UPDATE_INSECURE is set), a note of each step of the install, and a
// failure or a kill at one of them when the test asks for it. Built with the tests only and
// never installed, so the program users get reads none of these variables.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "app/app_main.hpp"
#include "core/update_setup.hpp"
#include "runtime/gtk/gtk_runtime.hpp"

using namespace veldra_desktop;

int main(int argc, char** argv) {
  auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  const std::string endpoint = env("VELDRA_TEST_UPDATE_ENDPOINT");
  const std::string pubkey = env("VELDRA_TEST_UPDATE_PUBKEY");
  const std::string ca = env("VELDRA_TEST_UPDATE_CA");
  const std::string fault = env("VELDRA_TEST_INSTALL_FAULT");
  const bool insecure = !env("VELDRA_TEST_UPDATE_INSECURE").empty();

  MainChoices choices{production_update_setup(), {}};
  choices.adjust_context = [&](AppContext& ctx) {
    auto& updater = ctx.config.plugin_settings["updater"];
    updater["endpoints"] = {endpoint};
    updater["pubkey"] = pubkey;
    updater["uiEndpoints"] = nlohmann::json::array();
    if (insecure) updater["dangerousInsecureTransportProtocol"] = true;
  };
  choices.updates.adjust_http = [ca](runtime::HttpSettings& s) { s.ca_file = ca; };
  // Each step of the install is noted in VELDRA_TEST_INSTALL_STEPS as it is reached; the one
  // named by VELDRA_TEST_INSTALL_FAULT fails, and at the one named by VELDRA_TEST_INSTALL_KILL
  // the process is killed, as a crash or a power cut would end it.
  const std::string trace = env("VELDRA_TEST_INSTALL_STEPS");
  const std::string kill_at = env("VELDRA_TEST_INSTALL_KILL");
  const std::map<InstallStep, std::string> names = {{InstallStep::Unpack, "unpack"},
                                                    {InstallStep::Check, "check"},
                                                    {InstallStep::Sync, "sync"},
                                                    {InstallStep::Exchange, "exchange"},
                                                    {InstallStep::RemoveOld, "remove-old"}};
  if (!trace.empty()) {
    choices.updates.install_fault = [names, trace, fault, kill_at](InstallStep step) -> Status {
      const std::string& name = names.at(step);
      std::ofstream(trace, std::ios::app) << name << "\n";
      if (name == kill_at) std::raise(SIGKILL);
      if (name == fault) return fail(ErrorKind::Disk, "a failure the test asked for");
      return {};
    };
  }
  std::vector<std::string> args;
  auto rt = runtime::create_gtk_runtime(argc, argv, &args);
  if (!rt) return 101;
  return app_main(std::move(rt), std::move(args), std::move(choices));
}
