// The stand-in engine's documents: what it lists, what it reads and what it writes, judged
// by where a path ends up and by the shell's grant lines.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "support/stand_in_engine.hpp"
#include "support/temp_dir.hpp"

namespace veldra_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// This is 67108864 bytes. It has to agree with the engine, because AFailedReadSaysWhy makes a file
// a single byte longer and expects it to be refused.
constexpr std::uintmax_t MAX_DOCUMENT_BYTES = 64 * 1024 * 1024;  // the engine's limit

// The clients below send addresses as written, so a path with spaces or non-ASCII letters has to
// be encoded here first.
std::string encoded(const std::string& text) {
  return httplib::detail::encode_query_param(text);
}

// A folder the engine shows (docs) beside one it must keep out of (outside).
class EngineDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links in the temporary path are resolved at once, because the tests compare these paths as
    // text with the ones the engine reports.
    base_ = fs::canonical(tmp_.path());
    docs_ = base_ / "docs";
    out_ = base_ / "outside";
    write_file(docs_ / "a.md", "A");
    write_file(docs_ / "b.TXT", "B");
    // The next files each tempt a rule: an unknown extension, a hidden name, a hidden folder, and
    // further down a folder named like a document and a sibling folder, docs2, whose name begins
    // like docs.
    write_file(docs_ / "notes.unknown", "N");
    write_file(docs_ / ".hidden.md", "H");
    write_file(docs_ / "sub" / "c.csv", "C");
    write_file(docs_ / "sub" / "deep" / "d.pdf", "D");
    write_file(docs_ / "sub" / "deep" / "deeper" / "e.docx", "E");
    write_file(docs_ / ".git" / "f.md", "F");
    fs::create_directories(docs_ / "folder.md");
    write_file(base_ / "docs2" / "a.md", "SIBLING");
    write_file(out_ / "secret.md", "SECRET");
    write_file(out_ / "granted.md", "GRANTED");
    write_file(out_ / "allowed.md", "OLD");
    write_file(out_ / "readonly.md", "READONLY");
    // Links are judged by their target: link-in.md stays in the folder, link-out.md and dirlink
    // leave it, and to-allowed.md leaves it too but ends on a file the shell has granted.
    fs::create_symlink(docs_ / "a.md", docs_ / "link-in.md");
    fs::create_symlink(out_ / "secret.md", docs_ / "link-out.md");
    fs::create_symlink(out_, docs_ / "dirlink");
    fs::create_symlink(out_ / "granted.md", out_ / "alias.md");
    fs::create_symlink(out_ / "allowed.md", docs_ / "to-allowed.md");
  }

  // An engine on docs with the grants of this fixture, once it holds all of them.
  std::unique_ptr<StandInEngine> start(std::uint32_t depth = 3) {
    // secret.md is left without a grant on purpose. new.md does not exist yet, and the folder of
    // missing-folder/x.md does not either, so the tests can tell a new file from one that has no
    // place to go.
    auto engine = std::make_unique<StandInEngine>(docs_, depth, base_);
    EXPECT_TRUE(engine->started());
    for (const char* name : {"granted.md", "readonly.md"})
      EXPECT_TRUE(engine->grant("list", (out_ / name).string()));
    for (const char* name : {"allowed.md", "new.md", "missing-folder/x.md"})
      EXPECT_TRUE(engine->grant("allow", (out_ / name).string()));
    return engine;
  }

  httplib::Result get(const StandInEngine& e, const std::string& target) {
    httplib::Client c("127.0.0.1", e.port());
    c.set_url_encode(false);
    // The token is added with the separator that fits: /api/files becomes /api/files?auth=...,
    // while /api/doc?path=x gets &auth=.... The target is not encoded here, so callers can send
    // sequences such as %2e or %00 untouched.
    return c.Get(target + (target.find('?') == std::string::npos ? "?" : "&") +
                 "auth=" + e.token());
  }
  httplib::Result put(const StandInEngine& e, const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", e.port());
    c.set_url_encode(false);
    // Unlike get, this encodes the path itself, so callers pass it plain.
    return c.Put("/api/doc?path=" + encoded(path) + "&auth=" + e.token(), body, "text/plain");
  }

  // A set makes the comparison independent of the order in which the system lists the folder.
  std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  TempDir tmp_;
  fs::path base_, docs_, out_;
};

