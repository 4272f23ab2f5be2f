/*
 * Carries out a parsed invocation and turns its outcome into an exit status. Pairing connects,
 * waits for the decision and stores the token with the peer's address and fingerprint; the other
 * commands load that state, connect and authenticate through open_session before doing their work.
 * Input commands first become a closure that builds the envelope, because the Messages object it
 * needs belongs to a client that does not exist yet. Arguments are checked before a connection is
 * attempted, so a bad one costs no network traffic.
 */
#include <charconv>
#include <cmath>
#include <functional>
#include <ostream>

#include "cli.h"
#include "client.h"
#include "core/crypto.h"
#include "core/json.h"
#include "flows.h"
#include "state_file.h"

namespace halvo::phone::cli {
namespace {

constexpr const char* kDefaultName = "halvo-phone";
using Build = std::function<v1::Envelope(Messages&)>;

// Returns 1 so that callers can write "return report(...)"; usage does the same with 2.
int report(std::ostream& err, const Failure& failure) {
  // A refusal is the agent's own sentence, meant for the user as it is.
  if (failure.refusal) {
    err << failure.refusal->message() << "\n";
  } else {
    err << "halvo-phone: " << failure.message() << "\n";
  }
  return 1;
}

int usage(std::ostream& err, const std::string& why) {
  err << "halvo-phone: " << why << "\n";
  return 2;
}

// Accepts only text that is a number to its last character: "1.5" passes, "1.5x" and "+2" do not.
// from_chars also reads "inf" and "nan", which is why isfinite is tested, and it ignores the
// locale, so the decimal sign is always a point.
std::optional<float> parse_float(const std::string& text) {
  float value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<Build> key_builder(const Invocation& inv, std::ostream& err) {
  const auto key = parse_key(inv.arguments[0]);
  const auto modifiers = parse_modifiers(inv.modifiers);
  if (!key) {
    usage(err, "unknown key " + inv.arguments[0]);
    return std::nullopt;
  }
  if (!modifiers) {
    usage(err, "unknown modifier in " + inv.modifiers);
    return std::nullopt;
  }
  // Captures by value, because the closure runs after this function's locals are gone.
  return Build([=](Messages& m) { return m.key(*key, *modifiers); });
}

// The envelope an input command sends, checked before any connection is made.
std::optional<Build> input_builder(const Invocation& inv, std::ostream& err) {
  // Indexing a[0] and a[1] below relies on the argument counts that parse has already enforced.
  const auto& a = inv.arguments;
  if (inv.command == "move" || inv.command == "position" || inv.command == "scroll") {
    const auto x = parse_float(a[0]);
    const auto y = parse_float(a[1]);
    if (!x || !y) {
      usage(err, inv.command + " needs two numbers");
      return std::nullopt;
    }
    if (inv.command == "move") return Build([=](Messages& m) { return m.move(*x, *y); });
    if (inv.command == "scroll") return Build([=](Messages& m) { return m.scroll(*x, *y); });
    return Build([=](Messages& m) { return m.position(*x, *y); });
  }
  if (inv.command == "click") {
    // A bare "click" means the left button.
    const auto button = parse_button(a.empty() ? "left" : a[0]);
    if (!button) {
      usage(err, "click takes left, right or middle");
      return std::nullopt;
    }
    return Build([=](Messages& m) { return m.click(*button); });
  }
  if (inv.command == "type") return Build([text = a[0]](Messages& m) { return m.type(text); });
  // Whatever was not matched above is treated as key. This holds because parse admits only known
  // commands and execute takes pair, hello and volume out first; a new input command needs its own
  // branch above this line.
  return key_builder(inv, err);
}

core::Json capabilities_json(const v1::Capabilities& c) {
  // Keeps "not reported" apart from "no": an absent field becomes null, a present false becomes
  // false.
  auto flag = [](bool present, bool value) { return present ? core::Json(value) : core::Json(nullptr); };
  core::Json doc = core::Json::object();
  doc["pointer"] = flag(c.has_pointer(), c.pointer());
  doc["keyboard"] = flag(c.has_keyboard(), c.keyboard());
  doc["scroll"] = flag(c.has_scroll(), c.scroll());
  doc["media"] = flag(c.has_media(), c.media());
  doc["accessibility_granted"] = flag(c.has_accessibility_granted(), c.accessibility_granted());
  doc["os"] = c.os();
  doc["os_version"] = c.os_version();
  doc["helper_version"] = c.helper_version();
  // Set before the loop so that an agent without warnings still yields an empty array.
  doc["warnings"] = core::Json::array();
  for (const auto& warning : c.warnings()) doc["warnings"].push_back(warning);
  doc["tv_adapter"] = flag(c.has_tv_adapter(), c.tv_adapter());
  doc["platform_family"] = c.platform_family();
  doc["volume_level"] = flag(c.has_volume_level(), c.volume_level());
  doc["pad_gestures"] = flag(c.has_pad_gestures(), c.pad_gestures());
  return doc;
}

// An authenticated connection together with what the agent said it can do. Whoever receives it
// closes the client.
struct Session {
  Client client;
  v1::Capabilities capabilities;
};

core::Result<PhoneState> paired_state(const Invocation& inv) {
  auto loaded = load_state(inv.state_path);
  if (!loaded) return core::fail(std::move(loaded.error()));
  // The state can be absent without an error, so the result holds an optional. A state with an
  // empty token also counts as unpaired.
  if (!*loaded || (*loaded)->token.empty()) {
    return core::fail(core::ErrorKind::Other, "not paired yet; run halvo-phone pair HOST[:PORT] first");
  }
  return std::move(**loaded);
}

// Connects to the paired agent (or `endpoint` when given) and authenticates with the stored token.
// The connection is pinned to the stored fingerprint unless --fingerprint names another, so the
// token never reaches a certificate it was not issued by.
Outcome<Session> open_session(const Invocation& inv, std::optional<std::string> endpoint) {
  auto state = paired_state(inv);
  if (!state) return tl::unexpected(Failure(std::move(state.error())));
  // The address is chosen in this order: the command's own argument, then --host, then the stored
  // host and port.
  if (!endpoint) endpoint = inv.host;
  std::pair<std::string, std::uint16_t> target{state->host, state->port};
  if (endpoint) {
    auto parsed = parse_endpoint(*endpoint);
    if (!parsed) return tl::unexpected(Failure(core::Error(core::ErrorKind::Other, "bad address " + *endpoint)));
    // A given address replaces host and port together; the stored port is not combined with a new
    // host.
    target = *parsed;
  }
  ConnectOptions options;
  options.fingerprint = inv.fingerprint.empty() ? state->fingerprint : inv.fingerprint;
  auto client = connect(target.first, target.second, options);
  if (!client) return tl::unexpected(std::move(client.error()));
  // --id and --name override the stored identity for this connection only, since nothing is saved
  // here.
  const Phone phone{inv.client_id.empty() ? state->client_id : inv.client_id,
                    inv.name.empty() ? state->client_name : inv.name};
  auto capabilities = hello(*client, phone, state->token);
  if (!capabilities) return tl::unexpected(std::move(capabilities.error()));
  return Session{std::move(*client), std::move(*capabilities)};
}

int do_hello(const Invocation& inv, std::ostream& out, std::ostream& err) {
  std::optional<std::string> endpoint;
  if (!inv.arguments.empty()) endpoint = inv.arguments[0];
  auto session = open_session(inv, endpoint);
  if (!session) return report(err, session.error());
  out << core::dump_json(capabilities_json(session->capabilities)) << "\n";
  session->client.close();
  return 0;
}

int do_input(const Invocation& inv, std::ostream& err) {
  // Built before open_session, so "move a 3" ends with status 2 without reading the state file or
  // connecting. input_builder has already printed the reason.
  const auto build = input_builder(inv, err);
  if (!build) return 2;
  auto session = open_session(inv, std::nullopt);
  if (!session) return report(err, session.error());
  auto& client = session->client;
  // The outcome is kept so that the connection is closed on success and failure alike before the
  // status is decided.
  auto sent = send_confirmed(client, (*build)(client.messages()));
  client.close();
  return sent ? 0 : report(err, sent.error());
}

int do_volume(const Invocation& inv, std::ostream& out, std::ostream& err) {
  // Stays empty when no level was given, which is different from a level of 0.0.
  std::optional<float> level;
  if (!inv.arguments.empty()) {
    level = parse_float(inv.arguments[0]);
    // Both ends are allowed; 1.5 is a usage error with status 2. The test for an empty level must
    // come first, because the comparisons dereference it.
    if (!level || *level < 0.0f || *level > 1.0f) return usage(err, "volume takes a level from 0.0 to 1.0");
  }
  auto session = open_session(inv, std::nullopt);
  if (!session) return report(err, session.error());
  auto reported = volume(session->client, level);
  session->client.close();
  if (!reported) return report(err, reported.error());
  // Prints the level that came back from the call, not the one that was asked for.
  out << core::float_text(*reported) << "\n";
  return 0;
}

// Who this phone is: --id and --name first, then what an earlier pairing stored.
Phone pairing_phone(const Invocation& inv, const std::optional<PhoneState>& known) {
  Phone phone{inv.client_id, inv.name};
  // The stored id is reused before a new one is made, so pairing again with the same state file
  // keeps the phone's identity. A random UUID is only the last resort.
  if (phone.client_id.empty()) phone.client_id = known ? known->client_id : std::string();
  if (phone.client_id.empty()) phone.client_id = core::uuid_v4();
  if (phone.name.empty()) phone.name = known && !known->client_name.empty() ? known->client_name : kDefaultName;
  return phone;
}

int do_pair(const Invocation& inv, std::ostream& out, std::ostream& err) {
  const auto target = parse_endpoint(inv.arguments[0]);
  if (!target) return usage(err, "bad address " + inv.arguments[0]);
  // An unreadable state ends the command before any connection, whereas an absent one just means
  // there is no earlier identity to reuse.
  auto known = load_state(inv.state_path);
  if (!known) return report(err, Failure(std::move(known.error())));
  const Phone phone = pairing_phone(inv, *known);
  ConnectOptions connect_options;
  // Only --fingerprint is used here; unlike in open_session, a fingerprint stored by an earlier
  // pairing plays no part.
  connect_options.fingerprint = inv.fingerprint;
  auto client = connect(target->first, target->second, connect_options);
  if (!client) return report(err, client.error());
  // The callbacks below capture this and other locals by reference, so they must not be called
  // after do_pair returns.
  std::optional<core::Error> save_error;
  PairOptions options;
  options.decision_wait = inv.decision_wait;
  options.on_challenge = [&](const v1::PairChallenge& challenge) {
    // std::endl flushes, so the user sees the code while pair is still waiting for the decision.
    out << "code: " << challenge.code() << "\nfingerprint: " << challenge.fingerprint()
        << "\nwaiting for the decision on the computer..." << std::endl;
  };
  options.on_result = [&](const v1::PairResult& result) {
    // Stores the address as dialled and the fingerprint taken from the connection itself;
    // open_session later uses both to reach and pin the same agent.
    const PhoneState state{target->first, target->second, phone.client_id,
                           phone.name,    result.token(), client->peer_fingerprint()};
    // The callback returns nothing, so a failed save is handed to the outer function through
    // save_error.
    if (auto saved = save_state(inv.state_path, state); !saved) save_error = std::move(saved.error());
  };
  auto paired = pair(*client, phone, options);
  client->close();
  // Tested before the pairing result: a token that could not be kept leaves later commands unable
  // to authenticate, so the command fails with status 1 even if the agent accepted.
  if (save_error) return report(err, Failure(save_error->wrap("could not keep the token")));
  if (!paired) return report(err, paired.error());
  out << "paired with " << paired->device_name << " (" << paired->device_id << ")\n";
  return 0;
}

}  // namespace

// Commands not named here go to do_input, which relies on parse having rejected unknown names.
int execute(const Invocation& inv, std::ostream& out, std::ostream& err) {
  if (inv.command == "pair") return do_pair(inv, out, err);
  if (inv.command == "hello") return do_hello(inv, out, err);
  if (inv.command == "volume") return do_volume(inv, out, err);
  return do_input(inv, err);
}

}  // namespace halvo::phone::cli
