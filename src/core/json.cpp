#include "core/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace halvo::core {
namespace {

// Builds the document with the library's own DOM builder while refusing a member name that repeats
// within one object; the library itself would silently keep one of the values.
class StrictSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictSax(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }

  bool start_object(std::size_t n) {
    names_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(string_t& name) {
    if (!names_.back().insert(name).second) {
      error_ = "yinelenen üye adı \"" + name + "\"";
      return false;
    }
    return dom_.key(name);
  }
  bool end_object() {
    names_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string_view what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says where and why.
    if (auto end = what.find("] "); !what.empty() && what.front() == '[' && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    error_ = std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::set<std::string>> names_;
  std::string error_;
};

bool is_exact_float(double d) {
  return std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max() &&
         static_cast<double>(static_cast<float>(d)) == d;
}

std::string scalar_text(const Json& v) {
  if (v.is_number_float() && is_exact_float(v.get<double>())) return float_text(static_cast<float>(v.get<double>()));
  // Bytes that are not UTF-8 are replaced rather than thrown on, so a record is always writable.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void newline(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

// Mirrors the library's dump(): "key": value with one space after the colon when indenting, none when
// compact; empty containers as {} and [].
void write(std::string& out, const Json& v, int indent, int depth) {
  if (!v.is_object() && !v.is_array()) {
    out += scalar_text(v);
    return;
  }
  const bool object = v.is_object();
  out += object ? '{' : '[';
  if (v.empty()) {
    out += object ? '}' : ']';
    return;
  }
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ',';
    first = false;
    newline(out, indent, depth + 1);
    if (object) {
      out += scalar_text(Json(it.key()));
      out += indent < 0 ? ":" : ": ";
    }
    write(out, *it, indent, depth + 1);
  }
  newline(out, indent, depth);
  out += object ? '}' : ']';
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json root;
  StrictSax sax(root);
  if (!Json::sax_parse(text.begin(), text.end(), &sax)) {
    return fail(ErrorKind::Parse, "JSON okunamadı: " + sax.error());
  }
  return root;
}

std::string float_text(float value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  // The plain overload gives the shortest text that reads back as the same float.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, end);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

Json json_float(float value) { return Json(static_cast<double>(value)); }

std::string dump_json(const Json& value, int indent) {
  std::string out;
  write(out, value, indent, 0);
  return out;
}

}  // namespace halvo::core
