/*
 * Tests HttpClient over real loopback connections and compares status, body, error kind and error
 * text with what is expected. The fixture creates two sets of certificates and starts a plain and
 * a TLS server with the same routes; the default settings trust the CA of the TLS server, and the
 * second CA serves for a failing handshake. Most tests walk a table whose rows adjust a fresh copy
 * of those settings. A counter in the /hello route shows whether a refused or stopped request
 * reached a server. Silent and trickling servers stand in for peers that stall, for the time
 * limits and for cancelling.
 */
#include "runtime/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/silent_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/trickle_server.hpp"

namespace veldra_desktop::runtime {
namespace {

using namespace std::chrono_literals;
using veldra_test::read_file;
using veldra_test::SilentServer;
using veldra_test::TempDir;
using veldra_test::write_file;

// 1000 bytes, so that a limit of 1000 lets it through and a limit of 999 is exceeded by a single
// byte.
const std::string BIG(1000, 'x');

// Runs a server on 127.0.0.1 on a thread of its own, ready once start() returns.
template <class Server>
class Running {
 public:
  explicit Running(std::unique_ptr<Server> server) : server_(std::move(server)) {}
  // stop() makes listen_after_bind() return and the join waits for that, because the thread uses
  // server_ until then. If start() was not called there is no thread to join.
  ~Running() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    // Binding happens on the calling thread, so the port is known when start() returns. Before
    // that port_ is 0 and url() gives no usable address.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the loop runs would be lost.
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  Server& server() { return *server_; }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trusted_ = veldra_test::make_test_certificates(dir_.path(), "trusted");
    other_ = veldra_test::make_test_certificates(dir_.path(), "other");
    plain_ = std::make_unique<Running<httplib::Server>>(std::make_unique<httplib::Server>());
    tls_ = std::make_unique<Running<httplib::SSLServer>>(std::make_unique<httplib::SSLServer>(
        trusted_.cert_file.c_str(), trusted_.key_file.c_str()));
    // The TLS server is not valid when its certificate or key could not be loaded; failing here is
    // clearer than failed handshakes in every https case.
    ASSERT_TRUE(tls_->server().is_valid());
    add_routes(plain_->server());
    add_routes(tls_->server());
    plain_->start();
    tls_->start();
    // Known only once both are bound.
    tls_->server().Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain_->url("http", "/hello"));
    });
  }

  void add_routes(httplib::Server& server) {
    server.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test reads these fields on its own, hence
      // the mutex.
      std::lock_guard lock(mutex_);
      ++hits_;
      user_agent_ = req.get_header_value("User-Agent");
      res.set_content("hello body", "text/plain");
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such page", "text/plain");
    });
    // The target has no scheme or host, so the redirect stays on whichever server was asked.
    server.Get("/redirect",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    server.Get("/loop",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(BIG, "application/octet-stream");
    });
    server.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      // Chunked answers announce no length, so the client can notice an excess only while reading.
      // Ten pieces of 100 bytes make up the same 1000 bytes as /big.
      res.set_chunked_content_provider("application/octet-stream",
                                       [](std::size_t, httplib::DataSink& sink) {
                                         for (int i = 0; i < 10; ++i) sink.write(BIG.data(), 100);
                                         sink.done();
                                         return true;
                                       });
    });
  }

  HttpSettings settings() const {
    HttpSettings s;
    s.user_agent = "Veldra/0.1.8";
    s.ca_file = trusted_.ca_file;
    return s;
  }
  std::string plain(const std::string& path) const { return plain_->url("http", path); }
  std::string tls(const std::string& path) const { return tls_->url("https", path); }
  int hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }

  // Declared first and so destroyed last: the certificate folder outlives the servers that were
  // set up from it.
  TempDir dir_;
  veldra_test::TestCertificates trusted_, other_;
  std::unique_ptr<Running<httplib::Server>> plain_;
  std::unique_ptr<Running<httplib::SSLServer>> tls_;
  std::mutex mutex_;
  int hits_ = 0;
  std::string user_agent_;
};

using Adjust = std::function<void(HttpSettings&)>;

// One row of the GET table. An empty adjust keeps the fixture's settings, and body is compared
// only when no error is expected.
struct Case {
  std::string name;
  std::string url;
  bool https_only;
  Adjust adjust;
  std::optional<ErrorKind> error;  // none: 200 with body
  std::string body;
};

Case works(std::string name, std::string url, bool https_only = false, Adjust adjust = nullptr,
           std::string body = "hello body") {
  return {std::move(name),   std::move(url), https_only,
          std::move(adjust), std::nullopt,   std::move(body)};
}

