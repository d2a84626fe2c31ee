// The command table: its rows against the permission manifest, and how a row's arguments
// are read before its handler runs.
#include "core/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "app/dispatcher.hpp"
#include "core/app.hpp"
#include "runtime/assets.hpp"
#include "runtime/mock/mock_runtime.hpp"

using namespace veldra_desktop;
using nlohmann::json;

namespace {

// Every command the manifest names in an allow or deny list.
std::set<std::string> manifest_commands() {
  // A missing or malformed manifest makes json::parse throw, which fails the test instead of
  // comparing against an empty set.
  std::ifstream in(std::string(VELDRA_SOURCE_DIR) + "/config/permissions/app.json");
  json doc = json::parse(in);
  std::set<std::string> names;
  for (const auto& permission : doc.at("permissions"))
    for (const char* list : {"allow", "deny"})
      if (permission.contains(list))
        for (const auto& name : permission.at(list)) names.insert(name.get<std::string>());
  return names;
}

TEST(CommandTable, RowsAreTheManifestsCommands) {
  const CommandTable table = app_command_table();
  std::set<std::string> rows;
  for (const auto& row : table.rows()) {
    const std::string name(row.name);
    // insert reports false in second when the name is already there, which is how a duplicate row
    // shows up.
    EXPECT_TRUE(rows.insert(name).second) << "two rows for " << name;
    EXPECT_GE(name.size(), MIN_COMMAND_NAME) << name;
    EXPECT_LE(name.size(), MAX_COMMAND_NAME) << name;
    EXPECT_TRUE(row.handler) << name << " has no handler";
    std::set<std::string_view> keys;
    for (const auto& arg : row.args)
      EXPECT_TRUE(keys.insert(arg.key).second) << name << " reads " << arg.key << " twice";
  }
  // The sets are compared in both directions, so a failure names the command and says which side
  // lacks it.
  const std::set<std::string> declared = manifest_commands();
  for (const auto& name : declared) EXPECT_TRUE(rows.count(name)) << name << " is not handled";
  for (const auto& name : rows) EXPECT_TRUE(declared.count(name)) << name << " is not declared";
}

// What the test sees of one reply: value counts when ok is true, error when it is false, and
// thread is the one that sent it.
struct Answer {
  bool ok = false;
  json value;
  std::string error;
  std::thread::id thread;
};

// Turns a reply into a future the test can wait on. A promise gives out its future once and
// accepts one value, so an instance serves a single call, and a second answer would throw.
class RecordingReply : public runtime::Reply {
 public:
  std::future<Answer> answer() { return promise_.get_future(); }

 protected:
  void send_value(const json& v) override {
    // The thread id has to be taken here, on the sending thread; the test reads the future on its
    // own.
    promise_.set_value({true, v, {}, std::this_thread::get_id()});
  }
  void send_error(const std::string& e) override {
    promise_.set_value({false, nullptr, e, std::this_thread::get_id()});
  }

 private:
  std::promise<Answer> promise_;
};

// Probe rows whose handler records that it ran and echoes what it read.
class ProbeTable : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, not in the order of this list, so rt and ctx
  // must stay declared above app, which is built from both.
  ProbeTable()
      : rt(std::make_unique<runtime::MockRuntime>()),
        ctx(build_app_config(splash_assets())),
        app(new App{*rt, ctx, {}, {}}) {
    runtime::WindowBuilder builder;
    builder.tmpl.label = "main-1";
    window = rt->build_window(builder).value();
  }
  // Tasks still unwinding after their answer hold the table and the App: the pool goes first.
  ~ProbeTable() override {
    // Left alone, members would be destroyed in reverse order of declaration, app before rt.
    // Resetting here turns that round, and the window handle is dropped before the runtime that
    // built it.
    window.reset();
    rt.reset();
  }

