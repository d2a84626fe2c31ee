/*
 * Follows a page message through handle_page_message: the window's key and the access table decide
 * whether it may run, then a framework command or the application's on_invoke hook answers it. The
 * fixture uses a mock runtime with one window and records both the hook's calls and the replies.
 * Refused messages and unknown names get different error texts, and the tests keep the two apart.
 * The tests at the end exercise Reply and the injected script without the fixture.
 */
#include "runtime/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/mock/mock_runtime.hpp"

namespace veldra_desktop::runtime {
namespace {

using nlohmann::json;

// Records every answer that reaches the page, so a second one would show.
class RecordingReply : public Reply {
 public:
  std::vector<json> values;
  std::vector<std::string> errors;
  // Atomic because the race test below answers from several threads.
  std::atomic<int> sends{0};

 protected:
  // Called by the base class for an answer it lets through. The lock keeps the vectors intact even
  // if two threads should get here at once, so that such a failure is counted and not a crash.
  void send_value(const json& value) override {
    ++sends;
    std::lock_guard lock(mutex_);
    values.push_back(value);
  }
  void send_error(const std::string& message) override {
    ++sends;
    std::lock_guard lock(mutex_);
    errors.push_back(message);
  }

 private:
  std::mutex mutex_;
};

class BridgeTest : public ::testing::Test {
 protected:
  // The hook covers three outcomes: it throws, declines by returning false, or answers and returns
  // true. It records the call before any of them, so an empty calls proves that a message was
  // stopped ahead of the application.
  void SetUp() override {
    AppHooks hooks;
    hooks.on_invoke = [this](Invoke& call) {
      calls.push_back(call);
      if (call.cmd == "throws") throw std::runtime_error("bad argument type");
      if (call.cmd != "known") return false;
      call.reply->resolve(json{{"echo", call.args}});
      return true;
    };
    rt.set_hooks(hooks);
    WindowBuilder builder;
    builder.tmpl.label = "main-1";
    window = rt.build_window(builder).value();
  }

  // Sends a message as the page at url and expects exactly one answer by the time
  // handle_page_message returns. Tests that use it therefore also check that no message is left
  // unanswered.
  std::shared_ptr<RecordingReply> send(const json& message,
                                       const std::string& url = "veldra://localhost/index.html") {
    auto reply = std::make_shared<RecordingReply>();
    handle_page_message(rt, window, message, url, reply);
    EXPECT_EQ(reply->sends.load(), 1) << message.dump();
    return reply;
  }

  // Builds a message with the right key. Without args the field is left out, which the handler
  // sees as {}, whereas an explicit null arrives as null.
  json message(const std::string& cmd, std::optional<json> args = std::nullopt) {
    json m = {{"cmd", cmd}, {"key", window->bridge_key()}};
    if (args) m["args"] = *args;
    return m;
  }

