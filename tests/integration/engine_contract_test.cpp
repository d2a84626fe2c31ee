// The stand-in engine as the shell meets it: a real child process with piped stdin and
// stderr, its announcement, its pages, its token and its grant lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The engine is spawned with the test's own environment, which posix_spawn takes through this
// pointer.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The build supplies VELDRA_BIN_DIR, so the tests run the engine of the same build tree.
const fs::path ENGINE = fs::path(VELDRA_BIN_DIR) / "veldra";

// One engine child: stdin and stderr are pipes, stdout goes nowhere (the shell ignores it).
class EngineChild {
 public:
  // Both pipes are close-on-exec, so the child gets just the copies dup2 places on 0 and 2, and a
  // second engine does not inherit the first one's write end. Without that, closing stdin here
  // would not give the first engine an end of file while the second one runs.
  explicit EngineChild(const std::vector<std::string>& args) {
    int in[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> words{ENGINE.string()};
    words.insert(words.end(), args.begin(), args.end());
    // argv holds pointers into words, so words has to be complete first: a later insertion could
    // move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number and then leaves the pid unspecified. Setting it back to
    // -1 keeps started() honest and stops the destructor from signalling some other process.
    if (posix_spawn(&pid_, ENGINE.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept err[1], read_all would not see the end of
    // stderr when the engine ends and would run to its deadline.
    close(in[0]);
    close(err[1]);
    stdin_ = in[1];
    stderr_ = err[0];
  }
  // Kills and reaps the child unless wait_exit has already collected it. After that the system may
  // give the pid to another process, so a signal sent then could hit a stranger. The waitpid after
  // SIGKILL keeps a zombie from staying behind.
  ~EngineChild() {
    close_stdin();
    if (stderr_ >= 0) close(stderr_);
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  EngineChild(const EngineChild&) = delete;
  EngineChild& operator=(const EngineChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // A short write counts as failure. The pipe is in blocking mode, so a line larger than its
  // capacity waits here until the engine has read enough of it.
  bool write(const std::string& bytes) {
    return stdin_ >= 0 &&
           ::write(stdin_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Waits until the engine has read everything written to its stdin.
  bool wait_stdin_taken(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // On Linux FIONREAD on the write end of a pipe gives the bytes still unread in it. The
    // starting value 1 is overwritten by the first successful call. A failing ioctl, for instance
    // after close_stdin, ends the loop and yields false.
    for (int unread = 1; ioctl(stdin_, FIONREAD, &unread) == 0;) {
      if (unread == 0) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
    return false;
  }
  // The end of file this causes is the signal for the engine to end. Setting -1 makes a second
  // call harmless, which matters because the destructor calls it again after a test has.
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // Reads stderr until a line feed has arrived, the pipe closes or the time is up.
  std::string read_line(std::chrono::milliseconds timeout) {
    // The deadline is a fixed point in time, so all rounds of read_some share one budget and
    // output that arrives slowly cannot extend it. What comes back is the whole text so far:
    // anything that arrived together with the first line is included, and on a timeout it may be a
    // partial line.
    auto deadline = Clock::now() + timeout;
    while (stderr_text_.find('\n') == std::string::npos && read_some(deadline)) {
    }
    return stderr_text_;
  }
  // Everything up to the end of stderr (the child has ended) or the deadline.
  std::string read_all(std::chrono::milliseconds timeout) {
    // The text gathered by earlier calls is part of the result, so after read_line the
    // announcement is still at its front.
    auto deadline = Clock::now() + timeout;
    while (read_some(deadline)) {
    }
    return stderr_text_;
  }

  // The wait status once the child has ended within timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    // waitpid hands out a child's status just once, so it is kept in status_ and later calls
    // return it at once. The child is looked at before the clock, so even a zero timeout notices
    // one that has already ended. An empty result means it was still running at the deadline.
    auto deadline = Clock::now() + timeout;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
      else if (Clock::now() >= deadline)
        break;
      else
        std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

 private:
  // Appends one chunk of at most 4096 bytes to stderr_text_. False means stop: the time is up, the
  // poll failed or the pipe is closed. Less than a millisecond left rounds down to 0 and counts as
  // expired.
  bool read_some(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (stderr_ < 0 || left.count() <= 0) return false;
    pollfd p{stderr_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    // When the engine has ended, poll still reports the pipe as ready, and the read then returns
    // 0, which is how the end of stderr is recognised.
    ssize_t n = ::read(stderr_, buffer, sizeof buffer);
    if (n <= 0) return false;
    stderr_text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Stays -1 when nothing was spawned; the destructor then has no process to end.
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stderr_ = -1;
  std::string stderr_text_;
  // Empty until wait_exit has reaped the child; the destructor takes a value here as proof that
  // the pid is no longer ours.
  std::optional<int> status_;
};

// Parent folders are created on the way, so callers can name nested files directly. Binary mode
// keeps the bytes as given.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The position of each word matters: RefusesAnyOtherCommandLineWithUsageStatus changes words by
// index, with the depth at 3, the port at 5, the folder at 7, the interface folder at 9, the
// drafts at 11 and --grants-stdin at 12. Port "0" lets the system choose a free one.
std::vector<std::string> engine_args(const fs::path& ui, const std::string& port = "0",
                                     const fs::path& dir = "/tmp/Docs/Project",
                                     const std::string& depth = "3") {
  return {"app",      "--no-browser", "--list-depth",  depth,  "--port",
          port,       "--dir",        dir.string(),    "--ui", ui.string(),
          "--drafts", "/tmp/Drafts",  "--grants-stdin"};
}

// A listening socket on a free port of 127.0.0.1, held for the life of the object.
struct HeldPort {
  int fd = -1;
  std::uint16_t port = 0;
  // Binding to port 0 makes the kernel choose, and getsockname then tells which port it was. If
  // any step fails, port stays 0, which the tests check before they rely on it.
  HeldPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  ~HeldPort() { close(fd); }
};

// A TCP connection to 127.0.0.1:port, or -1.
int connect_to(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// TCP_NODELAY of every connected socket the process pid holds, read from copies of its
// descriptors (it is our child, so we may take them).
std::vector<int> engine_connection_nodelay(pid_t pid) {
  std::vector<int> values;
  // A pidfd names the process, and pidfd_getfd copies one of its descriptors into this process.
  // The copy refers to the same open socket, so its options are the engine's own. If the system
  // refuses either call the result is empty, which the caller must treat as nothing checked, not
  // as success.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return values;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const int target = std::atoi(entry.path().filename().c_str());
    const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target, 0));
    if (fd < 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int value = 0;
    socklen_t value_len = sizeof value;
    // getpeername filters out what is not a connection: it fails on files and pipes, and also on
    // the listening socket, which has no peer. The family check drops local sockets.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET &&
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &value_len) == 0) {
      values.push_back(value);
    }
    // Closes our copy alone; the engine's descriptor stays open.
    close(fd);
  }
  close(pidfd);
  return values;
}

// Port 0 with an empty token stands for an announcement that did not match, so tests can check the
// port before they go on.
struct Announced {
  std::uint16_t port = 0;
  std::string token;
};

// The interface folder a test engine serves, with a secret beside it to try to escape to.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char templ[] = "/tmp/veldra-engine-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    base_ = templ;
    ui_ = base_ / "ui";
    write_file(ui_ / "index.dc.html", "<!doctype html><title>index</title>");
    write_file(ui_ / "win.dc.html", "<!doctype html><title>win</title>");
    write_file(ui_ / "mac.dc.html", "<!doctype html><title>mac</title>");
    write_file(ui_ / "style.css", "body{margin:0}");
    write_file(ui_ / "app.js", "console.log(1)");
    write_file(ui_ / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    // The length is given because the bytes contain zeros: built from the bare literal, the string
    // would end at the first zero and hold 8 bytes, not 10.
    write_file(ui_ / "icon.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    write_file(ui_ / "data.json", "{\"a\":1}");
    write_file(ui_ / "font.woff2", "wOF2....");
    write_file(ui_ / "assets" / "nested.js", "export {}");
    write_file(base_ / "secret.txt", "SECRET");
    // Two links that differ in where they lead: the first leaves the interface folder and must
    // give 404, the second stays inside and must be served like the file it points to.
    fs::create_symlink(base_ / "secret.txt", ui_ / "out-link.txt");
    fs::create_symlink(ui_ / "style.css", ui_ / "in-link.css");
  }
  void TearDown() override { fs::remove_all(base_); }

  // Starts an engine on a free port and reads its announcement.
  Announced start(std::optional<EngineChild>& child) {
    // The caller's optional owns the engine, which therefore runs until the end of the test.
    // Checks are EXPECT here because ASSERT cannot be used in a function that returns a value.
    child.emplace(engine_args(ui_));
    EXPECT_TRUE(child->started());
    return parse_announcement(child->read_line(5000ms));
  }

  static Announced parse_announcement(const std::string& text) {
    // Compact, one line, and the first thing on stderr.
    static const std::regex SHAPE(
        R"re(\{"url":"http://127\.0\.0\.1:(\d+)/app/index\.dc\.html\?auth=([0-9a-f]{32,})"\}\n)re");
    std::smatch m;
    // regex_match has to cover the whole text, so a warning before the announcement, or a second
    // line that came with it, fails the test. The token must be at least 32 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(text, m, SHAPE)) << "stderr: " << text;
    if (m.empty()) return {};
    return {static_cast<std::uint16_t>(std::stoi(m[1].str())), m[2].str()};
  }

  fs::path base_;
  fs::path ui_;
};

// Two seconds to connect and two to read turn an engine that hangs into an empty result, which the
// tests catch with ASSERT_TRUE(res).
httplib::Client client(std::uint16_t port) {
  httplib::Client c("127.0.0.1", port);
  c.set_url_encode(false);  // the paths below are sent exactly as written
  c.set_connection_timeout(2);
  c.set_read_timeout(2);
  return c;
}

TEST_F(EngineTest, AnnouncesAFreshTokenOnTheBoundPort) {
  std::optional<EngineChild> a, b;
  // Both engines run at the same time, so the differing ports show that each one reports what it
  // really bound rather than a fixed number.
  Announced first = start(a);
  Announced second = start(b);
  ASSERT_NE(first.port, 0);
  EXPECT_NE(first.port, second.port);
  EXPECT_NE(first.token, second.token);
  auto res = client(first.port).Get("/app/index.dc.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(EngineTest, UsesTheRequestedPort) {
  std::uint16_t wanted = 0;
  {
    // The inner block matters: probe gives the port back at its end, before the engine tries to
    // bind it.
    HeldPort probe;
    wanted = probe.port;
  }
  ASSERT_NE(wanted, 0);
  EngineChild child(engine_args(ui_, std::to_string(wanted)));
  EXPECT_EQ(parse_announcement(child.read_line(5000ms)).port, wanted);
}

TEST_F(EngineTest, ServesInterfaceFilesWithTheirContentTypes) {
  std::optional<EngineChild> child;
  auto port = start(child).port;
  struct Case {
    const char* path;
    const char* file;
    const char* type;
  };
  // The file column is the file on disk whose bytes must come back. It differs from the path where
  // a link leads to style.css, and where a query follows the name and must not take part in
  // finding the file.
  const Case cases[] = {
      {"/app/index.dc.html", "index.dc.html", "text/html; charset=utf-8"},
      {"/app/win.dc.html", "win.dc.html", "text/html; charset=utf-8"},
      {"/app/style.css", "style.css", "text/css; charset=utf-8"},
      {"/app/app.js", "app.js", "text/javascript; charset=utf-8"},
      {"/app/assets/nested.js", "assets/nested.js", "text/javascript; charset=utf-8"},
      {"/app/logo.svg", "logo.svg", "image/svg+xml"},
      {"/app/icon.png", "icon.png", "image/png"},
      {"/app/data.json", "data.json", "application/json"},
      {"/app/font.woff2", "font.woff2", "font/woff2"},
      {"/app/in-link.css", "style.css", "text/css; charset=utf-8"},
      {"/app/win.dc.html?native=1&perf=a+b", "win.dc.html", "text/html; charset=utf-8"},
  };
  auto c = client(port);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto res = c.Get(k.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), k.type);
    std::ifstream in(ui_ / k.file, std::ios::binary);
    EXPECT_EQ(res->body, std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

TEST_F(EngineTest, NothingOutsideTheInterfaceFolderIsServed) {
  std::optional<EngineChild> child;
  auto port = start(child).port;
  // The same escape is tried as plain dots, percent-encoded in both letter cases, with an encoded
  // slash and with a backslash, since a check made before decoding would miss some of them.
  // Folders, absent files and addresses outside /app/ must get the same 404, so the answer does
  // not tell an escape from a missing page.
  const char* paths[] = {
      "/app/../secret.txt",
      "/app/%2e%2e/secret.txt",
      "/app/%2E%2E%2Fsecret.txt",
      "/app/..%2fsecret.txt",
      "/app/assets/../../secret.txt",
      "/app/assets/%2e%2e/%2e%2e/secret.txt",
      "/app/..%5csecret.txt",
      "/app//etc/passwd",
      "/app/%2fetc%2fpasswd",
      "/app/out-link.txt",
      "/app/assets",
      "/app/assets/",
      "/app/",
      "/app/missing.html",
      "/secret.txt",
      "/ui/index.dc.html",
  };
  auto c = client(port);
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    // A 404 could still carry the file in its body, so the content is checked as well.
    EXPECT_EQ(res->body.find("SECRET"), std::string::npos);
  }
}

TEST_F(EngineTest, ApiNeedsTheTokenAsQueryOrCookie) {
  std::optional<EngineChild> child;
  Announced a = start(child);
  auto c = client(a.port);

  // The page request with the right token hands out the cookie; others hand out none.
  auto page = c.Get("/app/win.dc.html?native=1&auth=" + a.token);
  ASSERT_TRUE(page);
  std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  // What stands before the first semicolon is name=value, the part a browser sends back; the
  // attributes after it stay with the browser.
  std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_NE(pair.find(a.token), std::string::npos) << cookie;
  // Pages themselves need no token, so both requests succeed. Just the cookie is withheld, and
  // with it access to the API.
  for (const std::string& path :
       {std::string("/app/win.dc.html"), "/app/win.dc.html?auth=" + std::string(32, '0')}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Set-Cookie")) << path;
  }

  std::string wrong = a.token;
  // Changing the last digit, 0 to 1 and anything else to 0, gives a value that surely differs from
  // the token yet has its length and shape, so a comparison that stops early would be caught.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  std::string name = pair.substr(0, pair.find('='));
  struct Case {
    std::string query;
    std::string cookie;
    int status;
  };
  // The token must match in full: its first 31 digits or one digit too many are refused. Query and
  // cookie are alternatives, so a wrong query beside the right cookie passes, while a right token
  // behind a wrong one in the same query does not.
  const Case cases[] = {
      {"", "", 403},
      {"?auth=", "", 403},
      {"?auth=" + wrong, "", 403},
      {"?auth=" + a.token.substr(0, 31), "", 403},
      {"?auth=" + a.token + "0", "", 403},
      {"?auth=" + wrong + "&auth=" + a.token, "", 403},  // only the first one counts
      {"", name + "=" + wrong, 403},
      {"", "other_auth=" + a.token, 403},  // another engine's cookie name
      {"?auth=" + a.token, "", 200},
      {"", pair, 200},
      {"", "theme=dark; " + pair + "; x=1", 200},
      {"?auth=" + wrong, pair, 200},
  };
  for (const char* endpoint : {"/api/grants", "/api/info"}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(endpoint) + k.query + " cookie: " + k.cookie);
      httplib::Headers headers;
      if (!k.cookie.empty()) headers.emplace("Cookie", k.cookie);
      auto res = c.Get((endpoint + k.query).c_str(), headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, k.status);
    }
  }
  // Without a token even an unknown address gives 403 and not 404, so the token check comes before
  // the lookup of the endpoint.
  auto unknown = c.Get("/api/nothing");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 403);
}

TEST_F(EngineTest, TwoEnginesKeepTheirCookiesApart) {
  std::optional<EngineChild> one, two;
  Announced a = start(one);
  Announced b = start(two);
  // A failed request yields an empty string here, and the two names then compare equal, so the
  // check below reports it.
  auto cookie_of = [](const Announced& e) {
    auto res = client(e.port).Get("/app/win.dc.html?auth=" + e.token);
    std::string set = res ? res->get_header_value("Set-Cookie") : "";
    return set.substr(0, set.find(';'));
  };
  std::string ca = cookie_of(a), cb = cookie_of(b);
  // A browser keeps one cookie per name and host, whatever the port.
  EXPECT_NE(ca.substr(0, ca.find('=')), cb.substr(0, cb.find('=')));
  // The other engine's cookie goes first, as a browser might send it. The engine has to pick its
  // own by name and not simply take the first.
  auto res = client(a.port).Get("/api/grants", {{"Cookie", cb + "; " + ca}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(EngineTest, InfoNamesTheFolder) {
  struct Case {
    const char* dir;
    const char* name;
  };
  // A trailing slash must come back unchanged in dir but must not make the name empty: the name is
  // the last part that has any text.
  const Case cases[] = {
      {"/tmp/Docs/Project", "Project"},
      {"/tmp/Docs/报告 2024/", "报告 2024"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.dir);
    EngineChild child(engine_args(ui_, "0", k.dir));
    Announced a = parse_announcement(child.read_line(5000ms));
    auto res = client(a.port).Get("/api/info?auth=" + a.token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    auto info = nlohmann::json::parse(res->body);
    EXPECT_EQ(info, (nlohmann::json{{"dir", k.dir}, {"name", k.name}}));
  }
}

TEST_F(EngineTest, KeepsWellFormedGrantLinesInArrivalOrder) {
  std::optional<EngineChild> child;
  Announced a = start(child);
  // The rejected lines each break one rule: an absolute path after a single space, a known word in
  // lower case, valid UTF-8, no carriage return and a bounded length. Each must be dropped without
  // disturbing the lines after it; the good lines that follow the 70000-byte one prove that.
  const std::string lines[] = {
      "list /docs/a.md\n",
      "allow /docs/out.md\n",
      "list relative/b.md\n",
      "bogus /docs/c.md\n",
      "LIST /docs/d.md\n",
      "\n",
      "list\n",
      "list \n",
      "list  /docs/space.md\n",
      "list\t/docs/tab.md\n",
      "list /docs/cr.md\r\n",
      "list /docs/\xff\xfe.md\n",
      "list /docs/a.md\n",   // duplicate
      "allow /docs/a.md\n",  // same path, other grant
      "list /docs/" + std::string(70000, 'x') + "\n",
      "list /docs/文档.md\n",
      "list /docs/sp",  // a line in two writes
      "lit.md\n",
      "allow /docs/last.md\n",
  };
  // One read for each write, so a line may come in pieces.
  for (const auto& line : lines) {
    ASSERT_TRUE(child->write(line));
    ASSERT_TRUE(child->wait_stdin_taken(30s));
  }
  // A repeated line counts once and keeps its first place, but the same path under the other word
  // is a grant of its own, so /docs/a.md appears in both lists.
  nlohmann::json expected = {
      {"list", {"/docs/a.md", "/docs/文档.md", "/docs/split.md"}},
      {"allow", {"/docs/out.md", "/docs/a.md", "/docs/last.md"}},
  };
  nlohmann::json got;
  // An empty pipe shows that the bytes were read, not that they were handled, hence the polling.
  // The third allow entry comes from the final line, so once it is there the lines before it have
  // been dealt with too.
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
    auto res = client(a.port).Get("/api/grants?auth=" + a.token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    got = nlohmann::json::parse(res->body);
    if (got["allow"].size() == 3) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(EngineTest, EndsSoonAfterItsStdinCloses) {
  std::optional<EngineChild> child;
  Announced a = start(child);
  // An open keep-alive connection must not hold the engine back.
  httplib::Client c = client(a.port);
  c.set_keep_alive(true);
  ASSERT_TRUE(c.Get("/app/index.dc.html"));
  // Nor a request whose body is still coming: its worker waits for the body for as long as
  // it trickles in, so an engine that waited for its workers would not end.
  const int busy = connect_to(a.port);
  ASSERT_GE(busy, 0);
  // Expect: 100-continue makes the engine answer before any body is sent. That answer proves that
  // a worker holds the request, so stdin is not closed too early to test anything.
  const std::string head = "PUT /api/doc?auth=" + a.token +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n"
                           "Expect: 100-continue\r\n\r\n";
  ASSERT_EQ(send(busy, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The worker has read the head and waits for the body.
  char answer[64] = {};
  ASSERT_GT(recv(busy, answer, sizeof answer - 1, 0), 0);
  EXPECT_EQ(std::string_view(answer).substr(0, 12), "HTTP/1.1 100") << answer;
  child->close_stdin();
  std::optional<int> status;
  // One byte about every 20 ms keeps the worker's wait for the body alive. In 30 seconds that is
  // at most some 1500 of the announced 1000000 bytes, so the request cannot complete. A failed
  // send means that the engine has dropped the connection, and what remains is to wait for its
  // exit.
  for (auto deadline = Clock::now() + 30s; !status && Clock::now() < deadline;) {
    if (send(busy, "x", 1, MSG_NOSIGNAL) != 1) {
      status = child->wait_exit(30s);
      break;
    }
    status = child->wait_exit(20ms);
  }
  close(busy);
  ASSERT_TRUE(status) << "still running while a request was under way";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // Nothing after the announcement.
  std::string err = child->read_all(500ms);
  // The first line feed must also be the last character, so stderr holds the announcement and
  // nothing more.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST_F(EngineTest, ResponsesOnAKeptAliveConnectionAreNotHeldBack) {
  // A page takes its stylesheets and scripts over kept-alive connections. A response whose
  // body waits for the client's acknowledgement of its head waits out the client's delayed
  // acknowledgement, 40 ms or more, most times.
  std::optional<EngineChild> child;
  httplib::Client c = client(start(child).port);
  c.set_keep_alive(true);
  // Several requests over one client make sure that the connection is really kept. The client has
  // to outlive the check below, since the engine's socket is found by its connected peer.
  for (int i = 0; i < 3; ++i) {
    auto res = c.Get("/app/style.css");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
  }
  // Nothing is held back when the engine's side of the connection sends at once.
  const std::vector<int> nodelay = engine_connection_nodelay(child->pid());
  ASSERT_FALSE(nodelay.empty()) << "no connection found in the engine";
  for (int value : nodelay) EXPECT_NE(value, 0) << "Nagle's rule is on";
}

TEST_F(EngineTest, EndsOnSigterm) {
  std::optional<EngineChild> child;
  start(child);
  ASSERT_EQ(kill(child->pid(), SIGTERM), 0);
  // Any end within a second passes, by the signal or by an orderly exit; the status itself is not
  // judged.
  EXPECT_TRUE(child->wait_exit(1000ms));
}

TEST_F(EngineTest, FailsBeforeAnnouncingWhenItCannotServe) {
  HeldPort held;
  ASSERT_NE(held.port, 0);
  std::optional<EngineChild> other;
  const Announced running = start(other);
  ASSERT_NE(running.port, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // The second case is not a repeat of the first. Two sockets that both set SO_REUSEPORT may share
  // a port, which HeldPort, bound without it, would not reveal; two engines sharing one would
  // split the requests between them.
  const Case cases[] = {
      {"port in use", engine_args(ui_, std::to_string(held.port))},
      {"port of another engine", engine_args(ui_, std::to_string(running.port))},
      {"no interface folder", engine_args(base_ / "missing")},
      {"interface folder is a file", engine_args(base_ / "secret.txt")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EngineChild child(k.args);
    auto status = child.wait_exit(5000ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_NE(WEXITSTATUS(*status), 2);  // not a usage error: the shell retries on port 0
    EXPECT_EQ(child.read_all(1000ms).find("\"url\""), std::string::npos);
  }
}

TEST_F(EngineTest, ThePortOfAnEngineThatEndedIsFreeAtOnce) {
  std::optional<EngineChild> first;
  const Announced a = start(first);
  // The engine ends with a connection open, which then lingers on its port while it closes.
  httplib::Client c = client(a.port);
  c.set_keep_alive(true);
  ASSERT_TRUE(c.Get("/app/index.dc.html"));
  first->close_stdin();
  // The old engine must be gone before the next one starts, or its listening socket would still
  // hold the port. What is left then is the closing connection, and on Linux bind gets past that
  // if SO_REUSEADDR is set.
  ASSERT_TRUE(first->wait_exit(2000ms));
  EngineChild again(engine_args(ui_, std::to_string(a.port)));
  EXPECT_EQ(parse_announcement(again.read_line(5000ms)).port, a.port);
}

TEST_F(EngineTest, RefusesAnyOtherCommandLineWithUsageStatus) {
  const auto good = engine_args(ui_);
  // Both helpers change a copy, so each case departs from a good command line in one place and a
  // refusal can be put down to that place.
  auto with = [&](std::size_t index, const std::string& value) {
    auto args = good;
    args[index] = value;
    return args;
  };
  auto without = [&](std::size_t index) {
    auto args = good;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(index));
    return args;
  };
  auto swapped = good;
  // Each option moves together with its value, giving --port 0 before --list-depth 3. The pairs
  // are still right; the order alone is wrong.
  std::swap(swapped[2], swapped[4]);
  std::swap(swapped[3], swapped[5]);
  auto extra = good;
  extra.push_back("--verbose");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // The numbers sit just past their limits: 65536 is one more than the largest port, and
  // 4294967296 is one more than an unsigned 32-bit value can hold. Signs, spaces and suffixes are
  // there because common number parsers let them through.
  const Case cases[] = {
      {"nothing", {}},
      {"only app", {"app"}},
      {"other subcommand", with(0, "serve")},
      {"missing --no-browser", without(1)},
      {"missing --grants-stdin", without(12)},
      {"missing port value", without(5)},
      {"extra argument", extra},
      {"reordered options", swapped},
      {"misspelt option", with(6, "--directory")},
      {"port not a number", with(5, "abc")},
      {"negative port", with(5, "-1")},
      {"signed port", with(5, "+80")},
      {"port with space", with(5, " 80")},
      {"port with suffix", with(5, "80x")},
      {"port too large", with(5, "65536")},
      {"port far too large", with(5, "99999999999999999999999")},
      {"empty port", with(5, "")},
      {"depth not a number", with(3, "three")},
      {"depth too large", with(3, "4294967296")},
      {"depth fraction", with(3, "1.5")},
      {"empty dir", with(7, "")},
      {"empty ui", with(9, "")},
      {"empty drafts", with(11, "")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EngineChild child(k.args);
    auto status = child.wait_exit(5000ms);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    std::string err = child.read_all(1000ms);
    EXPECT_NE(err.find("usage:"), std::string::npos) << err;
    // The shell reads stderr for a JSON announcement, so a usage message must not parse as JSON.
    EXPECT_FALSE(nlohmann::json::accept(err)) << err;
  }
}

TEST_F(EngineTest, AcceptsTheLargestListDepth) {
  // 4294967295 is the largest unsigned 32-bit value. Together with the refused 4294967296 in the
  // test above it fixes the limit from both sides.
  EngineChild child(engine_args(ui_, "0", "/tmp/Docs", "4294967295"));
  EXPECT_NE(parse_announcement(child.read_line(5000ms)).port, 0);
}

TEST(ShippedInterface, EveryPageIsServed) {
  // This runs on the interface folder of the source tree and not on the fixture's small pages, so
  // a page that is renamed or removed there fails here.
  EngineChild child(engine_args(fs::path(VELDRA_SOURCE_DIR) / "ui"));
  std::string text = child.read_line(5000ms);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) << text;
  auto c = client(static_cast<std::uint16_t>(std::stoi(m[1].str())));
  for (const char* page : {"index", "mac", "win", "MacAbout", "MacSettings", "MacGestures"}) {
    SCOPED_TRACE(page);
    auto res = c.Get(std::string("/app/") + page + ".dc.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The start-up script mounts an auxiliary page under the name its address gives.
    if (std::string_view(page).starts_with("Mac")) {
      EXPECT_NE(res->body.find(std::string("data-sc-name=\"") + page + "\""), std::string::npos);
      EXPECT_NE(res->body.find(std::string("\"") + page + "\": {"), std::string::npos);
    }
  }
}

}  // namespace
