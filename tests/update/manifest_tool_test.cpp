// Drives the halvo-manifest program and the openssl command line as separate processes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/encoding.h"
#include "core/process.h"
#include "support/files.h"
#include "update/document.h"
#include "update/manifest.h"
#include "update/test_manifest.h"
#include "update/verify.h"

namespace halvo::update {
namespace {

namespace fs = std::filesystem;

// Gives every test a temporary directory of its own with a valid manifest.json in it. The helpers
// take bare file names and resolve them there, and keys, envelopes and signatures pass between the
// child processes as files in that directory.
class ManifestToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; afterwards
    // the string holds the name of the directory it created.
    std::string pattern = (fs::temp_directory_path() / "halvo-manifest-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const Manifest m = testing::valid_manifest();
    // Kept for the test that probes the times around expiry.
    expires_ = m.expires_at;
    write("manifest.json", testing::to_json(m));
  }
  // Removes the generated private keys together with everything else.
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void write(const std::string& name, std::string_view data) const {
    // Binary mode keeps signatures and messages byte for byte. The temporary stream closes at the
    // end of the statement, so a program started next finds the complete file.
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string read(const std::string& name) const { return halvo::testing::read_text(path(name)); }

  // Captures one stream per run: standard output by default, while tests that read a refusal ask
  // for standard error. The arguments are taken by value because the program is inserted in front
  // of them.
  static core::RunResult tool(std::vector<std::string> args, core::Capture capture = core::Capture::Stdout) {
    args.insert(args.begin(), HALVO_MANIFEST_TOOL);
    return core::run_program(args, {capture, std::chrono::seconds(30)});
  }
  // Runs openssl by its bare name, so these tests need that command installed with Ed25519
  // support.
  static core::RunResult openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return core::run_program(args, {core::Capture::Stdout, std::chrono::seconds(30)});
  }

  // keygen, then sign manifest.json into envelope.json; returns the public key text.
  std::string keygen_and_sign() {
    // EXPECT is used because the fatal ASSERT macros return without a value and can't stand in a
    // function that returns a string.
    EXPECT_TRUE(tool({"keygen", path("release")}).succeeded());
    // With "auto" the caller need not work out the key id.
    const auto signed_run = tool({"sign", "--key", path("release"), "--key-id", "auto", path("manifest.json")});
    EXPECT_TRUE(signed_run.succeeded());
    write("envelope.json", signed_run.output);
    std::string pub = read("release.pub");
    // The key file ends in a newline, which must not become part of the --trusted argument. The
    // check for empty text comes first because back() needs at least one character.
    if (!pub.empty() && pub.back() == '\n') pub.pop_back();
    return pub;
  }

  // Runs a command that is expected to be refused with status 1 and returns its message, final
  // newline included.
  std::string verify_error(const std::vector<std::string>& args) {
    const auto r = tool(args, core::Capture::Stderr);
    EXPECT_EQ(r.exit_status, 1);
    return r.output;
  }

  fs::path dir_;
  std::uint64_t expires_ = 0;
};

TEST_F(ManifestToolTest, KeygenWritesAPrivateKeyOnlyItsOwnerCanRead) {
  const auto r = tool({"keygen", path("k")});
  ASSERT_TRUE(r.succeeded());
  struct stat st {};
  ASSERT_EQ(::stat(path("k").c_str(), &st), 0);
  // The mask strips the file type bits from st_mode. 0600 leaves read and write to the owner and
  // nothing to group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // 32 bytes take eleven base64 groups of four characters, so 44 characters hold the key and the
  // newline after them is left out.
  const auto pub = core::base64_decode(read("k.pub").substr(0, 44));
  ASSERT_TRUE(pub && pub->size() == 32);
  // The id is computed again from the public key file, so the printed id and the written key must
  // belong together.
  EXPECT_EQ(r.output, "key_id " + key_id(std::span<const std::uint8_t, 32>(pub->data(), 32)) + "\n");
  EXPECT_EQ(tool({"keygen", path("k")}).exit_status, 1) << "an existing key must never be overwritten";
}

TEST_F(ManifestToolTest, SignedEnvelopeVerifies) {
  const std::string pub = keygen_and_sign();
  // One minute after issue lies inside the validity period, whatever the clock of the machine
  // says.
  const std::string now = std::to_string(testing::kIssuedAt + 60);
  const auto r = tool({"verify", "--trusted", pub, "--now", now, path("envelope.json")});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "version 1.2.3\nsequence 7\n");
  // Naming the platform is optional; a matching one leaves the result unchanged.
  EXPECT_TRUE(tool({"verify", "--trusted", pub, "--platform", "macos-universal", "--now", now, path("envelope.json")})
                  .succeeded());
}

