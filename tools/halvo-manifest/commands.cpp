/*
 * Carries out the subcommands of a release tool: it makes signing keys, writes and signs update
 * manifests, checks signed envelopes and signs application bundles. Each command splits its
 * arguments with the same parser, answers a wrong call with its usage text and the usage exit
 * code, and reports a failed operation on `err` with another code. Results go to `out` only after
 * the steps before them have succeeded. The text that `manifest` prints can be saved and given to
 * `sign`, whose envelope `verify` then reads. The commands share no state in memory, only the
 * files they are pointed at.
 */
#include "commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "agent/install/bundle_signature.h"
#include "agent/install/code_signing.h"
#include "core/files.h"
#include "signing_key.h"
#include "update/document.h"
#include "update/manifest.h"
#include "update/verify.h"
#include "update/version.h"

namespace halvo::manifest_tool {

namespace {

// The arguments of one command after parsing. Repeated options keep all their values in the order
// given, which `verify` needs for several trusted keys.
struct Options {
  std::map<std::string, std::vector<std::string>> values;  // "--name VALUE", possibly repeated
  std::set<std::string> flags;                             // "--name" alone
  std::vector<std::string> positional;

  // The last value wins when an option is repeated: with `--key a --key b` this gives b. The list
  // is not empty for a name that is found, because `parse` creates an entry only by adding a value
  // to it.
  std::optional<std::string> value(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second.back();
  }
};

// Splits arguments into options that take a value, bare flags and positional words; an unknown
// option or a missing value gives nothing and a message on `err`.
std::optional<Options> parse(const Args& args, const std::set<std::string>& with_value,
                             const std::set<std::string>& flags, std::ostream& err) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (with_value.contains(a)) {
      if (i + 1 == args.size()) {
        err << a << " needs a value\n";
        return std::nullopt;
      }
      // The next word is taken as the value whatever it looks like, even if it starts with two
      // dashes, and the increment keeps the loop from reading it again.
      o.values[a].push_back(args[++i]);
    } else if (flags.contains(a)) {
      o.flags.insert(a);
    } else if (a.starts_with("--")) {
      err << "unknown option " << a << "\n";
      return std::nullopt;
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

// Reads in binary so that the bytes are those on disk: a signature covers them exactly, and a
// translated line end would break it. An empty file gives an empty string and not a failure, as
// the stream that found nothing to copy is `buffer`, not `in`.
std::optional<std::string> read_file(const std::string& path, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in) {
    err << path << " could not be read\n";
    return std::nullopt;
  }
  return buffer.str();
}

// Takes decimal digits alone, and the whole text must be used up: "12a" stops at the a and is
// refused, as are a sign, a leading space and the empty text. A number past 64 bits is reported
// through `ec`, so it does not wrap.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Upper-case digits are refused too, so that an id has one spelling and can be compared as text.
bool is_key_id(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string base_url_of(const Options& o) {
  return o.value("--base-url").value_or(std::string(update::build::kBaseUrl));
}

// Refuses what the agent would refuse, so a published envelope never fails on the field rules.
bool check_manifest(std::string_view text, std::string_view base_url, std::ostream& err,
                    std::string_view refusal = "refusing to sign") {
  const auto manifest = update::parse_manifest(text);
  // A parse error is passed on as the result of the check, so both kinds of failure reach the one
  // message below, and `validate` sees only a manifest that parsed.
  auto checked = manifest ? update::validate(*manifest, base_url) : tl::unexpected(manifest.error());
  if (!checked) err << refusal << ": " << checked.error().text() << "\n";
  return checked.has_value();
}

// The payload is the manifest's own bytes in base64, not JSON nested in JSON: writing it out anew
// could change spacing or order, and the signature would no longer match. The ordered type keeps
// the fields in the order they are set here.
std::string envelope_json(std::string_view key_id, std::string_view payload, const core::Bytes& signature) {
  nlohmann::ordered_json envelope;
  envelope["key_id"] = key_id;
  envelope["payload"] = core::base64_encode(core::as_bytes(payload));
  envelope["signature"] = core::base64_encode(signature);
  return envelope.dump() + "\n";
}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge time; it
  // becomes 0 instead.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// A release's manifest is valid for a year from its issue.
constexpr std::uint64_t kReleaseValiditySeconds = 365 * 86'400;

// The manifest of one release for one platform, from the options of `manifest`; nothing when a number
// is malformed.
std::optional<std::string> release_manifest(const Options& o) {
  // A missing option is read as an empty text, which `parse_number` refuses, so missing and
  // malformed numbers end the same way.
  const auto sequence = parse_number(o.value("--sequence").value_or(""));
  const auto size = parse_number(o.value("--size").value_or(""));
  // The current time stands in only when the option is absent. A malformed value gives nothing,
  // rather than quietly becoming now.
  const auto issued = o.value("--issued-at") ? parse_number(*o.value("--issued-at")) : unix_now();
  if (!sequence || !size || !issued || !o.value("--version") || !o.value("--url") || !o.value("--sha256")) {
    return std::nullopt;
  }
  const std::string platform = o.value("--platform").value_or(std::string(update::build::kPlatform));
  nlohmann::ordered_json m;
  m["schema"] = 1;
  m["product"] = "halvo-desktop";
  m["channel"] = "stable";
  m["platform"] = platform;
  m["sequence"] = *sequence;
  m["issued_at"] = *issued;
  // Issued at 1,000,000,000, a manifest expires at 1,031,536,000.
  m["expires_at"] = *issued + kReleaseValiditySeconds;
  m["version"] = *o.value("--version");
  m["minimum_version"] = o.value("--minimum-version").value_or("0.0.0");
  m["notes"] = {{"tr", o.value("--notes-tr").value_or("")}, {"en", o.value("--notes-en").value_or("")}};
  // The artifact is filed under the same name as the `platform` field above, so one variable feeds
  // both and they cannot differ.
  m["artifacts"][platform] = {{"url", *o.value("--url")}, {"size", *size}, {"sha256", *o.value("--sha256")}};
  return m.dump();
}

}  // namespace

int keygen(const Args& args, std::ostream& out, std::ostream& err) {
  const auto o = parse(args, {}, {}, err);
  if (!o || o->positional.size() != 1) {
    err << "usage: halvo-manifest keygen OUT\n";
    return kExitUsage;
  }
  auto key = SigningKey::generate();
  // Saving is tried only with a key in hand; otherwise the error of generating it is carried on,
  // and one branch reports either.
  auto saved = key ? key->save(o->positional[0]) : tl::unexpected(key.error());
  if (!saved) {
    err << saved.error().full_text() << "\n";
    return kExitFailed;
  }
  // Only the id, derived from the public half, is printed; the private key goes to the file alone.
  out << "key_id " << update::key_id(key->public_key()) << "\n";
  return kExitOk;
}

int sign(const Args& args, std::ostream& out, std::ostream& err) {
  const auto o = parse(args, {"--key", "--key-id", "--base-url"}, {}, err);
  if (!o || o->positional.size() != 1 || !o->value("--key")) {
    err << "usage: halvo-manifest sign --key PRIV [--key-id auto|ID] [--base-url URL] MANIFEST\n";
    return kExitUsage;
  }
  const std::string id_option = o->value("--key-id").value_or("auto");
  // Checked before any file is opened, so a mistyped id counts as wrong usage and not as a failed
  // signing.
  if (id_option != "auto" && !is_key_id(id_option)) {
    err << "--key-id takes auto or 16 lower-case hexadecimal digits\n";
    return kExitUsage;
  }
  const auto manifest = read_file(o->positional[0], err);
  // The manifest is read and checked before the private key is loaded, so a refused one never gets
  // as far as the key. Both helpers have already written their message when they fail.
  if (!manifest || !check_manifest(*manifest, base_url_of(*o), err)) return kExitFailed;
  const auto key = SigningKey::load(*o->value("--key"));
  // What is signed is the message `signed_message` builds from the manifest's bytes, not the bare
  // bytes, so a verifier has to build the same one.
  const auto signature =
      key ? key->sign(update::signed_message(core::as_bytes(*manifest))) : tl::unexpected(key.error());
  if (!signature) {
    err << signature.error().full_text() << "\n";
    return kExitFailed;
  }
  const std::string id = id_option == "auto" ? update::key_id(key->public_key()) : id_option;
  const std::string envelope = envelope_json(id, *manifest, *signature);
  // The limit applies to the finished envelope, which is larger than the manifest: base64 turns
  // each 3 bytes into 4 characters, so a payload of 3,000 bytes takes 4,000 before the other
  // fields are added.
  if (envelope.size() > update::kMaxEnvelopeBytes) {
    err << "refusing to sign: " << update::Error(update::ErrorKind::TooLarge).text() << "\n";
    return kExitFailed;
  }
  out << envelope;
  return kExitOk;
}

int verify(const Args& args, std::ostream& out, std::ostream& err) {
  const auto o = parse(args, {"--trusted", "--platform", "--now", "--base-url"}, {"--no-expiry"}, err);
  const auto now_text = o ? o->value("--now") : std::nullopt;
  // The clock is read only without `--now`; a malformed value leaves `now` empty, which leads to
  // the usage text below.
  const auto now = now_text ? parse_number(*now_text) : std::optional<std::uint64_t>(unix_now());
  // A time to check against makes no sense when expiry is not checked, so the two options together
  // are refused. `o` is tested first because the later conditions dereference it.
  if (!o || o->positional.size() != 1 || !now || (now_text && o->flags.contains("--no-expiry"))) {
    err << "usage: halvo-manifest verify [--trusted PUB_BASE64 ...] [--platform P]\n"
           "       [--now SECONDS | --no-expiry] [--base-url URL] ENVELOPE\n";
    return kExitUsage;
  }
  const auto bytes = read_file(o->positional[0], err);
  if (!bytes) return kExitFailed;
  // Without --trusted the envelope is checked against this build's own trusted keys.
  const auto given = o->values.find("--trusted");
  // These are views into the strings held by `o`, or into the built-in list, so `o` must stay
  // alive and unchanged until the verification is done.
  const std::vector<std::string_view> trusted =
      given == o->values.end() ? std::vector<std::string_view>(update::kTrustedKeys.begin(), update::kTrustedKeys.end())
                               : std::vector<std::string_view>(given->second.begin(), given->second.end());
  const bool check_expiry = !o->flags.contains("--no-expiry");
  const std::string base = base_url_of(*o);
  const auto platform = o->value("--platform");
  // With a platform named, the envelope is verified for that one; otherwise the general check
  // chooses what to compare with.
  const auto manifest = platform ? update::verify_for_platform(*bytes, trusted, *now, check_expiry, *platform, base)
                                 : update::verify(*bytes, trusted, *now, check_expiry, base);
  if (!manifest) {
    err << manifest.error().text() << "\n";
    return kExitFailed;
  }
  out << "version " << manifest->version << "\nsequence " << manifest->sequence << "\n";
  return kExitOk;
}

int url(const Args& args, std::ostream& out, std::ostream& err) {
  const auto o = parse(args, {"--base-url"}, {}, err);
  if (!o || o->positional.size() != 1) {
    err << "usage: halvo-manifest url [--base-url URL] PLATFORM\n";
    return kExitUsage;
  }
  const auto location = update::manifest_url(o->positional[0], base_url_of(*o));
  if (!location) {
    err << location.error().text() << "\n";
    return kExitFailed;
  }
  out << *location << "\n";
  return kExitOk;
}

int setting(const Args& args, std::ostream& out, std::ostream& err) {
  const auto o = parse(args, {}, {}, err);
  // A failed parse or a wrong number of words becomes an empty name, which matches no setting and
  // falls through to the usage text.
  const std::string name = o && o->positional.size() == 1 ? o->positional[0] : std::string();
  if (name == "base-url") {
    out << update::build::kBaseUrl << "\n";
  } else if (name == "platform") {
    out << update::build::kPlatform << "\n";
  } else if (name == "identifier") {
    out << install::signing_identifier() << "\n";
  } else {
    err << "usage: halvo-manifest setting base-url|platform|identifier\n";
    return kExitUsage;
  }
  return kExitOk;
}

int manifest(const Args& args, std::ostream& out, std::ostream& err) {
  // `--base-url` is not written into the manifest; it is only what the finished text is checked
  // against.
  const auto o = parse(args,
                       {"--version", "--url", "--size", "--sha256", "--platform", "--sequence", "--issued-at",
                        "--minimum-version", "--notes-tr", "--notes-en", "--base-url"},
                       {}, err);
  // The manifest is built from options alone, so a stray word is wrong usage. Missing or malformed
  // numbers also end here, while values that break the manifest's own rules are caught by the
  // check below and give the failure code.
  const auto text = o && o->positional.empty() ? release_manifest(*o) : std::nullopt;
  if (!text) {
    err << "usage: halvo-manifest manifest --version V --sequence N --url URL --size BYTES --sha256 HEX\n"
           "       [--platform P] [--issued-at SECONDS] [--minimum-version V] [--notes-tr TEXT]\n"
           "       [--notes-en TEXT] [--base-url URL]\n";
    return kExitUsage;
  }
  if (!check_manifest(*text, base_url_of(*o), err, "refusing to write")) return kExitFailed;
  out << *text << "\n";
  return kExitOk;
}

int sign_bundle(const Args& args, std::ostream& out, std::ostream& err) {
  const auto o = parse(args, {"--key", "--team", "--identifier"}, {}, err);
  if (!o || o->positional.size() != 1 || !o->value("--key") || !o->value("--team")) {
    err << "usage: halvo-manifest sign-bundle --key PRIV --team TEAM_ID [--identifier ID] BUNDLE\n";
    return kExitUsage;
  }
  const std::string team = *o->value("--team");
  // The team is checked before the key is loaded or the bundle scanned, so a typing mistake leaves
  // the bundle untouched.
  if (!install::is_team_id(team)) {
    err << "--team takes 10 characters, each A-Z or 0-9\n";
    return kExitUsage;
  }
  const std::filesystem::path bundle = o->positional[0];
  const auto key = SigningKey::load(*o->value("--key"));
  // The scan comes before anything is written into the bundle, so the listing describes it as it
  // was handed over.
  auto entries = key ? install::scan_bundle(bundle) : tl::unexpected(key.error());
  if (!entries) {
    err << entries.error().full_text() << "\n";
    return kExitFailed;
  }
  // The key can be used here because `entries` would hold its error had it not loaded. The entries
  // are moved into the listing, so later code must count them there.
  install::Listing listing{o->value("--identifier").value_or(std::string(install::signing_identifier())), team,
                           key->public_key(), std::move(*entries)};
  const auto file =
      install::make_signature_file(listing, [&](std::span<const std::uint8_t> message) { return key->sign(message); });
  // The signature directory is created before the file; it is never listed itself, and gets the
  // modes a verifier accepts whatever the umask.
  auto written = file ? core::create_dirs(bundle / install::kSignatureDir) : tl::unexpected(file.error());
  // From here each step runs only if the one before it succeeded, and `written` keeps the first
  // error for the single report at the end.
  if (written && ::chmod((bundle / install::kSignatureDir).c_str(), 0755) != 0) {
    written = core::fail(core::Error::from_errno(errno, std::string(install::kSignatureDir)));
  }
  // Written last and atomically, so a reader does not find half a signature file.
  if (written) written = core::write_atomic(bundle / install::kSignatureFile, *file, 0644);
  if (!written) {
    err << written.error().full_text() << "\n";
    return kExitFailed;
  }
  out << "signed " << listing.entries.size() << " entries as " << listing.identifier << " for team " << team << "\n";
  return kExitOk;
}

}  // namespace halvo::manifest_tool
