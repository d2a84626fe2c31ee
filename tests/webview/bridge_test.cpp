// The command bridge in the real web view: round trips, refusals, frames of other origins.
#include <gtest/gtest.h>

#include <condition_variable>

#include "runtime/gtk/gtk_runtime.hpp"
#include "support/gtk_harness.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;
using nlohmann::json;

// What the handler saw of one invocation, held as plain copies so that a test can read it after
// the Invoke and its window are gone.
struct Call {
  std::string cmd;
  std::string label;
  std::string url;
  bool local = false;
};

class GtkBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    AppHooks hooks;
    hooks.on_invoke = [this](Invoke& call) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({call.cmd, call.window->label(), call.url, call.local});
      }
      called_.notify_all();
      if (call.cmd == "echo") {
        call.reply->resolve(call.args);
      } else if (call.cmd == "fail") {
        call.reply->reject("it went wrong");
      } else if (call.cmd == "later") {
        // Kept, and answered from a worker thread once the page's next call ("release")
        // comes in, which is after this handler has returned.
        std::lock_guard lock(mutex_);
        parked_.emplace_back(call.reply, call.args);
      } else if (call.cmd == "release") {
        std::vector<std::pair<ReplyPtr, json>> parked;
        {
          std::lock_guard lock(mutex_);
          parked.swap(parked_);
        }
        spawn_thread([parked] {
          for (const auto& [reply, args] : parked) reply->resolve(json{{"late", args}});
        });
        call.reply->resolve(json::object());
      } else if (call.cmd == "drop") {
        // The reply object goes away unanswered.
      } else {
        return false;
      }
      return true;
    };
    rt_->set_hooks(hooks);
  }

  std::vector<Call> calls() {
    // Hands out a copy made under the lock, so callers can walk it while the handler goes on
    // appending.
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::unique_ptr<Runtime> rt_;
  LocalServer top_;
  LocalServer other_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::condition_variable called_;
  std::vector<std::pair<ReplyPtr, json>> parked_;  // "later" calls not yet answered
};

TEST_F(GtkBridgeTest, PageCallsResolveAndReject) {
  top_.page("/app", "<title>app</title>");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("main", top_.url("/app")));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, top_.url("/app")));
    struct Case {
      std::string script;
      json outcome;
    };
    const std::vector<Case> cases = {
        {"return await __VELDRA_BRIDGE__.invoke('echo', {a: 1, s: 'é'});",
         {{"ok", {{"a", 1}, {"s", "é"}}}}},
        {"return await __VELDRA_BRIDGE__.invoke('echo');", {{"ok", json::object()}}},
        // Any JSON value is an argument; the command decides what it accepts.
        {"return await __VELDRA_BRIDGE__.invoke('echo', null);", {{"ok", nullptr}}},
        {"return await __VELDRA_BRIDGE__.invoke('echo', [1, 'a']);", {{"ok", {1, "a"}}}},
        {"return await __VELDRA_BRIDGE__.invoke('echo', 'text');", {{"ok", "text"}}},
        {"const late = __VELDRA_BRIDGE__.invoke('later', {n: 2});"
         "await __VELDRA_BRIDGE__.invoke('release');"
         "return await late;",
         {{"ok", {{"late", {{"n", 2}}}}}}},
        {"return await __VELDRA_BRIDGE__.invoke('fail', {});", {{"error", "it went wrong"}}},
        {"return await __VELDRA_BRIDGE__.invoke('drop', {});", {{"error", "no reply"}}},
        {"return await __VELDRA_BRIDGE__.invoke('unknown', {});",
         {{"error", not_found_text("unknown")}}},
    };
    for (const Case& c : cases) EXPECT_EQ(eval_async(**w, c.script), c.outcome) << c.script;
  });
  auto seen = calls();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].label, "main");
  EXPECT_EQ(seen[0].url, top_.url("/app"));
  EXPECT_FALSE(seen[0].local);
}

