/*
 * Signs data with freshly made keys and checks that the verifier accepts exactly what was signed.
 * A signature text goes through parse_signature() and then verify() or verify_file() with a parsed
 * public key, and verify_minisign() does all of this in one call on texts. The tests run both
 * signature forms, pre-hashed and legacy, then change keys, signatures, comments and data piece by
 * piece and expect a refusal. The last test needs no key: it only reads the version out of a
 * trusted comment.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "update/base64_text.hpp"

namespace veldra_desktop::minisign {
namespace {

using veldra_test::TempDir;

// The span borrows the string's bytes, so the string has to outlive each use of it.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The signature file's text with one of its decoded parts changed.
struct SigParts {
  std::string untrusted, blob, trusted, global;
  static SigParts of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type at = 0;
    while (at < text.size()) {
      auto nl = text.find('\n', at);
      // Without a final newline nl is npos, and the huge count nl - at is clamped by substr to the
      // rest of the text.
      lines.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    // 17 is the length of "trusted comment: ". The at() calls throw if the text has fewer than
    // four lines.
    return {lines.at(0), *decode_base64(lines.at(1)), lines.at(2).substr(17),
            *decode_base64(lines.at(3))};
  }
  // Encodes the parts again in the order of() read them, so a changed byte arrives as valid base64
  // and the refusal has to come from its meaning, not from a decoding error.
  std::string text() const {
    return untrusted + "\n" + veldra_test::base64(blob) + "\ntrusted comment: " + trusted + "\n" +
           veldra_test::base64(global) + "\n";
  }
};

class MinisignTest : public ::testing::Test {
 protected:
  // The key and the data file are made anew for each test. The data is also kept in data_, so that
  // the in-memory and the file check see the same bytes.
  void SetUp() override {
    key_ = veldra_test::make_minisign_key(dir_.path(), "test");
    data_ = "package bytes\n" + std::string(70000, 'p');
    veldra_test::write_file(dir_ / "data", data_);
  }
  TempDir dir_;
  veldra_test::MinisignKey key_;
  std::string data_;
};

TEST_F(MinisignTest, AcceptsBothFormsFromMemoryAndFile) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    const auto text = veldra_test::minisign_sign(key_, dir_ / "data", "t\tversion:1", legacy);
    const auto sig = parse_signature(text);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    const auto key = parse_public_key(key_.public_text);
    ASSERT_TRUE(key) << key.error();
    const auto in_memory = verify(*key, *sig, bytes_of(data_));
    ASSERT_TRUE(in_memory) << in_memory.error();
    // On success the result is the trusted comment, so a caller gets that text only together with
    // a good signature.
    EXPECT_EQ(*in_memory, "t\tversion:1");
    const auto from_file = verify_file(*key, *sig, dir_ / "data");
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(*from_file, "t\tversion:1");
    // The key line alone serves as well, and CRLF line ends are read as LF.
    const auto key_line = key_.public_text.substr(key_.public_text.find('\n') + 1);
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_minisign(key_line, crlf, bytes_of(data_)));
  }
}

TEST_F(MinisignTest, FilesOfSeveralPiecesAreReadWhole) {
  const auto key = *parse_public_key(key_.public_text);
  std::string big(9 * 1024 * 1024 + 5, '\0');
  // The cast keeps the low eight bits. The second term moves the pattern by one every 4096 bytes:
  // byte 0 is 0, while byte 4096 is 28673, whose low byte is 1.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  veldra_test::write_file(dir_ / "big", big);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    const auto sig = *parse_signature(veldra_test::minisign_sign(key_, dir_ / "big", "c", legacy));
    EXPECT_TRUE(verify_file(key, sig, dir_ / "big"));
    // One changed byte lies well inside the file and one at its very end, in the five bytes past 9
    // MiB, so a reader that drops the short tail is noticed.
    for (size_t at : {size_t{5 * 1024 * 1024}, big.size() - 1}) {
      auto changed = big;
      changed[at] ^= 0x01;
      veldra_test::write_file(dir_ / "changed", changed);
      EXPECT_FALSE(verify_file(key, sig, dir_ / "changed")) << "byte " << at;
    }
    // The first 8 MiB are unchanged, so the refusal can only come from the missing 1 MiB and 5
    // bytes.
    veldra_test::write_file(dir_ / "changed", big.substr(0, 8 * 1024 * 1024));
    EXPECT_FALSE(verify_file(key, sig, dir_ / "changed")) << "cut at two pieces";
    const auto missing = verify_file(key, sig, dir_ / "missing");
    ASSERT_FALSE(missing);
    // A file that cannot be read is reported as a disk error, which keeps it apart from a wrong
    // signature.
    EXPECT_EQ(missing.error_kind(), ErrorKind::Disk);
  }
}

TEST_F(MinisignTest, EveryChangedByteIsRefused) {
  const auto key = *parse_public_key(key_.public_text);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    const auto good = SigParts::of(veldra_test::minisign_sign(key_, dir_ / "data", "c", legacy));
    // The unchanged parts have to pass first; otherwise the refusals below could stem from a fault
    // in SigParts.
    ASSERT_TRUE(verify_minisign(key_.public_text, good.text(), bytes_of(data_)));
    size_t tried = 0;
    // Either step may refuse. A text that no longer parses is enough, but if it parses, verify()
    // must fail with the Signature kind and not with some other error.
    auto refused = [&](const SigParts& parts, const std::string& data) {
      ++tried;
      auto sig = parse_signature(parts.text());
      if (!sig) return true;
      auto r = verify(key, *sig, bytes_of(data));
      if (r) return false;
      EXPECT_EQ(r.error_kind(), ErrorKind::Signature);
      return true;
    };
    for (size_t i = 0; i < good.blob.size(); ++i) {
      auto p = good;
      // 0x20 switches the case of an ASCII letter. The blob's second byte tells the two forms
      // apart, D (0x44) from d (0x64), so this also tries a signature that claims to be of the
      // other form.
      p.blob[i] ^= 0x20;
      EXPECT_TRUE(refused(p, data_)) << "signature byte " << i;
    }
    for (size_t i = 0; i < good.global.size(); ++i) {
      auto p = good;
      p.global[i] ^= 0x01;
      EXPECT_TRUE(refused(p, data_)) << "global signature byte " << i;
    }
    // The signed comment is "c". The variants differ only in case, in trailing white space or by
    // being empty, so a comparison that trims or folds case would show here.
    for (const auto& comment :
         {std::string("C"), std::string("c "), std::string(), std::string("c\t")}) {
      auto p = good;
      p.trusted = comment;
      EXPECT_TRUE(refused(p, data_)) << "trusted comment " << comment;
    }
    for (size_t i : {size_t{0}, data_.size() / 2, data_.size() - 1}) {
      auto changed = data_;
      changed[i] ^= 0x01;
      EXPECT_TRUE(refused(good, changed)) << "data byte " << i;
    }
    EXPECT_TRUE(refused(good, data_ + "x"));
    // Guards against loops that ran too few times: with a 74-byte blob and a 64-byte global
    // signature the count is 74 + 64 + 4 + 3 + 1 = 146.
    EXPECT_EQ(tried, good.blob.size() + good.global.size() + 4 + 3 + 1);
  }
}

TEST_F(MinisignTest, AnotherKeyIsRefusedByItsId) {
  // The second key signs the same data correctly, so the key is the only thing that does not fit,
  // and the error text has to mention it.
  const auto other = veldra_test::make_minisign_key(dir_.path(), "other");
  const auto text = veldra_test::minisign_sign(other, dir_ / "data", "c");
  const auto r = verify_minisign(key_.public_text, text, bytes_of(data_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_kind(), ErrorKind::Signature);
  EXPECT_NE(r.error().find("key"), std::string::npos) << r.error();
}

TEST_F(MinisignTest, MalformedTextsAreRefused) {
  const auto text = veldra_test::minisign_sign(key_, dir_ / "data", "c");
  const auto key_line = key_.public_text.substr(key_.public_text.find('\n') + 1);
  struct Case {
    const char* what;
    std::string key, sig;
  };
  // Each row spoils one of the two texts and keeps the other valid. For the three-line signature,
  // rfind starts at size() - 2 to step over the final newline, so the whole last line is cut off.
  const Case cases[] = {
      {"empty key", "", text},
      {"key without its key line", "untrusted comment: x\n", text},
      {"key line cut short", key_line.substr(0, 40), text},
      {"key with a third line", key_.public_text + "more\n", text},
      {"signature with three lines", key_.public_text,
       text.substr(0, text.rfind('\n', text.size() - 2))},
      {"signature with a fifth line", key_.public_text, text + "more\n"},
      {"no untrusted comment", key_.public_text, "x" + text.substr(text.find('\n'))},
      {"no trusted comment prefix", key_.public_text,
       [&] {
         auto t = text;
         t.replace(t.find("trusted comment: "), 8, "TRUSTED ");
         return t;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_minisign(c.key, c.sig, bytes_of(data_))) << c.what;
  }
}

TEST(SignedVersion, FirstVersionFieldCounts) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  };
  // Fields are separated by tabs and the name must open its field: after a space, "version:" is
  // part of another field and is not found. An empty version is still a result, distinct from
  // nullopt.
  const Case cases[] = {
      {"timestamp:1\tversion:0.1.8-ui.12", "0.1.8-ui.12"},
      {"version:0.1.8-ui.11\tversion:0.1.8-ui.12", "0.1.8-ui.11"},
      {"version:", ""},
      {"timestamp:1 version:0.1.8", std::nullopt},
      {"file:x\t version:0.1.8", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
}

}  // namespace
}  // namespace veldra_desktop::minisign
