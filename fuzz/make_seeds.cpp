// Writes the fuzzers' binary seeds into the corpus directory given as the only argument (normally
// fuzz/corpus), and prints the identity fixture header on standard output.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/trust/certificate.h"
#include "core/encoding.h"
#include "fuzz_signing.h"
#include "protocol/envelope.h"

namespace fs = std::filesystem;
namespace v1 = halvo::v1;

namespace {

// Set once by main before any seed is made; write() puts its files below it.
fs::path corpus;

// Stores one seed as corpus/target/name, creating the directory if needed. A file of that name is
// replaced, while other files in the directory stay.
void write(const std::string& target, const std::string& name, std::string_view bytes) {
  fs::create_directories(corpus / target);
  std::ofstream(corpus / target / name, std::ios::binary) << bytes;
}

v1::Envelope from_phone() {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  return envelope;
}

// Builds one message of each kind, writes each alone as a fuzz_envelope seed, then combines the
// same messages into fuzz_session scripts.
void envelopes() {
  v1::Envelope hello = from_phone();
  hello.mutable_hello()->set_client_id("phone-1");
  hello.mutable_hello()->set_client_name("Telefon");
  // Id and token must equal kPairedId and kPairedToken in fuzz_session.cpp, or the scripts that
  // begin with hello no longer come from the phone its store remembers.
  hello.mutable_hello()->set_token("fuzz-token-0123456789abcdefghijklmnopqrstuvw");
  v1::Envelope pair = from_phone();
  // Deliberately not the remembered phone's id, so the session meets this client as a stranger.
  pair.mutable_pair_request()->set_client_id("phone-2");
  pair.mutable_pair_request()->set_client_name("Yeni");
  pair.mutable_pair_request()->set_client_nonce(std::string(16, '\x07'));
  v1::Envelope frame = from_phone();
  v1::InputFrame& input = *frame.mutable_input_frame();
  auto* delta = input.add_pointer();
  delta->set_dx(3.5f);
  delta->set_dy(-2.0f);
  input.add_buttons()->set_button(1);
  input.mutable_buttons(0)->set_down(true);
  input.add_wheels()->set_dy(1.0f);
  input.add_keys()->set_code(4);
  input.mutable_keys(0)->add_modifiers(1);
  input.add_texts()->set_text("Merhaba ğüşiöç");
  input.add_media()->set_action(2);
  input.mutable_pointer_position()->set_x(0.5f);
  input.add_gestures()->set_action(1);
  v1::Envelope decision = from_phone();
  decision.mutable_pair_decision()->set_approve(false);
  v1::Envelope heartbeat = from_phone();
  heartbeat.mutable_heartbeat()->set_unix_ms(1'700'000'000'000);
  v1::Envelope volume = from_phone();
  volume.mutable_volume_level()->set_level(0.25f);
  v1::Envelope end = from_phone();
  end.mutable_session_end()->set_reason("client-closed");

  const std::pair<const char*, const v1::Envelope*> all[] = {{"hello", &hello},         {"pair_request", &pair},
                                                             {"input_frame", &frame},   {"pair_decision", &decision},
                                                             {"heartbeat", &heartbeat}, {"volume", &volume},
                                                             {"session_end", &end}};
  for (auto [name, envelope] : all) write("fuzz_envelope", name, halvo::protocol::encode(*envelope));

  // Session scripts. FuzzedDataProvider takes strings from the front and numbers from the back, so
  // the envelopes go to the front (backslash-escaped, each ended by a backslash and another byte) and
  // the operations, last one first, to the back.
  auto script = [](std::initializer_list<std::pair<std::uint8_t, const v1::Envelope*>> steps) {
    std::string front;
    std::string back;
    for (auto [op, envelope] : steps) {
      // Inserted at the front because the fuzzer reads operations from the last byte backwards:
      // steps 0 then 3 are stored as the bytes 3, 0, and the 0 is read first.
      back.insert(back.begin(), static_cast<char>(op));
      // Operations without an envelope consume no string, so they must add nothing to the front,
      // not even an end mark.
      if (envelope == nullptr) continue;
      for (char c : halvo::protocol::encode(*envelope)) {
        front.push_back(c);
        // The reader turns a doubled backslash back into one; a single one inside an envelope
        // could end the string early.
        if (c == '\\') front.push_back(c);
      }
      // Two characters, a backslash and an x. Without this mark the string would run on into the
      // next envelope or the operation bytes.
      front += "\\x";
    }
    return front + back;
  };
  // The numbers are values of the Op enum in fuzz_session.cpp: 0 hands over an envelope, 1
  // approves, 3 expires the pairing window. Reordering that enum changes what these seeds do.
  write("fuzz_session", "hello_then_input", script({{0, &hello}, {0, &frame}, {0, &volume}, {0, &end}}));
  write("fuzz_session", "pair_then_approve", script({{0, &pair}, {1, nullptr}, {0, &frame}}));
  write("fuzz_session", "pair_then_expire", script({{0, &pair}, {3, nullptr}, {0, &hello}}));
  write("fuzz_session", "pair_then_cancel", script({{0, &pair}, {0, &decision}, {0, &heartbeat}}));
}

// Writes one payload in both forms fuzz_manifest accepts. Its validity spans 2,592,000 seconds, or
// 30 days, from the same second the target's clock starts at. The target adds size % 64 days, so a
// remainder of 10 falls before the expiry and one of 40 after it.
void manifests() {
  const std::string payload = R"({"schema":1,"product":"halvo-desktop","channel":"stable","platform":"linux-x86_64",)"
                              R"("sequence":7,"issued_at":1700000000,"expires_at":1702592000,"version":"1.2.3",)"
                              R"("minimum_version":"1.0.0","notes":{"tr":"Hata düzeltmeleri.","en":"Bug fixes."},)"
                              R"("artifacts":{"linux-x86_64":{"url":"https://updates.halvo.example/updates/desktop/)"
                              R"(linux-x86_64/1.2.3/Halvo-1.2.3.tar.gz","size":1234,"sha256":")" +
                              std::string(64, 'a') + R"("}}})";
  // A nonzero first byte makes the target sign the payload itself.
  write("fuzz_manifest", "signed_by_target", "\x01" + payload);
  // The zero byte needs the count constructor: a "\0" literal would convert to an empty string and
  // the selector would be lost.
  write("fuzz_manifest", "whole_document", std::string(1, '\0') + halvo::fuzz::fuzz_signed_envelope(payload));
}

