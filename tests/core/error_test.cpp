/*
 * Checks that context added to an error never hides its kind. Each wrap puts a new outer layer
 * around the old error, text() shows the outermost layer, and is() searches them all.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace halvo::core {
namespace {

TEST(Error, IsLooksThroughEveryLayerOfContext) {
  Error root(ErrorKind::Keychain, "anahtar zinciri okunamadı");
  Error outer = root.wrap("kimlik açılamadı").wrap("başlatma");
  EXPECT_TRUE(outer.is(ErrorKind::Keychain));
  EXPECT_FALSE(outer.is(ErrorKind::MissingPrivateKey));
  EXPECT_EQ(outer.text(), "başlatma");
  // The layers are joined from the outermost to the root, separated by a colon and a space.
  EXPECT_EQ(outer.full_text(), "başlatma: kimlik açılamadı: anahtar zinciri okunamadı");
}

TEST(Error, OsErrorsAnswerForTheKindsTheirCodeImplies) {
  struct Case {
    int errno_value;
    ErrorKind kind;
  } cases[] = {
      {EADDRINUSE, ErrorKind::AddressInUse},
      {EACCES, ErrorKind::PermissionDenied},
      {EPERM, ErrorKind::PermissionDenied},
      {ENOENT, ErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errno_value);
    // The wrap puts the OS code one layer down, so both kind checks below must look past the
    // context.
    Error e = Error::from_errno(c.errno_value, "bind").wrap("dinleyici");
    EXPECT_TRUE(e.is(c.kind));
    // An OS error answers to two kinds: ENOENT is NotFound and also Io.
    EXPECT_TRUE(e.is(ErrorKind::Io));
  }
  EXPECT_FALSE(Error::from_errno(ENOENT, "x").is(ErrorKind::PermissionDenied));
}

TEST(Error, ResultWrapKeepsValuesAndAddsContextToFailures) {
  Result<int> ok = 3;
  // On success the context text is dropped and the value passes through.
  EXPECT_EQ(*wrap(ok, "ctx"), 3);
  Result<int> bad = fail(ErrorKind::Parse, "bozuk");
  auto wrapped = wrap(bad, "ayarlar");
  ASSERT_FALSE(wrapped);
  EXPECT_TRUE(wrapped.error().is(ErrorKind::Parse));
  EXPECT_EQ(wrapped.error().text(), "ayarlar");
}

}  // namespace
}  // namespace halvo::core
