// Page-to-native calls: the "veldra" script message handler with reply, one per window.
#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/json_text.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

// Takes messages from a page and settles the Promise behind each one. on_message turns the value
// into JSON and hands it to handle_page_message with the view's address and a ScriptReply, or
// rejects it when it does not parse. The answer may come later and from another thread, so
// ScriptReply holds references to WebKit's reply and script context and sends through the main
// thread.
constexpr const char* HANDLER_NAME = "veldra";

// Holds the page's reply until answered; answers on the main thread, and with "no reply"
// when dropped unanswered, so the page's Promise always settles.
class ScriptReply : public Reply {
 public:
  ScriptReply(MainThreadPtr main, WebKitScriptMessageReply* reply, JSCContext* context)
      : main_(std::move(main)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ScriptReply() override {
    if (!answered()) send_error("no reply");
  }

 protected:
  void send_value(const nlohmann::json& value) override {
    // Bytes that are not UTF-8 are replaced; the default handler would throw.
    answer(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::nullopt);
  }
  void send_error(const std::string& message) override { answer("", message); }

 private:
  void answer(std::string json, std::optional<std::string> error) {
    // Taking the pointers out makes a second answer a no-op and passes their references to the
    // closure, which releases them after sending.
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (!reply) return;
    // Captures no "this": the destructor answers too, and the object is gone when a posted closure
    // runs.
    auto send = [reply, context, json = std::move(json), error = std::move(error)] {
      if (error) {
        webkit_script_message_reply_return_error_message(reply, error->c_str());
      } else {
        JSCValue* value = jsc_value_new_from_json(context, json.c_str());
        if (value) {
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
        } else {
          webkit_script_message_reply_return_error_message(reply, "the reply is not JSON");
        }
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    main_->run_or_post(send);
  }

  MainThreadPtr main_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A string member of the message, read in place.
std::optional<std::string> string_member(JSCValue* message, const char* name) {
  JSCValue* member = jsc_value_object_get_property(message, name);
  std::optional<std::string> out;
  if (member && jsc_value_is_string(member)) {
    char* text = jsc_value_to_string(member);
    if (text) out = text;
    g_free(text);
  }
  if (member) g_object_unref(member);
  return out;
}

// Only the arguments travel as JSON text, and only for a call whose key has passed.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* window = static_cast<GtkWebWindow*>(data);
  GtkWindowPtr self = window->shared_from_this();
  auto answer =
      std::make_shared<ScriptReply>(self->main_ptr(), reply, jsc_value_get_context(value));
  const bool object = jsc_value_is_object(value);
  std::optional<std::string> cmd, key;
  if (object) {
    cmd = string_member(value, "cmd");
    key = string_member(value, "key");
  }
  auto args = [value]() -> std::optional<nlohmann::json> {
    JSCValue* member = jsc_value_object_get_property(value, "args");
    // As in JSON text of the whole message: a missing or undefined member is no argument.
    if (!member || jsc_value_is_undefined(member)) {
      if (member) g_object_unref(member);
      return nlohmann::json::object();
    }
    char* text = jsc_value_to_json(member, 0);
    g_object_unref(member);
    nlohmann::json parsed = parse_json(text ? text : "");
    g_free(text);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  };
  const char* uri = self->view() ? webkit_web_view_get_uri(self->view()) : nullptr;
  handle_page_call(self->runtime(), self, cmd, key, args, uri ? uri : "", answer);
  return TRUE;
}

}  // namespace

void connect_bridge(GtkRuntime&, const GtkWindowPtr& window, WebKitUserContentManager* ucm) {
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, HANDLER_NAME,
                                                                         nullptr);
  // The signal's detail must match HANDLER_NAME. The window goes in as a raw pointer, which
  // detach() uses to disconnect.
  g_signal_connect(ucm, "script-message-with-reply-received::veldra", G_CALLBACK(on_message),
                   window.get());
}

}  // namespace veldra_desktop::runtime::gtk