Case fails(std::string name, std::string url, ErrorKind kind, bool https_only = false,
           Adjust adjust = nullptr) {
  return {std::move(name), std::move(url), https_only, std::move(adjust), kind, ""};
}

TEST_F(HttpClientTest, GetIntoMemory) {
  // The two limits enclose the size of BIG: 1000 must still pass, which makes the limit inclusive,
  // and 999 must be refused.
  const Adjust limit_1000 = [](HttpSettings& s) { s.max_body = 1000; };
  const Adjust limit_999 = [](HttpSettings& s) { s.max_body = 999; };
  const std::vector<Case> cases = {
      works("plain", plain("/hello")),
      works("redirect followed", plain("/redirect")),
      fails("not found", plain("/missing"), ErrorKind::NotFound),
      fails("endless redirects", plain("/loop"), ErrorKind::Network),
      works("body at the limit", plain("/big"), false, limit_1000, BIG),
      fails("announced body over the limit", plain("/big"), ErrorKind::Refused, false, limit_999),
      fails("streamed body over the limit", plain("/big-chunked"), ErrorKind::Refused, false,
            limit_999),
      works("https", tls("/hello"), true),
      works("https redirect to plain, allowed", tls("/to-plain")),
      fails("https redirect to plain, https only", tls("/to-plain"), ErrorKind::Refused, true),
      fails("plain, https only", plain("/hello"), ErrorKind::Refused, true),
      fails("certificate of another CA", tls("/hello"), ErrorKind::Network, false,
            [this](HttpSettings& s) { s.ca_file = other_.ca_file; }),
      fails("certificate unknown to the system", tls("/hello"), ErrorKind::Network, false,
            [](HttpSettings& s) { s.ca_file.clear(); }),
      fails("another scheme", "file:///etc/hostname", ErrorKind::Refused),
      fails("not an address", "127.0.0.1/hello", ErrorKind::Refused),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpSettings s = settings();
    // Rows without an adjustment hold an empty std::function, and calling one would throw.
    if (c.adjust) c.adjust(s);
    const int hits_before = hits();
    Result<HttpResponse> got = HttpClient(s).get({c.url, c.https_only, {}});
    if (c.error) {
      ASSERT_FALSE(got) << got->body;
      EXPECT_EQ(got.error_kind(), *c.error) << got.error();
      EXPECT_FALSE(got.error().empty());
      // Only /hello is counted. The check therefore matters for the plain address and the redirect
      // to plain under https only, where the server must not be reached; for the /big rows the
      // counter cannot move anyway.
      if (*c.error == ErrorKind::Refused) {
        EXPECT_EQ(hits(), hits_before) << "a refused address was asked";
      }
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, c.body);
    // The size is reported apart from the body, here 10 for "hello body" and 1000 for BIG.
    // Downloads rely on it, as their body stays empty.
    EXPECT_EQ(got->size, c.body.size());
  }
  // The status is part of the text, for whoever shows it.
  Result<HttpResponse> missing = HttpClient(settings()).get({plain("/missing"), false, {}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
}

TEST_F(HttpClientTest, TheServerSeesTheUserAgent) {
  for (const std::string& url : {plain("/hello"), tls("/hello")}) {
    ASSERT_TRUE(HttpClient(settings()).get({url, false, {}}));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(user_agent_, "Veldra/0.1.8") << url;
    // Cleared so that the https round cannot pass on the header left by the plain one.
    user_agent_.clear();
  }
}

TEST_F(HttpClientTest, DownloadReplacesTheFileOnlyWhenComplete) {
  struct FileCase {
    std::string name;
    std::string url;
    // BIG has 1000 bytes, so 1000 lets the download finish and 999 breaks it off midway.
    std::uint64_t max_body;
    std::optional<ErrorKind> error;
  };
  const std::vector<FileCase> cases = {
      {"complete", tls("/big"), 1000, std::nullopt},
      {"not found", tls("/missing"), 1000, ErrorKind::NotFound},
      {"over the limit", tls("/big-chunked"), 999, ErrorKind::Refused},
  };
  const auto folder = dir_ / "downloads";
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    const auto target = folder / "package.tar.gz";
    // Old content makes both outcomes visible: a failed download must leave "old" in place, a
    // complete one must replace it with BIG.
    write_file(target, "old");
    HttpSettings s = settings();
    s.max_body = c.max_body;
    Result<HttpResponse> got = HttpClient(s).download({c.url, true, {}}, target);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error_kind(), *c.error) << got.error();
      EXPECT_EQ(read_file(target), "old");
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(read_file(target), BIG);
      EXPECT_TRUE(got->body.empty());
      EXPECT_EQ(got->size, BIG.size());
    }
    // Lists the folder after success and failure alike. The target must be the sole entry, so a
    // partial download under another name would show up here.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"package.tar.gz"}) << "a temporary file stays";
  }

  // The server would deliver this body, but the target's folder does not exist. The error must be
  // Disk, which also shows that the client does not create the folder.
  Result<HttpResponse> nowhere =
      HttpClient(settings()).download({tls("/big"), true, {}}, dir_ / "no-folder" / "file");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error_kind(), ErrorKind::Disk) << nowhere.error();
}