TEST_F(ManifestToolTest, VerifyPrintsTheRefusalAndExitsOne) {
  const std::string pub = keygen_and_sign();
  auto envelope = nlohmann::json::parse(read("envelope.json"));
  auto payload = *core::base64_decode(envelope["payload"].get<std::string>());
  // Flips a single bit in the middle. The payload is then encoded properly again, so the envelope
  // still parses and the signature is what gives the change away.
  payload[payload.size() / 2] ^= 0x01;
  envelope["payload"] = core::base64_encode(payload);
  write("tampered.json", envelope.dump());
  const std::string at_expiry = std::to_string(expires_);
  // The expiry second itself still counts as valid, as the check after the loop shows, so the
  // first refused time is one later.
  const std::string after_expiry = std::to_string(expires_ + 1);
  const std::string envelope_path = path("envelope.json");

  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  // Every row has one thing wrong. The tampered and wrong-platform rows use a time that is still
  // accepted, and the row with a foreign key switches the expiry check off, so time can't be the
  // cause of those three refusals.
  const Case cases[] = {
      {{"verify", "--trusted", pub, "--now", at_expiry, path("tampered.json")}, "manifest signature is invalid\n"},
      {{"verify", "--trusted", pub, "--now", after_expiry, envelope_path}, "manifest has expired\n"},
      {{"verify", "--trusted", pub, "--now", at_expiry, "--platform", "windows-x86_64", envelope_path},
       "manifest is invalid: platform\n"},
      {{"verify", "--trusted", testing::TestKey().public_base64(), "--no-expiry", envelope_path},
       "manifest is signed with an untrusted key\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(verify_error(c.args), c.text);
  }
  // The counterpart to the table: the same envelope and time pass once the envelope is intact and
  // no other platform is asked for.
  EXPECT_TRUE(tool({"verify", "--trusted", pub, "--now", at_expiry, envelope_path}).succeeded());
  EXPECT_TRUE(tool({"verify", "--trusted", pub, "--no-expiry", envelope_path}).succeeded());
}

TEST_F(ManifestToolTest, RefusesToSignAnInvalidManifest) {
  ASSERT_TRUE(tool({"keygen", path("release")}).succeeded());
  Manifest m = testing::valid_manifest();
  // Upper-case digits parse without trouble but break the sha256 rule, so this file reaches
  // validation.
  m.artifacts.begin()->second.sha256 = std::string(64, 'A');
  write("bad.json", testing::to_json(m));
  // The repeated member already fails in the parser, so the second refusal comes from an earlier
  // stage than the first.
  write("broken.json", "{\"schema\":1,\"schema\":1}");
  const auto bad =
      tool({"sign", "--key", path("release"), "--key-id", "auto", path("bad.json")}, core::Capture::Stderr);
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.output, "refusing to sign: manifest is invalid: sha256\n");
  const auto broken = tool({"sign", "--key", path("release"), path("broken.json")}, core::Capture::Stderr);
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.output, "refusing to sign: manifest is malformed\n");
}