  // Makes a table with the single row probe_cmd and returns a reference that stays good for the
  // whole test. The handler captures this, so the table must not be used after the fixture is
  // gone.
  const CommandTable& probe(CommandMode mode, std::vector<ArgSpec> args,
                            bool reads_window = false) {
    CommandTable& table = tables.emplace_back();
    table.add({.name = "probe_cmd",
               .mode = mode,
               .window = reads_window,
               .args = std::move(args),
               .handler = [this](App&, const CommandCall& call, const ReadArgs& read) {
                 // Async rows run the handler on another thread, which is why the counter is
                 // atomic.
                 ++ran;
                 json echo = json::array();
                 for (std::size_t i = 0; i < read.size(); ++i)
                   std::visit(
                       [&](const auto& v) {
                         using V = std::decay_t<decltype(v)>;
                         // An empty optional is echoed as null, so an absent argument keeps its
                         // place in the array and later values do not shift.
                         if constexpr (std::is_same_v<V, std::optional<std::string>>)
                           echo.push_back(v ? json(*v) : json(nullptr));
                         else
                           echo.push_back(v);
                       },
                       read.at(i));
                 call.reply->resolve(echo);
               }});
    return table;
  }

  // Sends one call through dispatch_command and blocks until it is answered, so sync and async
  // rows can be tested alike. A true result from the dispatcher means that a row took the call,
  // not that it succeeded: calls with unreadable arguments return true as well and report the
  // problem through the reply.
  Answer call(const CommandTable& table, json args, runtime::WindowPtr caller) {
    auto reply = std::make_shared<RecordingReply>();
    auto answer = reply->answer();
    runtime::Invoke invoke{"probe_cmd", std::move(args), std::move(caller), "", true, reply};
    EXPECT_TRUE(dispatch_command(table, *app, invoke));
    return answer.get();
  }

  // A deque keeps references to its elements valid when more are added at the end. A task from an
  // earlier call may still hold its table while the next one is made, and a vector could move it
  // away.
  std::deque<CommandTable> tables;
  std::unique_ptr<runtime::MockRuntime> rt;
  AppContext ctx;
  std::unique_ptr<App> app;
  runtime::WindowPtr window;
  std::atomic<int> ran{0};
};

TEST_F(ProbeTable, AnUnreadableArgumentFailsTheCallBeforeTheHandler) {
  using T = ArgType;
  struct Case {
    std::vector<ArgSpec> specs;
    json args;
    const char* names;  // the argument the error must name
  };
  const Case cases[] = {
      {{{"path", T::String}}, json::object(), "path"},
      {{{"path", T::String}}, {{"path", 1}}, "path"},
      {{{"path", T::String}}, {{"path", nullptr}}, "path"},
      {{{"dir", T::OptionalString}}, {{"dir", 5}}, "dir"},
      {{{"dir", T::OptionalString}}, {{"dir", false}}, "dir"},
      {{{"x", T::Number}}, {{"x", "0"}}, "x"},
      {{{"x", T::Number}}, {{"x", true}}, "x"},
      {{{"carry", T::Boolean}}, {{"carry", "yes"}}, "carry"},
      {{{"carry", T::Boolean}}, {{"carry", 1}}, "carry"},
      // Read in the row's order: the first bad one is named.
      {{{"a", T::String}, {"b", T::Number}}, {{"a", 1}, {"b", "x"}}, "a"},
      {{{"a", T::String}, {"b", T::Number}}, {{"a", "ok"}, {"b", "x"}}, "b"},
      // Arguments that are no object hold none of the keys.
      {{{"path", T::String}}, json::array({"/a.md"}), "path"},
      {{{"path", T::String}}, "a.md", "path"},
  };
  // Both modes must refuse the same input with the same details, although they read the arguments
  // on different threads.
  for (CommandMode mode : {CommandMode::Sync, CommandMode::Async}) {
    for (const auto& c : cases) {
      auto out = call(probe(mode, c.specs), c.args, window);
      EXPECT_FALSE(out.ok) << c.args.dump();
      // The backticks are part of the search: a bare a or x could match inside some other word of
      // the message.
      EXPECT_NE(out.error.find(std::string("`") + c.names + "`"), std::string::npos) << out.error;
      EXPECT_NE(out.error.find("probe_cmd"), std::string::npos) << out.error;
    }
  }
  // A row that reads the calling window fails without one.
  auto no_window = call(probe(CommandMode::Sync, {}, true), json::object(), nullptr);
  EXPECT_FALSE(no_window.ok);
  EXPECT_NE(no_window.error.find("window"), std::string::npos) << no_window.error;
  // Checked once for all 27 calls above, 13 cases in two modes and the one without a window.
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(ProbeTable, ReadValuesReachTheHandlerInOrder) {
  using T = ArgType;
  // The default json object sorts its keys, here carry, path, tab, x. The row's order differs from
  // that, so the echo shows that the row decides the positions.
  const std::vector<ArgSpec> specs = {
      {"x", T::Number}, {"tab", T::OptionalString}, {"carry", T::Boolean}, {"path", T::String}};
  struct Case {
    json args;
    json read;
  };
  // An empty string is a valid value for a required string, and keys the row does not list, such
  // as extra, are ignored.
  const Case cases[] = {
      // Integers are numbers; an absent or null optional string is none.
      {{{"path", "/a.md"}, {"carry", false}, {"x", 0}}, {0.0, nullptr, false, "/a.md"}},
      {{{"path", ""}, {"carry", true}, {"x", -1.5}, {"tab", nullptr}}, {-1.5, nullptr, true, ""}},
      {{{"path", "p"}, {"carry", true}, {"x", 2}, {"tab", "t"}, {"extra", 1}},
       {2.0, "t", true, "p"}},
  };
  for (const auto& c : cases) {
    auto out = call(probe(CommandMode::Sync, specs), c.args, window);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, c.read) << c.args.dump();
  }
  // The whole argument value, null and arrays included, is one argument.
  for (const json& whole : {json(nullptr), json::array({1}), json{{"title", "t"}}}) {
    // The key state is not looked up in the arguments; the value arrives as it is. For the array
    // case the expected echo is [[1]], one argument that is itself an array.
    auto out = call(probe(CommandMode::Sync, {{"state", T::Whole}}), whole, window);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, json::array({whole}));
  }
}