  MockRuntime rt;
  WindowPtr window;
  std::vector<Invoke> calls;
};

TEST_F(BridgeTest, WrongOrMissingKeyIsRefusedBeforeAnythingRuns) {
  std::string key = window->bridge_key();
  std::string other = key;
  // Changes only the last digit, so the wrong key keeps its length and alphabet and a comparison
  // that stopped early would accept it.
  other.back() = other.back() == '0' ? '1' : '0';
  // The first rows have a missing, altered, shortened, lengthened or wrongly typed key. The later
  // ones hold the right key but no usable command name, or are no object at all, and must get the
  // same kind of refusal.
  const std::vector<json> messages = {
      {{"cmd", "known"}, {"args", json::object()}},
      {{"cmd", "known"}, {"key", other}},
      {{"cmd", "known"}, {"key", key.substr(0, key.size() - 1)}},
      {{"cmd", "known"}, {"key", key + "0"}},
      {{"cmd", "known"}, {"key", ""}},
      {{"cmd", "known"}, {"key", json::array({key})}},
      {{"cmd", "known"}, {"key", nullptr}},
      {{"key", key}},
      {{"cmd", 7}, {"key", key}},
      {{"cmd", ""}, {"key", key}},
      json::array({"known", key}),
      json(key),
      json(),
  };
  for (const json& m : messages) {
    auto reply = send(m);
    ASSERT_EQ(reply->errors.size(), 1u) << m.dump();
    // The refusal quotes the command if it was a string and an empty name otherwise.
    std::string cmd = m.is_object() && m.contains("cmd") && m["cmd"].is_string()
                          ? m["cmd"].get<std::string>()
                          : "";
    EXPECT_EQ(reply->errors[0], not_allowed_text(cmd)) << m.dump();
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(BridgeTest, KeysAreLongRandomHexAndPerWindow) {
  std::string a = new_bridge_key(), b = new_bridge_key();
  // 64 hex digits are 32 bytes.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  WindowBuilder builder;
  builder.tmpl.label = "main-2";
  auto second = rt.build_window(builder).value();
  EXPECT_NE(second->bridge_key(), window->bridge_key());
  // Another window's key does not open this one.
  auto reply = send({{"cmd", "known"}, {"key", second->bridge_key()}});
  EXPECT_EQ(reply->errors, std::vector<std::string>{not_allowed_text("known")});
}

TEST_F(BridgeTest, ArgumentsReachTheHandlerAsGiven) {
  // Which arguments a command needs is the command's business; a missing one is {}.
  send(message("known"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, json::object());
  const json given[] = {json{{"path", "/tmp/a.docx"}, {"n", 2}}, json(nullptr), json::array({1, 2}),
                        json("text"), json(3)};
  for (const json& args : given) {
    auto reply = send(message("known", args));
    ASSERT_TRUE(reply->errors.empty()) << args.dump() << ": " << reply->errors[0];
    EXPECT_EQ(calls.back().args, args);
    EXPECT_EQ(reply->values, std::vector<json>{(json{{"echo", args}})});
  }
}

TEST_F(BridgeTest, HandlerSeesTheCallingPage) {
  auto reply = send(message("known", json{{"x", 1}}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cmd, "known");
  EXPECT_EQ(calls[0].window, window);
  EXPECT_EQ(calls[0].url, "veldra://localhost/index.html");
  EXPECT_TRUE(calls[0].local);
  EXPECT_EQ(reply->values, std::vector<json>{(json{{"echo", {{"x", 1}}}})});

  // Same window and key, but an http page, so the call is marked as not local. It still reaches
  // the hook because this test sets no access table.
  send(message("known"), "http://127.0.0.1:5173/app/win.dc.html");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].local);
}

TEST_F(BridgeTest, AccessRefusalNeverReachesAHandler) {
  CommandAccessTable table;
  CommandGrant local, engine;
  local.local = true;
  local.window_patterns = {"main-*"};
  engine.url_pattern = "http://127.0.0.1:*";
  engine.window_patterns = {"main-*"};
  table.allowed["known"] = {local, engine};
  table.allowed["plugin:app|version"] = {local};
  FrameworkContext context;
  // The context holds only the address of the table, so the table must stay alive while messages
  // are handled.
  context.access = &table;
  context.app_version = "0.1.8";
  rt.set_context(context);
  const std::string engine_page = "http://127.0.0.1:5173/app/win.dc.html?lang=en";

  struct Case {
    std::string cmd;
    std::string url;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"known", "veldra://localhost/index.html", true},
      {"known", engine_page, false},  // the window's engine has not announced itself
      {"unlisted", "veldra://localhost/index.html", false},
      {"plugin:window|set_title", "veldra://localhost/index.html", false},
      {"plugin:app|version", engine_page, false},
      {"plugin:app|version", "veldra://localhost/index.html", true},
  };
  for (const Case& c : cases) {
    std::size_t before = calls.size();
    auto reply = send(message(c.cmd, json{{"title", "x"}}), c.url);
    if (c.passes) {
      EXPECT_TRUE(reply->errors.empty()) << c.cmd << " " << c.url;
    } else {
      EXPECT_EQ(reply->errors, std::vector<std::string>{not_allowed_text(c.cmd)})
          << c.cmd << " " << c.url;
      EXPECT_EQ(calls.size(), before) << c.cmd;
    }
  }
  // The refused set_title above carried a title, so the unchanged one shows that framework
  // commands are held back as well.
  EXPECT_EQ(*window->title(), "Veldra desktop");

  // With the origin set, the same message from the same page passes. Port 5999 fits the granted
  // pattern too but is not this window's engine, so it stays refused.
  window->set_engine_origin("http://127.0.0.1:5173");
  auto reply = send(message("known"), engine_page);
  EXPECT_TRUE(reply->errors.empty());
  ASSERT_FALSE(calls.empty());
  EXPECT_FALSE(calls.back().local);
  reply = send(message("known"), "http://127.0.0.1:5999/app/win.dc.html");
  EXPECT_EQ(reply->errors, std::vector<std::string>{not_allowed_text("known")});
}

// Names that begin with plugin: are settled by the framework, from the context or on the window
// itself. Unknown ones are not passed on, not even plugin:known, whose tail is a name the hook
// would handle.
TEST_F(BridgeTest, FrameworkCommandsDoNotReachTheApplication) {
  FrameworkContext context;
  context.app_version = "0.1.8";
  context.app_name = "Veldra";
  rt.set_context(context);
  EXPECT_EQ(send(message("plugin:app|version"))->values, std::vector<json>{"0.1.8"});
  EXPECT_EQ(send(message("plugin:app|name"))->values, std::vector<json>{"Veldra"});
  send(message("plugin:window|set_title", json{{"title", "Doc"}}));
  EXPECT_EQ(*window->title(), "Doc");
  for (const char* unknown : {"plugin:window|set_size", "plugin:known", "plugin:"}) {
    EXPECT_EQ(send(message(unknown))->errors, std::vector<std::string>{not_found_text(unknown)});
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(BridgeTest, UnhandledNamesAreNotFound) {
  EXPECT_EQ(send(message("nobody"))->errors, std::vector<std::string>{not_found_text("nobody")});
  // The hook was asked and declined. Without any hook, as below, the page gets the same kind of
  // answer.
  EXPECT_EQ(calls.size(), 1u);

  rt.set_hooks(AppHooks{});
  EXPECT_EQ(send(message("known"))->errors, std::vector<std::string>{not_found_text("known")});
  EXPECT_NE(not_found_text("known"), not_allowed_text("known"));
}

// The exception must not escape from handle_page_message, or the page would wait for an answer
// that never comes. Its text is passed on in the error.
TEST_F(BridgeTest, AThrowingHandlerAnswersThePage) {
  auto reply = send(message("throws"));
  ASSERT_EQ(reply->errors.size(), 1u);
  EXPECT_NE(reply->errors[0].find("bad argument type"), std::string::npos) << reply->errors[0];
}

// Whichever of resolve and reject comes first decides, and later calls of either kind are dropped
// without an error.
TEST(Reply, FirstAnswerWins) {
  RecordingReply reply;
  EXPECT_FALSE(reply.answered());
  reply.resolve(1);
  EXPECT_TRUE(reply.answered());
  reply.reject("late");
  reply.resolve(2);
  EXPECT_EQ(reply.values, std::vector<json>{1});
  EXPECT_TRUE(reply.errors.empty());

  RecordingReply rejected;
  rejected.reject("first");
  rejected.resolve(1);
  EXPECT_EQ(rejected.errors, std::vector<std::string>{"first"});
  EXPECT_TRUE(rejected.values.empty());
}

TEST(Reply, FirstAnswerWinsAcrossThreads) {
  // Four threads resolve and four reject. The race is repeated because in a single round the
  // threads may happen to run one after another.
  for (int round = 0; round < 50; ++round) {
    RecordingReply reply;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&reply, i] {
        if (i % 2) {
          reply.resolve(i);
        } else {
          reply.reject("e" + std::to_string(i));
        }
      });
    }
    // The threads hold a reference to reply, so they must end before it goes out of scope and
    // before its vectors are read without the lock.
    for (auto& t : threads) t.join();
    ASSERT_EQ(reply.sends.load(), 1);
    EXPECT_EQ(reply.values.size() + reply.errors.size(), 1u);
  }
}

TEST(BridgeScript, HoldsTheKeyAndTheHandlerName) {
  std::string key = new_bridge_key();
  std::string script = bridge_script(key);
  EXPECT_NE(script.find("\"" + key + "\""), std::string::npos);
  EXPECT_NE(script.find("messageHandlers.veldra"), std::string::npos);
  EXPECT_NE(script.find("__VELDRA_BRIDGE__"), std::string::npos);
  // A quote in the key must not end the string literal early, so the raw sequence may not appear
  // in the script.
  EXPECT_EQ(bridge_script("a\"b</script>").find("a\"b"), std::string::npos)
      << "the key is written as an escaped string literal";
}

}  // namespace
}  // namespace veldra_desktop::runtime
