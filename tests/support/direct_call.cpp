#include "support/direct_call.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/dispatcher.hpp"

namespace veldra_test {
using namespace veldra_desktop;

namespace {

// A promise takes one result, so a command that answered twice would throw here.
struct PromiseReply : runtime::Reply {
  std::promise<runtime::InvokeOutcome> promise;
  void send_value(const nlohmann::json& value) override { promise.set_value({true, value, {}}); }
  void send_error(const std::string& message) override { promise.set_value({false, {}, message}); }
};

}  // namespace

runtime::InvokeOutcome direct_call(App& app, runtime::MockRuntime& rt, const std::string& label,
                                   const std::string& cmd, nlohmann::json args) {
  auto reply = std::make_shared<PromiseReply>();
  auto reply_future = reply->promise.get_future();
  runtime::Invoke call;
  call.cmd = cmd;
  call.args = std::move(args);
  call.window = rt.window(label);
  call.reply = reply;
  // Checked before dispatching, so a mistyped label fails the test with an empty outcome.
  if (!call.window) {
    ADD_FAILURE() << "no window " << label;
    return {};
  }
  EXPECT_TRUE(dispatch_command(app, call)) << cmd;
  EXPECT_TRUE(rt.pump_until([&] {
    return reply_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  })) << cmd
      << " never answered";
  // Without an answer get() would block forever.
  if (reply_future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
  return reply_future.get();
}

}  // namespace veldra_test
