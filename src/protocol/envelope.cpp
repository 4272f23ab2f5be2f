#include "protocol/envelope.h"

#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

using Wire = pb::internal::WireFormatLite::WireType;

// What one known field may arrive as: its own wire type, and length-delimited too when it is a
// packable repeated scalar. `nested` is the rule of the field's message type, if it has one.
struct FieldRule {
  bool known = false;
  Wire wire = Wire::WIRETYPE_VARINT;
  bool packable = false;
  int nested = -1;
};

struct MessageRule {
  const pb::Descriptor* descriptor = nullptr;
  std::vector<FieldRule> by_number;  // indexed by field number
};

// The wire types of every field of the Envelope and of the messages below it, built once from the
// descriptors: the decoder then checks a message in one scan of its bytes, without reflection.
class WireRules {
 public:
  WireRules() {
    add(v1::Envelope::descriptor());
    // The empty unknown-field set is made, with an allocation, on its first use; that use (clearing
    // a reused frame's unknown fields) should not fall on a later frame.
    const v1::Envelope& empty = v1::Envelope::default_instance();
    static_cast<void>(empty.GetReflection()->GetUnknownFields(empty));
  }

  // The first field whose wire type its message does not allow, in the order of the bytes. `bytes`
  // must have parsed already, so that every length and tag in them is sound.
  std::optional<Mistyped> check(std::string_view bytes) const { return check(bytes, 0); }

 private:
  int add(const pb::Descriptor* descriptor) {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      if (rules_[i].descriptor == descriptor) return static_cast<int>(i);
    }
    const int index = static_cast<int>(rules_.size());
    rules_.push_back(MessageRule{descriptor, {}});
    std::vector<FieldRule> fields;
    for (int f = 0; f < descriptor->field_count(); ++f) {
      const pb::FieldDescriptor* field = descriptor->field(f);
      const auto number = static_cast<std::size_t>(field->number());
      if (fields.size() <= number) fields.resize(number + 1);
      FieldRule& rule = fields[number];
      rule.known = true;
      rule.wire = pb::internal::WireFormatLite::WireTypeForFieldType(
          static_cast<pb::internal::WireFormatLite::FieldType>(field->type()));
      rule.packable = field->is_packable();
      if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE) rule.nested = add(field->message_type());
    }
    rules_[static_cast<std::size_t>(index)].by_number = std::move(fields);
    return index;
  }

  std::optional<Mistyped> check(std::string_view bytes, int index) const {
    const MessageRule& message = rules_[static_cast<std::size_t>(index)];
    pb::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    input.SetRecursionLimit(kRecursionLimit);
    while (const std::uint32_t tag = input.ReadTag()) {
      const int number = pb::internal::WireFormatLite::GetTagFieldNumber(tag);
      const Wire wire = pb::internal::WireFormatLite::GetTagWireType(tag);
      const FieldRule* rule = static_cast<std::size_t>(number) < message.by_number.size()
                                  ? &message.by_number[static_cast<std::size_t>(number)]
                                  : nullptr;
      if (rule != nullptr && rule->known) {
        const bool allowed = wire == rule->wire || (rule->packable && wire == Wire::WIRETYPE_LENGTH_DELIMITED);
        if (!allowed) return Mistyped{message.descriptor, number};
        if (rule->nested >= 0) {
          std::uint32_t length = 0;
          const void* data = nullptr;
          int size = 0;
          if (!input.ReadVarint32(&length)) return std::nullopt;
          if (length == 0) continue;  // an empty message has nothing to check
          if (!input.GetDirectBufferPointer(&data, &size) || static_cast<std::uint32_t>(size) < length) {
            return std::nullopt;  // cannot happen after a successful parse
          }
          if (auto found = check({static_cast<const char*>(data), length}, rule->nested)) return found;
          input.Skip(static_cast<int>(length));
          continue;
        }
      }
      if (!pb::internal::WireFormatLite::SkipField(&input, tag)) return std::nullopt;
    }
    return std::nullopt;
  }

  std::vector<MessageRule> rules_;
};

// libprotobuf keeps a known field that arrived with an unexpected wire type among the unknown fields
// instead of failing, which would let e.g. a varint stand in for a whole oneof member unseen.
std::optional<Mistyped> find_mistyped(std::string_view bytes) {
  static const WireRules rules;
  return rules.check(bytes);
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
  pb::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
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
  pb::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  input.SetRecursionLimit(kRecursionLimit);
  // A parse that stops at an end-group tag reports success without consuming everything.
  if (!out.MergeFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
    return core::fail(core::ErrorKind::Decode, "malformed protobuf envelope");
  }
  if (reusing_frame && out.has_input_frame() && !has_top_level_field(bytes, kInputFrameNumber)) {
    out.clear_body();
  }
  if (auto bad = find_mistyped(bytes)) {
    return core::fail(core::ErrorKind::Decode, "field " + std::to_string(bad->number) + " of " +
                                                   bad->message->full_name() + " has the wrong wire type");
  }
  return {};
}

}  // namespace halvo::protocol
