// The stand-in document engine: one per main window. It serves the interface folder on
// 127.0.0.1, announces its address on standard error, collects the shell's grant lines from
// standard input and ends when that input closes, so it never outlives its shell.
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "announcement.hpp"
#include "command_line.hpp"
#include "grants.hpp"
#include "server.hpp"

namespace {

using namespace veldra_engine;

int fatal(const std::string& message) {
  write_all(STDERR_FILENO, "veldra: " + message + "\n");
  return 1;
}

// The shell may have started us with signals ignored or blocked; both survive exec.
void reset_signals() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  reset_signals();
  auto options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    write_all(STDERR_FILENO, "veldra: " + options.error() + "\n" + USAGE_TEXT);
    return 2;
  }

  std::error_code ec;
  auto ui_root = std::filesystem::canonical(options->ui, ec);
  if (ec || !std::filesystem::is_directory(ui_root, ec))
    return fatal("no interface folder at " + options->ui.string());
  auto token = make_token();
  if (!token) return fatal(token.error());

  httplib::Server server;
  // The library's default would share the port with any other socket that asks (port reuse),
  // so a second engine could take a port in use and announce it. Address reuse only takes
  // over connections of an ended engine that are still closing; a listening socket keeps
  // the port to itself.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The server writes a response's head and body apart. On a connection kept alive, Nagle's
  // rule holds the body back until the page's side acknowledges the head, which it delays by
  // 40 ms: every stylesheet or script after the first would wait that long. Accepted
  // connections take the option from the listening socket.
  server.set_tcp_nodelay(true);
  int port = options->port;
  if (port == 0)
    port = server.bind_to_any_port("127.0.0.1");
  else if (!server.bind_to_port("127.0.0.1", port))
    port = -1;
  if (port <= 0) return fatal("cannot listen on 127.0.0.1:" + std::to_string(options->port));

  GrantStore grants;
  grants.attach_input(STDIN_FILENO);
  EngineContext context{ui_root, options->dir, static_cast<std::uint16_t>(port), *token, &grants};
  context.list_depth = options->list_depth;
  install_routes(server, context);

  std::atomic<bool> stopping = false;
  std::thread listener;
  try {
    listener = std::thread([&] {
      server.listen_after_bind();
      if (!stopping) _exit(fatal("the server stopped"));
    });
  } catch (const std::system_error&) {
    return fatal("failed to spawn thread");
  }
  // The socket already listens, so the address is good the moment it is announced.
  if (!write_all(STDERR_FILENO, announcement_text(context.port, context.token))) _exit(1);

  read_grants(STDIN_FILENO, grants);

  // Open keep-alive connections would hold the worker threads for seconds; nothing here needs
  // an orderly teardown, so leave at once.
  stopping = true;
  server.stop();
  _exit(0);
}