TEST_F(ProbeTable, SyncRowsAnswerOnTheCallingThreadAsyncRowsReadInTheTask) {
  const std::vector<ArgSpec> specs = {{"path", ArgType::String}};
  const auto caller = std::this_thread::get_id();
  // The first value can be read and the second cannot, so the thread is checked for a handler's
  // answer and for an argument error.
  for (const json& args : {json{{"path", "a"}}, json{{"path", 1}}}) {
    EXPECT_EQ(call(probe(CommandMode::Sync, specs), args, window).thread, caller);
    // Argument errors of async rows come from the task too.
    EXPECT_NE(call(probe(CommandMode::Async, specs), args, window).thread, caller);
  }
}

TEST_F(ProbeTable, AHandlerFaultInATaskFailsTheCall) {
  // The table is built by hand because the handler from probe reads only what its row declares.
  // Here the handler asks for a key with no ArgSpec, and the failure must come back as an error
  // reply naming that key, or the wait in call would get no Answer.
  CommandTable& table = tables.emplace_back();
  table.add({.name = "probe_cmd",
             .mode = CommandMode::Async,
             .handler = [](App&, const CommandCall& call, const ReadArgs& read) {
               call.reply->resolve(read.string("undeclared"));
             }});
  auto out = call(table, json::object(), window);
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("undeclared"), std::string::npos) << out.error;
}

TEST_F(ProbeTable, NamesMatchExactly) {
  const CommandTable& table = probe(CommandMode::Sync, {});
  // The fifth name is ten characters long and ends in a NUL, so a comparison that stopped at the
  // first NUL would take it for probe_cmd.
  const std::string names[] = {
      "Probe_cmd", "probe_cmd ", "probe", "probe-cmd", std::string("probe_cmd\0", 10), ""};
  for (const auto& name : names) {
    // No answer is awaited here: a false result from the dispatcher already says that no row
    // matched.
    runtime::Invoke invoke{name, json::object(), window,
                           "",   true,           std::make_shared<RecordingReply>()};
    EXPECT_FALSE(dispatch_command(table, *app, invoke)) << name;
  }
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