TEST_F(ManifestToolTest, UrlPrintsTheManifestLocation) {
  const auto r = tool({"url", "macos-universal"});
  EXPECT_TRUE(r.succeeded());
  // The expected line comes from the library function, so the tool and the library can't drift
  // apart unnoticed.
  EXPECT_EQ(r.output, *manifest_url("macos-universal") + "\n");
  const auto unknown = tool({"url", "beos-ppc"}, core::Capture::Stderr);
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.output, "manifest is invalid: platform\n");
}

// scripts/release reads the build's settings and writes its manifest through these two commands.
TEST_F(ManifestToolTest, SettingPrintsOneValueOfThisBuildAlone) {
  const struct {
    const char* name;
    std::string printed;
  } cases[] = {
      {"base-url", std::string(build::kBaseUrl) + "\n"},
      {"platform", std::string(build::kPlatform) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = tool({"setting", c.name});
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, c.printed);
  }
  const auto identifier = tool({"setting", "identifier"});
  EXPECT_TRUE(identifier.succeeded());
  // The first newline must also be the last character. For "x\n" both sides are 1, while a second
  // line would put the first newline earlier. The value itself isn't compared.
  EXPECT_EQ(identifier.output.find('\n'), identifier.output.size() - 1) << identifier.output;
  // An unknown setting name ends with status 2, unlike the 1 used for refused manifests and
  // unknown platforms.
  EXPECT_EQ(tool({"setting", "key"}, core::Capture::Stderr).exit_status, 2);
}

TEST_F(ManifestToolTest, ManifestOfAReleaseSignsAndVerifies) {
  ASSERT_TRUE(tool({"keygen", path("release")}).succeeded());
  // The path repeats the platform and version given below, because a manifest bound to a platform
  // must point into that version's directory.
  const std::string url = std::string(build::kBaseUrl) + "/updates/desktop/linux-x86_64/2.0.0/Halvo-2.0.0.zip";
  // Kept in a variable because the end of the test runs the command again with another URL. It
  // finds the URL by position, fifth from the end, so options added after it would shift that
  // index.
  std::vector<std::string> args = {"manifest",
                                   "--platform",
                                   "linux-x86_64",
                                   "--sequence",
                                   "9",
                                   "--issued-at",
                                   std::to_string(testing::kIssuedAt),
                                   "--version",
                                   "2.0.0",
                                   "--notes-tr",
                                   "Daha hızlı",
                                   "--notes-en",
                                   "--faster",
                                   "--url",
                                   url,
                                   "--size",
                                   "4096",
                                   "--sha256",
                                   std::string(64, 'a')};
  const auto written = tool(args);
  ASSERT_TRUE(written.succeeded());
  write("release.json", written.output);
  const auto parsed = parse_manifest(read("release.json"));
  ASSERT_TRUE(parsed);
  // No expiry is passed, so the tool supplies one: 365 days of 86,400 seconds after the time of
  // issue.
  EXPECT_EQ(parsed->expires_at, testing::kIssuedAt + 365 * 86'400);
  // Likewise a default, low enough that no ordinary release version falls below it.
  EXPECT_EQ(parsed->minimum_version, "0.0.0");
  EXPECT_EQ(parsed->notes.tr, "Daha hızlı");
  // A value that begins with two dashes is taken as the text of the option before it and not as an
  // option of its own.
  EXPECT_EQ(parsed->notes.en, "--faster");
  EXPECT_EQ(parsed->artifacts.at("linux-x86_64").size, 4096u);

  // Signs without --key-id; the envelope has to verify all the same.
  const auto signed_run = tool({"sign", "--key", path("release"), path("release.json")});
  ASSERT_TRUE(signed_run.succeeded());
  write("release-envelope.json", signed_run.output);
  std::string pub = read("release.pub");
  // Drops the newline at the end of the key file before the text is used as an argument.
  pub.pop_back();
  const auto r = tool({"verify", "--trusted", pub, "--platform", "linux-x86_64", "--now",
                       std::to_string(testing::kIssuedAt + 60), path("release-envelope.json")});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "version 2.0.0\nsequence 9\n");

  // An artifact elsewhere than the feed is refused before anything is signed.
  args[args.size() - 5] = "https://elsewhere.example/Halvo-2.0.0.zip";
  const auto refused = tool(args, core::Capture::Stderr);
  EXPECT_EQ(refused.exit_status, 1);
  // rfind with position 0 tests for a prefix, which leaves open which rule is named after it.
  EXPECT_EQ(refused.output.rfind("refusing to write: manifest is invalid: ", 0), 0u) << refused.output;
}

