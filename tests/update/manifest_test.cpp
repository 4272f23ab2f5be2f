/*
 * Checks the rules a Manifest must meet, along with the helpers for artifact URLs, manifest
 * locations, key ids, file names and error texts. The main table starts from valid_manifest(),
 * applies one edit per row and compares the label of the reported rule, so it also pins which rule
 * answers when more than one is broken. Expected URLs derive from the configured base URL, so they
 * follow the build's setting.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/encoding.h"
#include "update/test_manifest.h"

namespace halvo::update {
namespace {

using testing::artifact_url;
using testing::valid_manifest;

// Ends in a slash on purpose: the URL tests append paths directly and also use the bare prefix as
// a refused case.
const std::string kPrefix = std::string(build::kBaseUrl) + "/updates/desktop/";

// Counts units, not bytes: 2,000 times "ş" makes 4,000 bytes but 2,000 characters, which is the
// distinction the notes rows depend on.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Extra artifacts for manifests without a platform binding.
void add_artifacts(Manifest& m, int count) {
  // Keys run from p0 upwards and none equals the key already in the valid manifest, so count is
  // exactly the number added.
  for (int i = 0; i < count; ++i) {
    const std::string key = "p" + std::to_string(i);
    m.artifacts[key] = {artifact_url(key, "1.2.3", "a.zip"), 1, std::string(64, '0')};
  }
}

// One row of the table: an edit to a fresh valid manifest and the label validate() must then
// report. An edit should break a single rule, unless the row is about which of two broken rules is
// reported first.
struct Case {
  const char* name;
  std::function<void(Manifest&)> change;
  const char* label;  // nullptr: valid
};

// Each rule at its boundary: the last accepted value and the first refused one.
const Case kCases[] = {
    {"baseline", [](Manifest&) {}, nullptr},
    {"schema 2", [](Manifest& m) { m.schema = 2; }, "schema"},
    {"schema 0", [](Manifest& m) { m.schema = 0; }, "schema"},
    {"product", [](Manifest& m) { m.product = "halvo-mobile"; }, "product"},
    {"channel", [](Manifest& m) { m.channel = "beta"; }, "product"},
    {"version", [](Manifest& m) { m.version = "1.2"; }, "version"},
    {"minimum unparsable", [](Manifest& m) { m.minimum_version = "1.0.0-rc"; }, "minimum_version"},
    {"minimum equal", [](Manifest& m) { m.minimum_version = "1.2.3"; }, nullptr},
    {"minimum greater",
     [](Manifest& m) {
       // The URL moves along with the version so that the minimum is the one thing wrong. 1.3.0 is
       // greater than 1.2.9 because the minor number decides before the patch number.
       m.version = "1.2.9";
       m.minimum_version = "1.3.0";
       m.artifacts.begin()->second.url = artifact_url("macos-universal", "1.2.9", "H.zip");
     },
     "minimum_version"},
    {"version and minimum both bad", [](Manifest& m) { m.version = m.minimum_version = "x"; }, "version"},
    {"sequence 0", [](Manifest& m) { m.sequence = 0; }, "sequence"},
    {"sequence 1", [](Manifest& m) { m.sequence = 1; }, nullptr},
    {"expires equal", [](Manifest& m) { m.expires_at = m.issued_at; }, "expires_at"},
    {"expires before", [](Manifest& m) { m.expires_at = m.issued_at - 1; }, "expires_at"},
    {"span 34560000", [](Manifest& m) { m.expires_at = m.issued_at + 34'560'000; }, nullptr},
    {"span 34560001", [](Manifest& m) { m.expires_at = m.issued_at + 34'560'001; }, "expires_at"},
    {"tr notes 2000 chars", [](Manifest& m) { m.notes.tr = repeat("ş", 2'000); }, nullptr},
    {"tr notes 2001 chars", [](Manifest& m) { m.notes.tr = repeat("ş", 2'001); }, "notes"},
    {"en notes 2001 chars", [](Manifest& m) { m.notes.en = repeat("a", 2'001); }, "notes"},
    {"4-byte chars count once", [](Manifest& m) { m.notes.en = repeat("\xF0\x9F\x98\x80", 2'000); }, nullptr},
    {"no artifacts",
     [](Manifest& m) {
       // The platform goes too, so the refusal can't stem from the rules that tie an artifact to a
       // platform.
       m.platform.reset();
       m.artifacts.clear();
     },
     "artifacts"},
    {"8 artifacts",
     [](Manifest& m) {
       // One artifact is already there, so seven more make eight, the last accepted count.
       m.platform.reset();
       add_artifacts(m, 7);
     },
     nullptr},
    {"9 artifacts",
     [](Manifest& m) {
       // One plus eight makes nine, the first refused count.
       m.platform.reset();
       add_artifacts(m, 8);
     },
     "artifacts"},
    {"unknown platform", [](Manifest& m) { m.platform = "linux-arm64"; }, "platform"},
    {"second artifact with platform",
     [](Manifest& m) {
       // The added entry is well formed and two artifacts pass without a platform; it is the named
       // platform that makes a second one an error.
       m.artifacts["windows-x86_64"] = {artifact_url("windows-x86_64", "1.2.3", "H.msi"), 1, std::string(64, 'b')};
     },
     "platform artifacts"},
    {"artifact of another platform", [](Manifest& m) { m.platform = "windows-x86_64"; }, "platform artifacts"},
    {"platform artifact of another version",
     [](Manifest& m) { m.artifacts.begin()->second.url = artifact_url("macos-universal", "1.2.2", "H.zip"); },
     "platform artifact url"},
    {"platform artifact outside the version directory",
     [](Manifest& m) { m.artifacts.begin()->second.url = kPrefix + "macos-universal/1.2.3.zip"; },
     "platform artifact url"},
    {"artifact key upper case",
     [](Manifest& m) {
       // The URL keeps the lower-case spelling, which leaves the key's capital letter as the sole
       // fault. The label is the one an unknown platform gets.
       m.platform.reset();
       m.artifacts["Mac"] = {artifact_url("mac", "1.2.3", "a.zip"), 1, std::string(64, '0')};
     },
     "platform"},
    {"artifact key 33 chars",
     [](Manifest& m) {
       // The same key rule at its length limit: 33 characters are one too many.
       m.platform.reset();
       m.artifacts[std::string(33, 'k')] = {artifact_url("k", "1.2.3", "a.zip"), 1, std::string(64, '0')};
     },
     "platform"},
    {"artifact key 32 chars with _ and -",
     [](Manifest& m) {
       m.platform.reset();
       // Four characters plus 28 digits make 32, the longest accepted key. The URL's directory is
       // "k", so without a platform the key and the directory need not agree.
       m.artifacts["a_b-" + std::string(28, '9')] = {artifact_url("k", "1.2.3", "a.zip"), 1, std::string(64, '0')};
     },
     nullptr},
    {"url outside prefix",
     [](Manifest& m) {
       // With the platform dropped, the label has to come from the general URL rule and not from
       // the platform's own.
       m.platform.reset();
       m.artifacts.begin()->second.url = "https://elsewhere.example/updates/desktop/a.zip";
     },
     "url"},
    {"url with query",
     [](Manifest& m) { m.artifacts.begin()->second.url = artifact_url("macos-universal", "1.2.3", "H.zip?x=1"); },
     "url"},
    {"size 0", [](Manifest& m) { m.artifacts.begin()->second.size = 0; }, "size"},
    {"size 256 MiB", [](Manifest& m) { m.artifacts.begin()->second.size = 268'435'456; }, nullptr},
    {"size 256 MiB + 1", [](Manifest& m) { m.artifacts.begin()->second.size = 268'435'457; }, "size"},
    {"sha256 upper case", [](Manifest& m) { m.artifacts.begin()->second.sha256 = std::string(64, 'A'); }, "sha256"},
    {"sha256 63 digits", [](Manifest& m) { m.artifacts.begin()->second.sha256 = std::string(63, 'a'); }, "sha256"},
    {"sha256 not hex", [](Manifest& m) { m.artifacts.begin()->second.sha256 = std::string(64, 'g'); }, "sha256"},
};

TEST(Validate, AppliesEachRuleAtItsBoundary) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so edits don't pile up from one case to the next.
    Manifest m = valid_manifest();
    c.change(m);
    const auto result = validate(m);
    if (c.label == nullptr) {
      // The streamed part is evaluated only if the expectation fails, so error() isn't read on a
      // successful result.
      EXPECT_TRUE(result.has_value()) << result.error().text();
    } else {
      // Fatal, because the next lines read the error; a row that is wrongly accepted therefore
      // ends the whole test.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
      // Compares the full text, so the fixed prefix is pinned along with the label.
      EXPECT_EQ(result.error().text(), std::string("manifest is invalid: ") + c.label);
    }
  }
}

TEST(Validate, VisitsArtifactsInKeyOrder) {
  Manifest m = valid_manifest();
  // Needed for more than one artifact; with the platform kept, the binding rule would be broken as
  // well.
  m.platform.reset();
  // Both new entries are invalid and "b" goes in first. Getting the fault of "a" shows that key
  // order decides and not the order of insertion.
  m.artifacts["b"] = {artifact_url("b", "1.2.3", "a.zip"), 0, std::string(64, '0')};  // size fails
  m.artifacts["a"] = {artifact_url("a", "1.2.3", "a.zip"), 1, std::string(64, 'X')};  // sha256 fails
  EXPECT_EQ(validate(m).error().label(), "sha256");
}

TEST(ValidArtifactUrl, AcceptsOnlyPlainPathsUnderThePrefix) {
  struct UrlCase {
    std::string url;
    bool valid;
  };
  const std::string ok_tail = "macos-universal/1.2.3/Halvo_1.2.3.zip";
  // Dots are refused as whole path segments, not inside names, so "a..b/.hidden" passes. The
  // length limit of 512 covers the entire URL, hence the subtraction of the prefix size. The http
  // row swaps the five characters of "https" for four, so it relies on a base URL with that
  // scheme. The last two rows extend the directory and the host name, which a looser prefix
  // comparison would let through.
  const UrlCase cases[] = {
      {kPrefix + ok_tail, true},
      {kPrefix + "a", true},
      {kPrefix, false},
      {kPrefix + "macos-universal//Halvo.zip", false},
      {kPrefix + "/macos-universal/Halvo.zip", false},
      {kPrefix + "macos-universal/./Halvo.zip", false},
      {kPrefix + "macos-universal/../Halvo.zip", false},
      {kPrefix + "..", false},
      {kPrefix + "macos-universal/", false},
      {kPrefix + "Halvo.zip?v=1", false},
      {kPrefix + "Halvo%20.zip", false},
      {kPrefix + "Halvo .zip", false},
      {kPrefix + "a..b/.hidden", true},
      {kPrefix + std::string(512 - kPrefix.size(), 'a'), true},
      {kPrefix + std::string(513 - kPrefix.size(), 'a'), false},
      {"http" + kPrefix.substr(5) + ok_tail, false},
      {std::string(build::kBaseUrl) + "/updates/desktopx/" + ok_tail, false},
      {std::string(build::kBaseUrl) + ".evil.example/updates/desktop/" + ok_tail, false},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(valid_artifact_url(c.url), c.valid);
  }
}

TEST(ValidArtifactUrl, FollowsTheGivenBaseUrl) {
  // The second argument replaces the build's base URL instead of adding to it: the usual prefix is
  // refused once another base is given.
  EXPECT_TRUE(valid_artifact_url("https://127.0.0.1:8443/updates/desktop/a/b.zip", "https://127.0.0.1:8443"));
  EXPECT_FALSE(valid_artifact_url(kPrefix + "a/b.zip", "https://127.0.0.1:8443"));
}

TEST(ManifestUrl, KnowsEachPlatformsLocation) {
  EXPECT_EQ(*manifest_url("macos-universal"), kPrefix + "macos-universal/stable.json");
  EXPECT_EQ(*manifest_url("windows-x86_64"), kPrefix + "windows-x86_64/stable.json");
  EXPECT_EQ(*manifest_url("linux-x86_64"), kPrefix + "linux-x86_64/stable.json");
  // The platform these tests are built for must itself be among the known ones.
  EXPECT_TRUE(manifest_url(build::kPlatform).has_value());
  // Names must match exactly, including case. A shortened name or one with path parts is refused,
  // so such text never ends up in a URL.
  for (const char* unknown : {"", "macos", "MACOS-UNIVERSAL", "macos-universal/../x"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(manifest_url(unknown).error().text(), "manifest is invalid: platform");
  }
}

TEST(KeyId, IsTheFirstEightDigestBytesInLowerCaseHex) {
  // The public key of the first RFC 8032 Ed25519 test vector; the id was computed independently.
  const auto raw = core::hex_decode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The span below has a fixed extent of 32 and doesn't check the pointer's length, so the size
  // has to be established first.
  ASSERT_TRUE(raw && raw->size() == 32);
  // Eight bytes written in hex give the sixteen digits expected here.
  EXPECT_EQ(key_id(std::span<const std::uint8_t, 32>(raw->data(), 32)), "21fe31dfa154a261");
}

TEST(FileName, IsTheTextAfterTheLastSlash) {
  // Text without a slash comes back whole, and text that ends in one gives an empty name, so a
  // caller can't count on a non-empty result.
  EXPECT_EQ(file_name(kPrefix + "macos-universal/1.2.3/Halvo.zip"), "Halvo.zip");
  EXPECT_EQ(file_name("Halvo.zip"), "Halvo.zip");
  EXPECT_EQ(file_name("a/"), "");
  EXPECT_EQ(file_name(""), "");
}

TEST(UpdateError, DisplayTextsAreFixed) {
  struct TextCase {
    Error error;
    const char* text;
  };
  // The kinds have one fixed text apiece, except an invalid manifest, which adds the label of the
  // broken rule.
  const TextCase cases[] = {
      {Error(ErrorKind::TooLarge), "manifest is too large"},
      {Error(ErrorKind::Malformed), "manifest is malformed"},
      {Error(ErrorKind::UntrustedKey), "manifest is signed with an untrusted key"},
      {Error(ErrorKind::BadSignature), "manifest signature is invalid"},
      {Error::invalid("platform artifact url"), "manifest is invalid: platform artifact url"},
      {Error(ErrorKind::Expired), "manifest has expired"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    // Converting to the core error type must keep the wording unchanged.
    EXPECT_EQ(c.error.to_core().text(), c.text);
  }
}

}  // namespace
}  // namespace halvo::update
