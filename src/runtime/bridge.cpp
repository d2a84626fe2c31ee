#include "runtime/bridge.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "runtime/assets.hpp"
#include "runtime/framework_commands.hpp"
#include "runtime/runtime.hpp"

namespace veldra_desktop::runtime {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// The key is a secret of the page's top frame: compare without an early exit.
bool same_key(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff = diff | static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}
}  // namespace

void Reply::resolve(const nlohmann::json& value) {
  if (!answered_.exchange(true)) send_value(value);
}

void Reply::reject(const std::string& message) {
  if (!answered_.exchange(true)) send_error(message);
}

std::string new_bridge_key() {
  // A guessable key would let any frame call commands; no key is better than a weak one.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, bytes.size() * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return hex.data();
}

std::string bridge_script(const std::string& key) {
  // Everything the bridge relies on is taken now, before any page script runs, so a page
  // cannot swap the handler, read the key or replace the bridge object later.
  return R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  var key = )JS" +
         nlohmann::json(key).dump() +
         R"JS(;
  var handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.veldra;
  if (!handler || typeof handler.postMessage !== "function") return;
  var post = handler.postMessage.bind(handler);
  var reject = Promise.reject.bind(Promise);
  // A message the web view cannot clone is never answered: clone it here first, so such a
  // call fails at once, and send the clone, so getters run once and what was checked is sent.
  var clone = typeof window.structuredClone === "function" ?
    window.structuredClone.bind(window) : function (v) { return v; };
  var bridge = Object.freeze({
    invoke: function (cmd, args) {
      try {
        return post(clone({ cmd: cmd, args: args === undefined ? {} : args, key: key }));
      } catch (e) {
        return reject(e);
      }
    }
  });
  Object.defineProperty(window, "__VELDRA_BRIDGE__", {
    value: bridge, writable: false, configurable: false, enumerable: false
  });
})();
)JS";
}

std::string not_allowed_text(const std::string& cmd) {
  if (cmd.empty()) return "command not allowed";
  return "command " + cmd + " not allowed";
}

std::string not_found_text(const std::string& cmd) {
  return "command " + cmd + " not found";
}

void handle_page_message(Runtime& rt, const WindowPtr& window, const nlohmann::json& message,
                         const std::string& url, const ReplyPtr& reply) {
  handle_page_message(rt, window, nlohmann::json(message), url, reply);
}

void handle_page_message(Runtime& rt, const WindowPtr& window, nlohmann::json&& message,
                         const std::string& url, const ReplyPtr& reply) {
  auto field = [&](const char* name) -> std::optional<std::string> {
    if (!message.is_object()) return std::nullopt;
    auto it = message.find(name);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  handle_page_call(
      rt, window, field("cmd"), field("key"),
      [&]() -> std::optional<nlohmann::json> {
        // Any JSON value is an argument (a page resets its state with null).
        auto it = message.find("args");
        if (it == message.end()) return nlohmann::json::object();
        return std::move(*it);
      },
      url, reply);
}

void handle_page_call(Runtime& rt, const WindowPtr& window,
                      const std::optional<std::string>& cmd_in,
                      const std::optional<std::string>& key, const DecodeArgs& decode_args,
                      const std::string& url, const ReplyPtr& reply) {
  if (!reply) return;
  const std::string cmd = cmd_in.value_or("");
  if (!window || cmd.empty() || !key || !same_key(*key, window->bridge_key()))
    return reply->reject(not_allowed_text(cmd));

  bool local = is_local_url(url);
  if (const CommandAccessTable* table = rt.context().access) {
    CallerContext caller{window->label(), url, local, window->engine_origin()};
    if (!access_allowed(*table, cmd, caller)) return reply->reject(not_allowed_text(cmd));
  }

  // Each command reads what it needs from its argument.
  std::optional<nlohmann::json> args = decode_args();
  if (!args) return reply->reject("the message is not JSON or nests too deep");

  Invoke call{cmd, std::move(*args), window, url, local, reply};
  // A handler fault on page input must answer the page, not end the program.
  try {
    bool handled = std::string_view(cmd).starts_with(PLUGIN_PREFIX)
                       ? run_framework_command(rt, call)
                       : rt.hooks().on_invoke && rt.hooks().on_invoke(call);
    if (!handled) reply->reject(not_found_text(cmd));
  } catch (const std::exception& e) {
    reply->reject("command " + cmd + " failed: " + e.what());
  }
}

}  // namespace veldra_desktop::runtime