TEST_F(HttpClientTest, ASilentServerEndsInATimeOut) {
  struct TimeoutCase {
    std::string scheme;  // http: the request waits for an answer; https: the handshake does
    Adjust adjust;
    std::string cause;  // in the error: the short limit ended it, not the long one
  };
  // Each row makes one limit short and the other 60 seconds. Over http the connection is made and
  // no answer follows, so the low speed limit ends it; over https the handshake gets no reply and
  // still counts as connecting, so the connect timeout does.
  const std::vector<TimeoutCase> cases = {
      {"http",
       [](HttpSettings& s) {
         s.connect_timeout = 60s;
         s.low_speed_time = 1s;
       },
       "the last 1 seconds"},
      {"https",
       [](HttpSettings& s) {
         s.connect_timeout = 300ms;
         s.low_speed_time = 60s;
       },
       "SSL connection timeout"},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.scheme);
    SilentServer silent;
    HttpSettings s = settings();
    c.adjust(s);
    Result<HttpResponse> got = HttpClient(s).get({silent.url(c.scheme), false, {}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error_kind(), ErrorKind::Network) << got.error();
    EXPECT_NE(got.error().find(c.cause), std::string::npos) << got.error();
  }
}

TEST_F(HttpClientTest, ATricklingServerEndsAtTheRateOrTheOverallLimit) {
  // Ten bytes a second: above a one-byte floor, so only a limit of ours ends it.
  struct TrickleCase {
    std::string name;
    Adjust adjust;
    std::string cause;  // in the error: which limit ended it
  };
  // In the first row ten bytes a second stay below the floor of 1000 for a whole second. The
  // second row keeps the rate settings of the fixture and gives the whole transfer 1500 ms,
  // however steadily bytes arrive.
  const std::vector<TrickleCase> cases = {
      {"below the minimum rate",
       [](HttpSettings& s) {
         s.low_speed_bytes = 1000;
         s.low_speed_time = 1s;
       },
       "Less than 1000 bytes/sec transferred the last 1 seconds"},
      {"over the overall limit", [](HttpSettings& s) { s.total_timeout = 1500ms; },
       "Operation timed out after"},
  };
  for (const TrickleCase& c : cases) {
    SCOPED_TRACE(c.name);
    veldra_test::TrickleServer trickle;
    HttpSettings s = settings();
    c.adjust(s);
    Result<HttpResponse> got = HttpClient(s).get({trickle.url(), false, {}});
    ASSERT_FALSE(got);
    // The status came first: the body is what failed.
    EXPECT_EQ(got.error_kind(), ErrorKind::Truncated) << got.error();
    EXPECT_NE(got.error().find(c.cause), std::string::npos) << got.error();
    // The same limits apply when the body goes to a file, and the part received before the cut
    // must not appear under the target's name.
    Result<HttpResponse> to_file = HttpClient(s).download({trickle.url(), false, {}}, dir_ / "f");
    ASSERT_FALSE(to_file);
    EXPECT_EQ(to_file.error_kind(), ErrorKind::Truncated) << to_file.error();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "f"));
  }
}

TEST_F(HttpClientTest, AStopRequestCancelsTheTransfer) {
  SilentServer silent;
  std::stop_source stop;
  // get() blocks until the transfer ends, so it runs on another thread while this one asks for the
  // stop.
  auto pending = std::async(std::launch::async, [&] {
    return HttpClient(settings()).get({silent.url("http"), false, stop.get_token()});
  });
  // Makes sure the transfer is under way; a stop requested earlier would test the case further
  // down instead.
  ASSERT_TRUE(silent.wait_for_connection());
  stop.request_stop();
  Result<HttpResponse> got = pending.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error_kind(), ErrorKind::Cancelled) << got.error();

  // Stopped before it starts: nothing is asked.
  const int hits_before = hits();
  // A stop source stays stopped once asked, so this token is already set when the request begins.
  // The unchanged counter shows that the working server was not contacted.
  Result<HttpResponse> early =
      HttpClient(settings()).get({plain("/hello"), false, stop.get_token()});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error_kind(), ErrorKind::Cancelled);
  EXPECT_EQ(hits(), hits_before);
}

}  // namespace
}  // namespace veldra_desktop::runtime