TEST_F(GtkBridgeTest, ArgumentsThatCannotBeSentRejectAtOnce) {
  top_.page("/app", "<title>app</title>");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("main", top_.url("/app")));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, top_.url("/app")));
    struct Case {
      const char* call;   // the invoke's arguments
      const char* error;  // part of the rejection's text
    };
    // Structured cloning cannot copy functions, symbols, proxies or DOM nodes, at the top or
    // deeper down. A throwing getter must surface its own error, and the command name is held to
    // the same rule as the arguments.
    const Case cases[] = {
        {"'echo', {f: function () {}}", "cloned"},
        {"'echo', () => 1", "cloned"},
        {"'echo', {s: Symbol('x')}", "cloned"},
        {"'echo', Symbol('y')", "cloned"},
        {"'echo', {get g() { throw new Error('boom'); }}", "boom"},
        {"'echo', new Proxy({}, {})", "cloned"},
        {"'echo', {deep: [new Proxy({a: 1}, {})]}", "cloned"},
        {"'echo', {node: document.body}", "cloned"},
        {"Symbol('cmd'), {}", "cloned"},
    };
    for (const Case& c : cases) {
      // A reply from native code needs a turn of the event loop; a few microtask turns
      // are enough only for an answer given on the spot.
      const std::string script = std::string(
                                     "let outcome = 'pending';"
                                     "__VELDRA_BRIDGE__.invoke(") +
                                 c.call +
                                 ").then(() => { outcome = 'resolved'; },"
                                 "       (e) => { outcome = (e instanceof Error) + ' ' + e; });"
                                 "for (let i = 0; i < 5; ++i) await null;"
                                 "return outcome;";
      json outcome = eval_async(**w, script);
      // The script catches the rejection itself, so even a refused invoke ends as "ok" here;
      // "error" would mean that the script broke.
      ASSERT_TRUE(outcome.contains("ok")) << c.call << ": " << outcome.dump();
      const std::string text = outcome["ok"].get<std::string>();
      // The prefix is the result of e instanceof Error: the throwing getter gives something like
      // "true Error: boom". An outcome still "pending" or "resolved" fails here.
      EXPECT_TRUE(text.starts_with("true ")) << c.call << ": " << text;
      EXPECT_NE(text.find(c.error), std::string::npos) << c.call << ": " << text;
    }
    // A getter runs once: what is sent is what was checked.
    EXPECT_EQ(eval_async(**w,
                         "let reads = 0;"
                         "const args = {get n() { return ++reads; }};"
                         "const sent = await __VELDRA_BRIDGE__.invoke('echo', args);"
                         "return [sent, reads];"),
              (json{{"ok", {{{"n", 1}}, 1}}}));
  });
  // Only the last call reached native code.
  ASSERT_EQ(calls().size(), 1u);
}

TEST_F(GtkBridgeTest, MessagesWithoutTheWindowsKeyAreRefused) {
  top_.page("/app", "<title>app</title>");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("main", top_.url("/app")));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, top_.url("/app")));
    // Posts straight to the message handler, past the bridge object, so that the test decides
    // which key is sent, if any.
    const std::string post = "return await window.webkit.messageHandlers.veldra.postMessage(";
    for (const std::string& message :
         {std::string("{cmd: 'echo', args: {}, key: '00'}"), std::string("{cmd: 'echo', args: {}}"),
          "{cmd: 'echo', args: {}, key: " + json(std::string(64, 'a')).dump() + "}"}) {
      // The refusal names the command, though the handler never sees it.
      EXPECT_EQ(eval_async(**w, post + message + ");"), (json{{"error", not_allowed_text("echo")}}))
          << message;
    }
    // The bridge object cannot be swapped for one that leaks the key.
    EXPECT_EQ(eval_async(**w,
                         "window.__VELDRA_BRIDGE__ = null; "
                         "return await __VELDRA_BRIDGE__.invoke('echo', {k: 1});"),
              (json{{"ok", {{"k", 1}}}}));
  });
  for (const Call& c : calls()) EXPECT_EQ(c.cmd, "echo");
  // Three refused posts and one call through the bridge leave one record.
  EXPECT_EQ(calls().size(), 1u);
}

