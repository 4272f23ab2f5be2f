#include "protocol/envelope.h"

#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>

namespace halvo::protocol {
namespace {

namespace pb = ::google::protobuf;

// libprotobuf reports a string with invalid UTF-8 by failing the parse *and* writing a line to
// standard error. A peer could flood our stderr that way, and the failure already reaches the caller
// as a Decode error, so those lines are dropped; every other libprotobuf log line still goes through.
// The handler is global to libprotobuf and this codec is its only user in the agent, so it is set
// once, before the first parse.
pb::LogHandler* previous_log_handler = nullptr;

void filter_parser_logs(pb::LogLevel level, const char* filename, int line, const std::string& message) {
  if (message.find("contains invalid UTF-8 data when parsing") != std::string::npos) return;
  if (previous_log_handler != nullptr) previous_log_handler(level, filename, line, message);
}

void quiet_parser_logs() {
  static std::once_flag once;
  std::call_once(once, [] { previous_log_handler = pb::SetLogHandler(&filter_parser_logs); });
}

struct Mistyped {
  const pb::Descriptor* message;
  int number;
};

// libprotobuf keeps a known field that arrived with an unexpected wire type among the unknown fields
// instead of failing, which would let e.g. a varint stand in for a whole oneof member unseen. A
// field number that the descriptor knows can therefore only be in the unknown set by being mistyped.
std::optional<Mistyped> find_mistyped(const pb::Message& msg) {
  const pb::Reflection* reflection = msg.GetReflection();
  const pb::Descriptor* descriptor = msg.GetDescriptor();
  const pb::UnknownFieldSet& unknown = reflection->GetUnknownFields(msg);
  for (int i = 0; i < unknown.field_count(); ++i) {
    int number = unknown.field(i).number();
    if (descriptor->FindFieldByNumber(number) != nullptr) return Mistyped{descriptor, number};
  }
  for (int f = 0; f < descriptor->field_count(); ++f) {
    const pb::FieldDescriptor* field = descriptor->field(f);
    if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      int size = reflection->FieldSize(msg, field);
      for (int j = 0; j < size; ++j) {
        if (auto found = find_mistyped(reflection->GetRepeatedMessage(msg, field, j))) return found;
      }
    } else if (reflection->HasField(msg, field)) {
      if (auto found = find_mistyped(reflection->GetMessage(msg, field))) return found;
    }
  }
  return std::nullopt;
}

constexpr int kInputFrameNumber = v1::Envelope::kInputFrameFieldNumber;

// Input frames arrive many times a second. Clearing the envelope would free the frame and every
// element of its lists only for the next frame to allocate them again; clearing the frame in place
// keeps that storage. Returns whether the frame was kept, i.e. is present whatever the next bytes say.
bool reset_keeping_frame(v1::Envelope& envelope) {
  if (!envelope.has_input_frame()) {
    envelope.Clear();
    return false;
  }
  envelope.clear_protocol_version();
  envelope.clear_seq();
  envelope.mutable_input_frame()->Clear();
  const pb::Reflection* reflection = envelope.GetReflection();
  if (!reflection->GetUnknownFields(envelope).empty()) reflection->MutableUnknownFields(&envelope)->Clear();
  return true;
}

// Whether the top level of already parsed `bytes` holds field `number`; nested content is skipped.
bool has_top_level_field(std::string_view bytes, int number) {
  pb::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
  input.SetRecursionLimit(kRecursionLimit);
  while (std::uint32_t tag = input.ReadTag()) {
    if (pb::internal::WireFormatLite::GetTagFieldNumber(tag) == number) return true;
    if (!pb::internal::WireFormatLite::SkipField(&input, tag)) return false;
  }
  return false;
}

}  // namespace

std::string encode(const v1::Envelope& envelope) {
  std::string out;
  envelope.SerializeToString(&out);
  return out;
}

core::Result<v1::Envelope> decode(std::string_view bytes) {
  v1::Envelope envelope;
  if (auto ok = decode_into(bytes, envelope); !ok) return core::fail(std::move(ok.error()));
  return envelope;
}

core::Result<void> decode_into(std::string_view bytes, v1::Envelope& out) {
  quiet_parser_logs();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    out.Clear();
    return core::fail(core::ErrorKind::Decode, "message too large");
  }
  bool reusing_frame = reset_keeping_frame(out);
  pb::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
  input.SetRecursionLimit(kRecursionLimit);
  // A parse that stops at an end-group tag reports success without consuming everything.
  if (!out.MergeFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
    return core::fail(core::ErrorKind::Decode, "malformed protobuf envelope");
  }
  if (reusing_frame && out.has_input_frame() && !has_top_level_field(bytes, kInputFrameNumber)) {
    out.clear_body();
  }
  if (auto bad = find_mistyped(out)) {
    return core::fail(core::ErrorKind::Decode, "field " + std::to_string(bad->number) + " of " +
                                                   bad->message->full_name() + " has the wrong wire type");
  }
  return {};
}

}  // namespace halvo::protocol