// Splits one new certificate in two: the certificate goes into identity.json, its private key into
// the header on standard output. The two belong together, so keep both from the same run.
void identity() {
  auto made = halvo::trust::create_certificate();
  if (!made) std::abort();
  nlohmann::ordered_json document;
  document["device_id"] = "0b6f4a52-8c1e-4d7a-9a35-2f1d7c9e0a11";
  document["device_name"] = "Masa";
  document["cert_der"] = halvo::core::base64_encode(made->cert_der);
  write("fuzz_identity", "identity.json", document.dump(2));
  std::cout << "#pragma once\n// Generated by fuzz_make_seeds with corpus/fuzz_identity/identity.json: the private key "
               "of its\n"
               "// certificate, a throwaway key that only the identity fuzzer uses.\n\n#include <string_view>\n\n"
               "namespace halvo::fuzz {\n\ninline constexpr std::string_view kIdentityKeyBase64 =\n    \""
            << halvo::core::base64_encode(made->key_der) << "\";\n\n}  // namespace halvo::fuzz\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    // Goes to standard error because standard output is normally redirected into the header.
    std::cerr << "usage: fuzz_make_seeds CORPUS_DIR > identity_fixture.h\n";
    return 2;
  }
  corpus = argv[1];
  envelopes();
  manifests();
  identity();
  return 0;
}