// The key is checked before anything of the message is decoded: without it, even arguments
// that could not be decoded are refused as not allowed.
TEST_F(GtkBridgeTest, WithoutTheKeyNothingOfTheMessageIsDecoded) {
  top_.page("/app", "<title>app</title>");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("main", top_.url("/app")));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, top_.url("/app")));
    EXPECT_EQ(eval_async(**w,
                         "let v = 0; for (let i = 0; i < 20000; ++i) v = [v];"
                         "return await window.webkit.messageHandlers.veldra.postMessage("
                         "{cmd: 'echo', args: {deep: v}, key: '00'});"),
              (json{{"error", not_allowed_text("echo")}}));
    // A missing argument is an empty one, as the page's bridge sends it.
    EXPECT_EQ(eval_async(**w, "return await __VELDRA_BRIDGE__.invoke('echo');"),
              (json{{"ok", json::object()}}));
  });
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(GtkBridgeTest, DeeplyNestedMessagesAreRefusedAndTheShellLives) {
  top_.page("/app", "<title>app</title>");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("main", top_.url("/app")));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, top_.url("/app")));
    // The loop wraps 0 in 20000 arrays. Only the presence of an error is checked, not its text.
    auto deep = eval_async(**w,
                           "let v = 0; for (let i = 0; i < 20000; ++i) v = [v];"
                           "return await __VELDRA_BRIDGE__.invoke('echo', {deep: v});");
    EXPECT_TRUE(deep.contains("error")) << deep.dump().substr(0, 200);
    // The same window must still answer, and modest nesting must pass.
    EXPECT_EQ(eval_async(**w, "return await __VELDRA_BRIDGE__.invoke('echo', {a: [[[1]]]});"),
              (json{{"ok", {{"a", {{{1}}}}}}}));
  });
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(GtkBridgeTest, ACallIsJudgedByThePageThatMadeItNotByTheNavigationItStarted) {
  // The page leaves for another origin and calls at once, while the new page is still
  // loading: the call must carry the old page's address.
  other_.server().Get("/next", [this](const httplib::Request&, httplib::Response& res) {
    // The new page is held back until the old one has called a few times.
    std::unique_lock lock(mutex_);
    called_.wait_for(lock, 60s, [this] { return calls_.size() > 5; });
    res.set_content("<title>next</title>", "text/html");
  });
  top_.page("/app",
            "<title>app</title><script>addEventListener('load', () => {"
            "location = '" +
                other_.url("/next") +
                "';"
                "setInterval(() => __VELDRA_BRIDGE__.invoke('echo', {}), 20);"
                "});</script>");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("main", top_.url("/app")));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, other_.url("/next")));
  });
  auto seen = calls();
  // The old page went on calling while the new one was on its way.
  ASSERT_GT(seen.size(), 5u);
  for (const Call& c : seen) EXPECT_EQ(c.url, top_.url("/app"));
}

TEST_F(GtkBridgeTest, AFrameOfAnotherOriginCannotCallCommands) {
  // The frame reaches the message handler, but has neither the bridge nor the key.
  other_.page("/frame", R"(<script>
    const report = (r) => parent.postMessage(JSON.stringify(r), '*');
    const handler = window.webkit && window.webkit.messageHandlers &&
                    window.webkit.messageHandlers.veldra;
    const seen = {bridge: typeof window.__VELDRA_BRIDGE__, handler: typeof handler};
    if (handler) {
      handler.postMessage({cmd: 'echo', args: {}, key: 'guessed'})
        .then(v => report({...seen, result: v}), e => report({...seen, error: e.message}));
    } else {
      report(seen);
    }
  </script>)");
  top_.page("/app", R"(<title>app</title><script>
    window.addEventListener('message', (e) => { window.frameReport = JSON.parse(e.data); });
  </script><iframe src=")" +
                        other_.url("/frame") + R"("></iframe>)");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("main", top_.url("/app")));
    ASSERT_TRUE(w);
    json report;
    ASSERT_TRUE(wait_for([&] {
      // The frame's report reaches the top page by postMessage; until then this yields null and
      // the wait goes on.
      report = eval_json(**w, "window.frameReport || null");
      return report.is_object();
    }));
    EXPECT_EQ(report["bridge"], "undefined");
    EXPECT_EQ(report["handler"], "object");
    // Had the guessed key worked, the report would carry "result" and no "error".
    EXPECT_EQ(report["error"], not_allowed_text("echo"));
    // The top page of the same window still can.
    EXPECT_EQ(eval_async(**w, "return await __VELDRA_BRIDGE__.invoke('echo', {top: true});"),
              (json{{"ok", {{"top", true}}}}));
  });
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].url, top_.url("/app"));
}

TEST_F(GtkBridgeTest, EachWindowHasItsOwnKey) {
  top_.page("/app", "<title>app</title>");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto a = rt.build_window(test_window("a", top_.url("/app")));
    auto b = rt.build_window(test_window("b", top_.url("/app")));
    ASSERT_TRUE(a && b);
    EXPECT_NE((*a)->bridge_key(), (*b)->bridge_key());
    ASSERT_TRUE(wait_for_load(**a, top_.url("/app")));
    ASSERT_TRUE(wait_for_load(**b, top_.url("/app")));
    // Window b's key does not open window a.
    const std::string key_b = json((*b)->bridge_key()).dump();
    EXPECT_EQ(eval_async(**a,
                         "return await window.webkit.messageHandlers.veldra.postMessage("
                         "{cmd: 'echo', args: {}, key: " +
                             key_b + "});"),
              (json{{"error", not_allowed_text("echo")}}));
    // The key refused in window a belongs to b, whose own bridge still works.
    EXPECT_EQ(eval_async(**b, "return await __VELDRA_BRIDGE__.invoke('echo', {});"),
              (json{{"ok", json::object()}}));
  });
  ASSERT_EQ(calls().size(), 1u);
  // The one record is b's; the attempt in window a never reached the handler.
  EXPECT_EQ(calls()[0].label, "b");
}

}  // namespace
}  // namespace veldra_test