TEST_F(EngineDocuments, ListsTheDocumentsToTheListDepth) {
  const std::vector<std::string> top = {"a.md", "b.TXT", "link-in.md"};
  struct Case {
    std::uint32_t depth;
    std::vector<std::string> extra;
  };
  // Depth 0 means the folder itself, and each step adds one level of subfolders. Hidden entries,
  // notes.unknown, the folder folder.md and the links that lead outside must be absent at any of
  // these depths.
  const Case cases[] = {
      {0, {}},
      {1, {"sub/c.csv"}},
      {2, {"sub/c.csv", "sub/deep/d.pdf"}},
      {3, {"sub/c.csv", "sub/deep/d.pdf", "sub/deep/deeper/e.docx"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("depth " + std::to_string(k.depth));
    StandInEngine engine(docs_, k.depth, base_);
    ASSERT_TRUE(engine.started());
    json expected = json::array();
    std::vector<std::string> all = top;
    all.insert(all.end(), k.extra.begin(), k.extra.end());
    // The answer is compared as an array, so order counts. The paths share the same beginning, so
    // sorting the relative ones gives the order of the full ones.
    std::sort(all.begin(), all.end());
    for (const auto& rel : all)
      expected.push_back(
          {{"path", (docs_ / rel).string()}, {"name", fs::path(rel).filename().string()}});
    auto res = get(engine, "/api/files");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(res->body), expected);
  }
}

TEST_F(EngineDocuments, ReadsDocumentsOfTheFolderAndGrantedPathsOnly) {
  auto engine = start();
  struct Case {
    std::string path;  // as sent, already encoded where it matters
    int status;
    std::string body;
  };
  const std::string d = docs_.string(), o = out_.string();
  // 404 means that the path is permitted but holds no document, as with the folder folder.md; 403
  // means that the path is not permitted at all. Outside the folder just granted files can be
  // read, so a refusal there does not tell whether the file exists.
  const Case cases[] = {
      {d + "/a.md", 200, "A"},
      {d + "/b.TXT", 200, "B"},
      {d + "/sub/deep/deeper/e.docx", 200, "E"},  // below the list depth, still in the folder
      {d + "/.hidden.md", 200, "H"},
      {d + "/link-in.md", 200, "A"},
      {d + "//sub/./c.csv", 200, "C"},
      {o + "/granted.md", 200, "GRANTED"},
      {o + "/alias.md", 200, "GRANTED"},  // a link onto a granted file
      {o + "/allowed.md", 200, "OLD"},    // writable is readable
      {d + "/missing.md", 404, ""},
      {d + "/folder.md", 404, ""},
      {d + "/notes.unknown", 403, ""},
      {d + "/link-out.md", 403, ""},
      {d + "/dirlink/secret.md", 403, ""},
      {o + "/secret.md", 403, ""},
      {base_.string() + "/docs2/a.md", 403, ""},  // a sibling whose name begins the same
      {d + "/../outside/secret.md", 403, ""},
      {d + "/sub/../a.md", 403, ""},  // ".." is refused even where it stays inside
      {d + "/%2e%2e/outside/secret.md", 403, ""},
      {"docs/a.md", 403, ""},
      {d.substr(1) + "/a.md", 403, ""},
      {d + "/a.md%00.txt", 403, ""},
      {d + "/a.md/", 403, ""},
      {d + "/", 403, ""},
      {"", 403, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto res = get(*engine, "/api/doc?path=" + k.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    // The body is compared for successful reads alone; refusals are checked for their reason in
    // AFailedReadSaysWhy.
    if (k.status == 200) {
      EXPECT_EQ(res->body, k.body);
    }
    EXPECT_EQ(res->body.find("SECRET"), std::string::npos);
  }
  // A request without any path is refused just like one with an empty path.
  auto no_path = get(*engine, "/api/doc");
  ASSERT_TRUE(no_path);
  EXPECT_EQ(no_path->status, 403);
}

TEST_F(EngineDocuments, WritesDocumentsInPlaceAndNewFilesOnlyWhereTheShellAllowed) {
  auto engine = start();
  // The modes are set before the writes so that the end of the test can show that 0640 survived
  // being written twice.
  fs::permissions(out_ / "allowed.md", fs::perms(0640));
  fs::permissions(out_ / "readonly.md", fs::perms(0444));
  struct Case {
    fs::path path;
    int status;
    fs::path written;  // the file that then holds the body
    const char* reason = nullptr;
  };
  // An existing file needs to be in the folder or granted by either word, but a new one needs an
  // allow line: brand-new.md is refused although it would lie inside docs. An allow line does not
  // create folders either, so x.md is refused as well.
  const Case cases[] = {
      {out_ / "allowed.md", 204, out_ / "allowed.md"},
      {out_ / "new.md", 204, out_ / "new.md"},
      {docs_ / "to-allowed.md", 204, out_ / "allowed.md"},  // through a link onto the grant
      {out_ / "granted.md", 204, out_ / "granted.md"},      // opened through the shell
      {docs_ / "a.md", 204, docs_ / "a.md"},                // a document of the folder
      {out_ / "readonly.md", 500, {}, "read-only"},         // marked read-only, also for root
      {out_ / "secret.md", 403, {}, "forbidden"},
      {docs_ / "link-out.md", 403, {}, "forbidden"},
      {docs_ / "brand-new.md", 403, {}, "forbidden"},
      {out_ / "missing-folder" / "x.md", 403, {}, "forbidden"},
      {out_ / "sub" / ".." / "allowed.md", 403, {}, "forbidden"},
      {fs::path("outside/allowed.md"), 403, {}, "forbidden"},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path.string());
    // The counter gives each write its own text. allowed.md is written by the first case and again
    // through the link by the third, and "body 1" left in place would not pass for "body 3".
    const std::string body = "body " + std::to_string(++n) + " 文档";
    auto res = put(*engine, k.path.string(), body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    if (!k.written.empty()) {
      EXPECT_EQ(read_file(k.written), body);
    }
    if (k.reason) {
      // With exceptions switched off, a body that is not JSON becomes a discarded value, which
      // fails the comparison instead of aborting the test.
      EXPECT_EQ(json::parse(res->body, nullptr, false), (json{{"error", k.reason}}));
    }
  }
  EXPECT_EQ(read_file(out_ / "readonly.md"), "READONLY");
  EXPECT_EQ(read_file(out_ / "secret.md"), "SECRET");
  EXPECT_FALSE(fs::exists(docs_ / "brand-new.md"));
  // Writing through the link must change its target and leave the link itself; a file put in the
  // link's place would fail here.
  EXPECT_TRUE(fs::is_symlink(docs_ / "to-allowed.md"));
  // No temporary file is left behind, and the old document keeps its permissions.
  EXPECT_EQ(names_in(out_), (std::set<std::string>{"alias.md", "allowed.md", "granted.md", "new.md",
                                                   "readonly.md", "secret.md"}));
  EXPECT_EQ(fs::status(out_ / "allowed.md").permissions(), fs::perms(0640));
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the new file should have 0666 less 022, that is 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(out_ / "new.md").permissions(), fs::perms(0666 & ~mask));
}

TEST_F(EngineDocuments, AFailedReadSaysWhy) {
  // A name that is not UTF-8 reaches the page with U+FFFD in place of its bad byte.
  write_file(out_ / "bad\xff.md", "BAD");
  fs::resize_file(docs_ / "a.md", MAX_DOCUMENT_BYTES + 1);  // sparse, so cheap
  auto engine = start();
  ASSERT_TRUE(engine->grant("list", (out_ / "bad\xff.md").string()));
  struct Case {
    std::string path;
    int status;
    const char* reason;
  };
  // The replaced byte cannot be turned back into the real name, so such a path finds no file. The
  // reason not-utf8 sets this apart from a plain not-found, and it comes first even where the
  // folder is missing too.
  const Case cases[] = {
      {(docs_ / "missing.md").string(), 404, "not-found"},
      {(out_ / "secret.md").string(), 403, "forbidden"},
      {(docs_ / "a.md").string(), 413, "too-large"},
      {(out_ / "bad\uFFFD.md").string(), 404, "not-utf8"},
      {(docs_ / "nowhere" / "x\uFFFD.md").string(), 404, "not-utf8"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto res = get(*engine, "/api/doc?path=" + encoded(k.path));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    EXPECT_EQ(json::parse(res->body, nullptr, false), (json{{"error", k.reason}}));
  }
  // A refusal for lack of a token must carry the same JSON shape, so the page can treat it like
  // the other failures.
  httplib::Client bare("127.0.0.1", engine->port());
  auto refused = bare.Get("/api/doc?path=" + encoded((docs_ / "b.TXT").string()));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(json::parse(refused->body, nullptr, false), (json{{"error", "forbidden"}}));
}

TEST_F(EngineDocuments, AGrantWrittenJustBeforeARequestCounts) {
  StandInEngine engine(docs_, 0, base_);
  ASSERT_TRUE(engine.started());
  // The shell replies to the page as soon as the line is written; the page's request can
  // reach the engine before its reader thread has looked at its input.
  for (int i = 0; i < 20; ++i) {
    const std::string file = (out_ / ("saved-" + std::to_string(i) + ".md")).string();
    ASSERT_TRUE(engine.grant("allow", file));
    auto res = put(engine, file, "x");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204) << file;
  }
}

TEST_F(EngineDocuments, EveryDocumentRouteNeedsTheToken) {
  auto engine = start();
  httplib::Client c("127.0.0.1", engine->port());
  const std::string doc = "/api/doc?path=" + encoded((docs_ / "a.md").string());
  const std::string allowed = "/api/doc?path=" + encoded((out_ / "allowed.md").string());
  for (const std::string& auth : {std::string(), "&auth=" + std::string(32, '0')}) {
    SCOPED_TRACE(auth);
    // auth starts with an ampersand to follow the path parameter. /api/files has no other
    // parameter, so that character is cut off and a question mark takes its place.
    auto files = c.Get("/api/files" + (auth.empty() ? "" : "?" + auth.substr(1)));
    auto read = c.Get(doc + auth);
    auto write = c.Put(allowed + auth, "stolen", "text/plain");
    // The loop goes over pointers because an httplib::Result cannot be copied into a list.
    for (auto* res : {&files, &read, &write}) {
      ASSERT_TRUE(*res);
      EXPECT_EQ((*res)->status, 403);
      // The letter is the whole content of a.md, so even one leaked byte of it would be found.
      EXPECT_EQ((*res)->body.find('A'), std::string::npos);
    }
  }
  // The status alone would not show a write that happened before the refusal, so the file itself
  // is read.
  EXPECT_EQ(read_file(out_ / "allowed.md"), "OLD");
}

}  // namespace
}  // namespace veldra_test