TEST_F(ManifestToolTest, OpensslSignatureVerifiesWithTheTool) {
  // This key serves twice: openssl signs with it first, and at the end the tool has to accept the
  // same file for signing.
  ASSERT_TRUE(openssl({"genpkey", "-algorithm", "ed25519", "-out", path("ossl.pem")}).succeeded());
  const auto der = openssl({"pkey", "-in", path("ossl.pem"), "-pubout", "-outform", "DER"});
  ASSERT_TRUE(der.succeeded());
  ASSERT_GE(der.output.size(), 32u);
  const std::string raw_pub = der.output.substr(der.output.size() - 32);  // SPKI ends with the raw key
  const std::string payload = read("manifest.json");
  // The signature covers the result of signed_message() and not the bare payload, so both sides
  // must build the message in the same way.
  const core::Bytes message = signed_message(core::as_bytes(payload));
  write("message.bin", std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
  // With -rawin openssl takes the file as the message itself and not as a digest computed
  // beforehand.
  ASSERT_TRUE(openssl({"pkeyutl", "-sign", "-rawin", "-inkey", path("ossl.pem"), "-in", path("message.bin"), "-out",
                       path("sig.bin")})
                  .succeeded());
  const auto pub_bytes = core::as_bytes(raw_pub);
  // Puts the envelope together without the tool's sign command, so verification is checked against
  // a signature that another program made.
  write("envelope.json", testing::envelope_text(key_id(std::span<const std::uint8_t, 32>(pub_bytes.data(), 32)),
                                                core::base64_encode(core::as_bytes(payload)),
                                                core::base64_encode(core::as_bytes(read("sig.bin")))));
  const auto r = tool({"verify", "--trusted", core::base64_encode(pub_bytes), "--platform", "macos-universal",
                       "--no-expiry", path("envelope.json")});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "version 1.2.3\nsequence 7\n");
  // The tool also signs with a key OpenSSL made.
  EXPECT_TRUE(tool({"sign", "--key", path("ossl.pem"), path("manifest.json")}).succeeded());
}

TEST_F(ManifestToolTest, ToolSignatureVerifiesWithOpenssl) {
  // The returned key isn't needed here: openssl derives the public half from the private key file
  // instead.
  keygen_and_sign();
  const auto envelope = nlohmann::json::parse(read("envelope.json"));
  const auto payload = *core::base64_decode(envelope["payload"].get<std::string>());
  const auto signature = *core::base64_decode(envelope["signature"].get<std::string>());
  // Rebuilt from the payload inside the envelope, so what openssl checks is what a receiver would
  // see.
  const core::Bytes message = signed_message(payload);
  write("message.bin", std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
  write("sig.bin", std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
  // Also shows that openssl can read the private key file that keygen writes.
  ASSERT_TRUE(openssl({"pkey", "-in", path("release"), "-pubout", "-out", path("release.pub.pem")}).succeeded());
  const auto verified = openssl({"pkeyutl", "-verify", "-pubin", "-inkey", path("release.pub.pem"), "-rawin", "-in",
                                 path("message.bin"), "-sigfile", path("sig.bin")});
  EXPECT_TRUE(verified.succeeded()) << verified.output;
  // Compares bytes and not parsed JSON, so a sign command that reformatted the manifest would fail
  // even if its meaning stayed the same.
  EXPECT_EQ(std::string(payload.begin(), payload.end()), read("manifest.json")) << "payload must be unchanged";
}

}  // namespace
}  // namespace halvo::update
