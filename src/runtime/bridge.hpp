// The command bridge between pages and native code.
//
// Page side: a script injected first in the top frame keeps the window's key in a closure
// and exposes window.__VELDRA_BRIDGE__.invoke(cmd, args) -> Promise. Native side: a message
// with a wrong key is refused; every other call goes through the access check, then to the
// framework's own commands ("plugin:…") or to the application's handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runtime/window.hpp"

namespace veldra_desktop::runtime {

// The answer to one page call; the first answer wins, later ones are dropped. Answering is
// safe from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  void resolve(const nlohmann::json& value);
  void reject(const std::string& message);
  bool answered() const { return answered_.load(); }

 protected:
  virtual void send_value(const nlohmann::json& value) = 0;
  virtual void send_error(const std::string& message) = 0;

 private:
  std::atomic<bool> answered_{false};
};

using ReplyPtr = std::shared_ptr<Reply>;

// One page call as the application sees it.
struct Invoke {
  std::string cmd;
  nlohmann::json args;  // the argument as the page gave it ({} when none)
  WindowPtr window;     // the calling window
  std::string url;      // the page's current URL
  bool local = false;   // the page is the application's own content
  ReplyPtr reply;
};

// Returns whether it handled the command name; an unhandled name is refused as not found.
using InvokeHandler = std::function<bool(Invoke&)>;

// The start-up script that installs window.__VELDRA_BRIDGE__ for one key.
std::string bridge_script(const std::string& key);

// A fresh random key (hex).
std::string new_bridge_key();

class Runtime;

// Entry point for one raw page message ({cmd, args, key}) from the top frame of window,
// whose current URL is url. Called on the main thread by the backends.
void handle_page_message(Runtime& rt, const WindowPtr& window, const nlohmann::json& message,
                         const std::string& url, const ReplyPtr& reply);
// The same for a message the caller gives up: its arguments move on without a copy.
void handle_page_message(Runtime& rt, const WindowPtr& window, nlohmann::json&& message,
                         const std::string& url, const ReplyPtr& reply);

// The same for a message whose parts the backend reads itself: its "cmd" and "key" when they
// are strings, and its "args", decoded only for a call whose key has passed (none when they
// cannot be decoded; {} when the message has none).
using DecodeArgs = std::function<std::optional<nlohmann::json>()>;
void handle_page_call(Runtime& rt, const WindowPtr& window, const std::optional<std::string>& cmd,
                      const std::optional<std::string>& key, const DecodeArgs& args,
                      const std::string& url, const ReplyPtr& reply);

// Refusal texts.
std::string not_allowed_text(const std::string& cmd);
std::string not_found_text(const std::string& cmd);

}  // namespace veldra_desktop::runtime
