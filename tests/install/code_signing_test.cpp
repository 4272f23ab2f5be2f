// The bundle signature stand-in: what `team_id`, `verify` and `assess` answer for real bundles signed
// by the real signing tool and then changed on disk.

#include "agent/install/code_signing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "agent/install/bundle_signature.h"
#include "support/temp_dir.h"
#include "updater/install/bundle_kit.h"

namespace halvo::install {
namespace {

namespace fs = std::filesystem;
using testing::kTeam;

TEST(RequirementText, NamesIdentifierAndTeamInTheSystemsForm) {
  // The whole text is compared, so the leading "=", the quotes and the order of the clauses are
  // all part of the contract.
  EXPECT_EQ(requirement_text("com.halvo.agent", "ABCDE12345"),
            "=anchor apple generic and identifier \"com.halvo.agent\" and certificate "
            "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"ABCDE12345\"");
}

TEST(TeamId, IsTenUpperCaseLettersOrDigits) {
  EXPECT_TRUE(is_team_id("ABCDE12345"));
  EXPECT_TRUE(is_team_id("0000000000"));
  // Nine and eleven characters bracket the length; the others have ten characters but one or more
  // outside A-Z and 0-9.
  for (const char* bad : {"", "ABCDE1234", "ABCDE123456", "abcde12345", "ABCDE 1234", "ABCDE-1234"}) {
    EXPECT_FALSE(is_team_id(bad)) << bad;
  }
}

TEST(LinkTarget, StaysInsideOnlyWithLeadingClimbsNoDeeperThanTheLink) {
  struct Case {
    const char* link;
    const char* target;
    bool inside;
  };
  // A link in Contents/Resources lies two folders deep, so two leading climbs reach the bundle's
  // root and a third leaves it. A climb after a name is refused even where the plain text would
  // stay inside. A link at the root may not climb at all, and an empty target is refused.
  const Case cases[] = {
      {"Contents/Resources/link", "page.html", true},
      {"Contents/Resources/link", "../MacOS/halvo", true},
      {"Contents/Resources/link", "../../Contents", true},
      {"Contents/Resources/link", "../../..", false},
      {"Contents/Resources/link", "/etc/passwd", false},
      {"Contents/Resources/link", "a/../../../x", false},
      {"Contents/Resources/link", "a/../b", false},  // could climb out through a link named a
      {"link", "..", false},
      {"link", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(link_target_inside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

class CodeSigningTest : public ::testing::Test {
 protected:
  // Every test gets its own freshly signed bundle, free to be damaged. If signing fails, the
  // assertion here keeps the test body from running.
  void SetUp() override {
    bundle = testing::make_bundle(dir.path(), {});
    ASSERT_TRUE(testing::sign_bundle(bundle, testing::team_key()));
  }
  Requirement requirement(std::string team = kTeam) { return {std::string(signing_identifier()), team}; }

  halvo::testing::TempDir dir;
  fs::path bundle;
  std::unique_ptr<CodeSigning> signing = system_code_signing();
};

TEST_F(CodeSigningTest, AcceptsAnIntactBundleOfTheRequiredTeamSignedByATrustedKey) {
  EXPECT_EQ(signing->team_id(bundle), kTeam);
  EXPECT_TRUE(signing->verify(bundle, requirement()));
  // With nullopt no identifier or team is demanded, and the bundle still has to match its
  // signature.
  EXPECT_TRUE(signing->verify(bundle, std::nullopt));
  EXPECT_TRUE(signing->assess(bundle));
}

TEST_F(CodeSigningTest, RefusesEveryChangeOnDisk) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"one changed byte",
       [](const fs::path& b) {
         // Flips the lowest bit of one character, so the file keeps its size and just its content
         // can give the change away.
         std::string text = testing::read_text(b / "Contents/Resources/page.html");
         text[1] ^= 1;
         testing::write_text(b / "Contents/Resources/page.html", text);
       }},
      {"extra file", [](const fs::path& b) { testing::write_text(b / "Contents/Resources/extra", "x"); }},
      {"extra file beside the signature",
       [](const fs::path& b) { testing::write_text(b / "Contents/_CodeSignature/x", "x"); }},
      {"extra directory", [](const fs::path& b) { fs::create_directory(b / "Contents/Plugins"); }},
      {"missing file", [](const fs::path& b) { fs::remove(b / "Contents/Info.plist"); }},
      {"changed mode", [](const fs::path& b) { fs::permissions(b / "Contents/MacOS/halvo", fs::perms::owner_all); }},
      {"link retargeted",
       [](const fs::path& b) {
         // From Contents/Resources the new target is Contents/Info.plist, still inside the bundle.
         // The refusal therefore rests on the target differing from the signed one, not on the
         // link leading out.
         fs::remove(b / "Contents/Resources/link");
         fs::create_symlink("../Info.plist", b / "Contents/Resources/link");
       }},
      {"link leaving the bundle", [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "Contents/out"); }},
      {"file replaced by a link",
       [](const fs::path& b) {
         // The path remains and resolves to a file within the bundle; what changed is that a link
         // stands where a regular file was signed.
         fs::remove(b / "Contents/Resources/page.html");
         fs::create_symlink("../Info.plist", b / "Contents/Resources/page.html");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    halvo::testing::TempDir other;
    const fs::path copy = other.path() / "Halvo.app";
    // copy_symlinks keeps links as links; without it they would be copied as the files they point
    // to. The check before the change proves the copy itself is accepted, so the later refusal can
    // be put down to the change.
    fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(signing->verify(copy, requirement()));
    c.change(copy);
    EXPECT_FALSE(signing->verify(copy, requirement()));
  }
}

// Another user who may write a file or folder of a bundle could change the program after it was
// checked: such a bundle is neither signed nor accepted, nor is a signature that others may replace.
TEST_F(CodeSigningTest, NothingWritableByGroupOrOthersIsSignedOrAccepted) {
  // Each mode has a write bit from 022: 0775 and 0664 grant it to the group, 0646 and 0757 to
  // others, 0777 to both. Folders count as well, since write access to a folder lets its entries
  // be replaced.
  struct Case {
    const char* path;
    unsigned mode;
  } cases[] = {{"Contents/MacOS/halvo", 0775},    {"Contents/Resources/page.html", 0646},
               {"Contents/Resources", 0775},      {"Contents", 0757},
               {"Contents/_CodeSignature", 0777}, {"Contents/_CodeSignature/signature", 0664}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    halvo::testing::TempDir other;
    const fs::path copy = other.path() / "Halvo.app";
    fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Set after the copy and by chmod, which the umask does not alter, so the mode on disk is
    // exactly the one in the table.
    fs::permissions(copy / c.path, fs::perms(c.mode));
    // Refusal to sign is expected for the content paths; for paths under the signature folder just
    // the verification is checked.
    if (!std::string_view(c.path).starts_with(kSignatureDir)) {
      EXPECT_FALSE(testing::sign_bundle(copy, testing::team_key()));
    }
    EXPECT_FALSE(signing->verify(copy, requirement()));
  }
}

// A listing signed with a trusted key that grants group or others write access is refused, whether
// the files on disk match it or are as the umask left them. Its team can still be read, so that a
// copy installed from such a bundle can be updated to a sound one.
TEST_F(CodeSigningTest, RefusesASignedListingThatLetsOthersWrite) {
  // Starts from the valid listing and changes a single mode, so nothing else in it can explain the
  // refusal.
  auto listing = read_signature(bundle);
  ASSERT_TRUE(listing) << listing.error().full_text();
  for (auto& entry : listing->entries) {
    if (entry.path == "Contents/MacOS/halvo") entry.mode = 0775;
  }
  const fs::path message = dir.path() / "message";
  const fs::path signature = dir.path() / "signature";
  const auto file =
      make_signature_file(*listing, [&](std::span<const std::uint8_t> bytes) -> core::Result<core::Bytes> {
        // openssl works on files, so the bytes to sign and the raw signature pass through the
        // temporary folder. -rawin hands it the message itself rather than a digest. The key is
        // the one SetUp signed with, so the new signature is genuine.
        testing::write_text(message, std::string(bytes.begin(), bytes.end()));
        if (testing::run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", testing::team_key().string(), "-in",
                          message.string(), "-out", signature.string()}) != 0) {
          return core::fail(core::ErrorKind::Other, "openssl could not sign");
        }
        const std::string raw = testing::read_text(signature);
        return core::Bytes(raw.begin(), raw.end());
      });
  ASSERT_TRUE(file) << file.error().full_text();
  testing::write_text(bundle / kSignatureFile, *file);
  // With 0775 the disk matches the listing, with 0755 the disk alone would be acceptable. Both are
  // refused, with and without a requirement, so the mode in the signed listing is enough to reject
  // the bundle.
  for (const unsigned on_disk : {0775, 0755}) {
    SCOPED_TRACE(on_disk);
    fs::permissions(bundle / "Contents/MacOS/halvo", fs::perms(on_disk));
    EXPECT_EQ(signing->team_id(bundle), kTeam);
    EXPECT_FALSE(signing->verify(bundle, requirement()));
    EXPECT_FALSE(signing->verify(bundle, std::nullopt));
  }
}

TEST_F(CodeSigningTest, RefusesAnotherTeamOrIdentifierOnlyAgainstARequirement) {
  // One case changes the team and the next the identifier, each with the other part right, so both
  // must match.
  EXPECT_FALSE(signing->verify(bundle, requirement("OTHER12345")));
  EXPECT_FALSE(signing->verify(bundle, Requirement{"com.example.other", kTeam}));
  EXPECT_TRUE(signing->verify(bundle, std::nullopt));
}

TEST_F(CodeSigningTest, AssessRefusesAKeyTheBuildDoesNotTrust) {
  // Signs again over the signature from SetUp. The listing still claims kTeam, so team_id and
  // verify accept it: they show consistency with the signing key, and just assess asks whether the
  // build trusts that key.
  ASSERT_TRUE(testing::sign_bundle(bundle, testing::untrusted_key(dir.path())));
  EXPECT_EQ(signing->team_id(bundle), kTeam);
  EXPECT_TRUE(signing->verify(bundle, requirement()));
  EXPECT_FALSE(signing->assess(bundle));
}

TEST_F(CodeSigningTest, UnsignedOrForgedSignatureHasNoTeam) {
  std::string text = testing::read_text(bundle / kSignatureFile);
  // The searched text is 12 characters long, so adding 20 lands 8 characters into the payload's
  // value, past its opening quote.
  const auto at = text.find("\"payload\": \"") + 20;
  // Swapping between A and B guarantees a different character while keeping the payload's length
  // and alphabet. team_id must then give nothing, because a team is reported from a listing whose
  // signature holds.
  text[at] = text[at] == 'A' ? 'B' : 'A';  // a listing other than the one signed
  testing::write_text(bundle / kSignatureFile, text);
  EXPECT_EQ(signing->team_id(bundle), std::nullopt);
  EXPECT_FALSE(signing->verify(bundle, std::nullopt));
  EXPECT_FALSE(signing->assess(bundle));

  // With the whole signature folder gone the bundle is plainly unsigned and gets the same answers
  // as the forged one.
  fs::remove_all(bundle / kSignatureDir);
  EXPECT_EQ(signing->team_id(bundle), std::nullopt);
  EXPECT_FALSE(signing->verify(bundle, std::nullopt));
}

}  // namespace
}  // namespace halvo::install
