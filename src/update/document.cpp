#include "update/document.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace halvo::update {

namespace {

using Json = nlohmann::json;

// The shared JSON reader refuses every repeated member. The manifest's `artifacts` object needs the
// opposite rule (the later entry wins), so the documents here are read with a parser callback that
// tracks the members of each open object and knows which object is `artifacts`.
class DuplicateCheck {
 public:
  explicit DuplicateCheck(bool artifacts_replace) : artifacts_replace_(artifacts_replace) {}

  bool on_event(Json::parse_event_t event, const Json& parsed) {
    using E = Json::parse_event_t;
    switch (event) {
      case E::object_start: frames_.push_back(Frame{true, replaces_in_new_object(), {}, {}}); break;
      case E::array_start: frames_.push_back(Frame{false, false, {}, {}}); break;
      case E::object_end:
      case E::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case E::key: on_key(parsed.get<std::string>()); break;
      case E::value: break;
    }
    return true;  // nothing is filtered; refusal is reported through duplicated()
  }

  bool duplicated() const { return duplicated_; }

 private:
  struct Frame {
    bool is_object;
    bool later_replaces;
    std::set<std::string> keys;
    std::string last_key;
  };

  // Only the object that is the value of the top-level member "artifacts".
  bool replaces_in_new_object() const {
    return artifacts_replace_ && frames_.size() == 1 && frames_[0].is_object && frames_[0].last_key == "artifacts";
  }

  void on_key(std::string key) {
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    if (!frame.keys.insert(key).second && !frame.later_replaces) duplicated_ = true;
    frame.last_key = std::move(key);
  }

  bool artifacts_replace_;
  bool duplicated_ = false;
  std::vector<Frame> frames_;
};

// A parsed document whose top level is an object, or nothing.
std::optional<Json> read_object(std::string_view text, bool artifacts_replace) {
  DuplicateCheck check(artifacts_replace);
  Json doc = Json::parse(
      text, [&check](int, Json::parse_event_t event, Json& parsed) { return check.on_event(event, parsed); },
      /*allow_exceptions=*/false);
  if (doc.is_discarded() || check.duplicated() || !doc.is_object()) return std::nullopt;
  return doc;
}

// Member readers: absent or of the wrong JSON type gives false, leaving `out` unchanged.
bool read(const Json& obj, const char* name, std::string& out) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read(const Json& obj, const char* name, std::uint64_t& out) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}

bool read(const Json& obj, const char* name, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!read(obj, name, wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

// An optional string member: absent is fine, present must be a string.
bool read_optional(const Json& obj, const char* name, std::string& out) {
  return !obj.contains(name) || read(obj, name, out);
}

bool read_notes(const Json& obj, Notes& out) {
  const auto it = obj.find("notes");
  if (it == obj.end()) return true;
  if (!it->is_object()) return false;
  return read_optional(*it, "tr", out.tr) && read_optional(*it, "en", out.en);
}

bool read_artifacts(const Json& obj, std::map<std::string, Artifact>& out) {
  const auto it = obj.find("artifacts");
  if (it == obj.end() || !it->is_object()) return false;
  for (const auto& [platform, value] : it->items()) {
    Artifact artifact;
    if (!value.is_object() || !read(value, "url", artifact.url) || !read(value, "size", artifact.size) ||
        !read(value, "sha256", artifact.sha256)) {
      return false;
    }
    out[platform] = std::move(artifact);
  }
  return true;
}

bool read_platform(const Json& obj, std::optional<std::string>& out) {
  if (!obj.contains("platform")) return true;
  std::string platform;
  if (!read(obj, "platform", platform)) return false;
  out = std::move(platform);
  return true;
}

}  // namespace

Result<Envelope> parse_envelope(std::string_view json) {
  const auto doc = read_object(json, /*artifacts_replace=*/false);
  Envelope e;
  if (!doc || !read(*doc, "key_id", e.key_id) || !read(*doc, "payload", e.payload) ||
      !read(*doc, "signature", e.signature)) {
    return fail(ErrorKind::Malformed);
  }
  return e;
}

Result<Manifest> parse_manifest(std::string_view json) {
  const auto doc = read_object(json, /*artifacts_replace=*/true);
  if (!doc) return fail(ErrorKind::Malformed);
  const Json& d = *doc;
  Manifest m;
  const bool ok = read(d, "schema", m.schema) && read(d, "product", m.product) && read(d, "channel", m.channel) &&
                  read_platform(d, m.platform) && read(d, "sequence", m.sequence) &&
                  read(d, "issued_at", m.issued_at) && read(d, "expires_at", m.expires_at) &&
                  read(d, "version", m.version) && read(d, "minimum_version", m.minimum_version) &&
                  read_notes(d, m.notes) && read_artifacts(d, m.artifacts);
  if (!ok) return fail(ErrorKind::Malformed);
  return m;
}

}  // namespace halvo::update
