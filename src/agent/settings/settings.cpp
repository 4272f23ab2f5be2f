#include "agent/settings/settings.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/files.h"
#include "core/json.h"

namespace halvo::settings {
namespace {

using core::Json;

// Each reader accepts exactly the JSON types a typed reader of the field would, and nothing else.
bool read_float(const Json& v, float& out) {
  if (!v.is_number()) return false;  // integers such as 1 are numbers too
  const float value = static_cast<float>(v.get<double>());
  // A number beyond the 32-bit range would become infinity, which has no JSON form: the next save
  // would write null and every later start would fall back to the defaults.
  if (!std::isfinite(value)) return false;
  out = value;
  return true;
}

bool read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool read_port(const Json& v, std::uint16_t& out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint16_t>::max()) return false;
    out = static_cast<std::uint16_t>(n);
    return true;
  }
  // Non-negative integers are read as unsigned, so a signed one is only valid as zero ("-0").
  if (v.is_number_integer() && v.get<std::int64_t>() == 0) {
    out = 0;
    return true;
  }
  return false;
}

bool read_language(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_theme(const Json& v, Theme& out) {
  if (!v.is_string()) return false;
  const auto theme = parse_theme(v.get_ref<const std::string&>());
  if (!theme) return false;
  out = *theme;
  return true;
}

struct Field {
  const char* name;
  bool required;
  bool (*read)(const Json&, Settings&);
};

// In the order the fields are written, which is also the order of the array form.
const std::array<Field, 11> kFields{{
    {"pointer_sensitivity", true, [](const Json& v, Settings& s) { return read_float(v, s.pointer_sensitivity); }},
    {"pointer_acceleration", true, [](const Json& v, Settings& s) { return read_bool(v, s.pointer_acceleration); }},
    {"scroll_sensitivity", true, [](const Json& v, Settings& s) { return read_float(v, s.scroll_sensitivity); }},
    {"launch_on_login", true, [](const Json& v, Settings& s) { return read_bool(v, s.launch_on_login); }},
    {"language", false, [](const Json& v, Settings& s) { return read_language(v, s.language); }},
    {"theme", false, [](const Json& v, Settings& s) { return read_theme(v, s.theme); }},
    {"launch_asked", false, [](const Json& v, Settings& s) { return read_bool(v, s.launch_asked); }},
    {"accessibility_prompt_asked", false,
     [](const Json& v, Settings& s) { return read_bool(v, s.accessibility_prompt_asked); }},
    {"keychain_notice_seen", false, [](const Json& v, Settings& s) { return read_bool(v, s.keychain_notice_seen); }},
    {"auto_update", false, [](const Json& v, Settings& s) { return read_bool(v, s.auto_update); }},
    {"port", true, [](const Json& v, Settings& s) { return read_port(v, s.port); }},
}};

std::optional<Settings> from_object(const Json& object) {
  Settings s;
  for (const Field& field : kFields) {
    const auto it = object.find(field.name);
    if (it == object.end()) {
      if (field.required) return std::nullopt;
      continue;
    }
    if (!field.read(*it, s)) return std::nullopt;
  }
  return s;
}

std::optional<Settings> from_array(const Json& array) {
  if (array.size() != kFields.size()) return std::nullopt;
  Settings s;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!kFields[i].read(array[i], s)) return std::nullopt;
  }
  return s;
}

}  // namespace

std::optional<Settings> Settings::parse(std::string_view text) {
  const core::Result<Json> json = core::parse_json(text);  // refuses duplicated members
  if (!json) return std::nullopt;
  if (json->is_object()) return from_object(*json);
  if (json->is_array()) return from_array(*json);
  return std::nullopt;
}

Settings Settings::load(const std::filesystem::path& dir) {
  const core::Result<std::string> text = core::read_file_limited(dir / "settings.json", kMaxSettingsBytes);
  if (!text) return Settings{};
  // A damaged file (also one too large, or no regular file) is left on disk untouched; the next save
  // replaces it.
  return parse(*text).value_or(Settings{});
}

std::string Settings::to_json() const {
  Json j = Json::object();
  j["pointer_sensitivity"] = core::json_float(pointer_sensitivity);
  j["pointer_acceleration"] = pointer_acceleration;
  j["scroll_sensitivity"] = core::json_float(scroll_sensitivity);
  j["launch_on_login"] = launch_on_login;
  j["language"] = language ? Json(*language) : Json(nullptr);
  j["theme"] = std::string(theme_name(theme));
  j["launch_asked"] = launch_asked;
  j["accessibility_prompt_asked"] = accessibility_prompt_asked;
  j["keychain_notice_seen"] = keychain_notice_seen;
  j["auto_update"] = auto_update;
  j["port"] = port;
  return core::dump_json(j, 2);
}

core::Result<void> Settings::save(const std::filesystem::path& dir) const {
  if (auto made = core::create_dirs(dir); !made) {
    return core::fail(std::move(made.error()).wrap("ayar klasörü oluşturulamadı"));
  }
  // Replaced through a flushed temporary sibling, so a failed or interrupted save never leaves a
  // truncated file that would silently reset every setting at the next start.
  return core::wrap(core::write_atomic(dir / "settings.json", to_json()), "settings.json yazılamadı");
}

}  // namespace halvo::settings
