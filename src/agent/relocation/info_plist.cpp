/*
 * Parses an XML property list in one forward pass and looks up a top-level string in it.
 * info_plist_value checks the file's size, reads it whole and hands it to parse_info_plist, which
 * runs a Reader over the text. The Reader descends recursively: document() handles the prologue
 * and root, dict() and array() loop over their children, and value() checks one child and calls
 * back into them for nested containers. They share one cursor that only moves forward, so each
 * step relies on the previous one having stopped exactly after what it consumed. The first failure
 * is passed up unchanged and ends the parse with no partial result.
 */
#include "agent/relocation/info_plist.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <utility>

namespace halvo::relocation {
namespace {

// An information property list is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxSize = 1 << 20;
// Bounds the recursion between value(), dict() and array(), which a small file of nested opening
// tags could otherwise drive deep into the stack. The top dictionary's values have depth 1, so a
// value inside 32 containers is accepted and one inside 33 is refused.
constexpr int kMaxDepth = 32;

// Exactly the four characters XML counts as white space; std::isspace would also take vertical tab
// and form feed and depends on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Expects a code point up to 0x10FFFF that is not a surrogate, which entity() checks first. For
// example, 0x20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One tag as next_tag() splits it. `attributes` is the raw rest after the name, leading space
// included; `closing` and `empty` are never both set.
struct Tag {
  std::string name;
  bool closing = false;
  bool empty = false;  // <name/>
  std::string attributes;
};

// Serves one parse: the cursor is never rewound, and after a failure it stays where the failure
// happened.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::optional<InfoStrings> document() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (s_.substr(pos_, 5) == "<?xml" && !skip_past("?>")) return std::nullopt;
    if (!skip_misc()) return std::nullopt;
    // A document type without an internal subset only: entities declared there could expand to anything.
    if (s_.substr(pos_, 9) == "<!DOCTYPE") {
      const auto end = s_.find('>', pos_);
      if (end == std::string_view::npos || s_.substr(pos_, end - pos_).find('[') != std::string_view::npos) {
        return std::nullopt;
      }
      pos_ = end + 1;
    }
    auto plist = next_tag();
    if (!plist || plist->name != "plist" || plist->closing || plist->empty || !plist_attributes(plist->attributes)) {
      return std::nullopt;
    }
    auto top = next_tag();
    if (!top || top->name != "dict" || top->closing) return std::nullopt;
    InfoStrings strings;
    // `<dict/>` has no closing tag to read, so dict() must not run for it; the result is then an
    // empty map, which is different from nothing.
    if (!top->empty && !dict(1, &strings)) return std::nullopt;
    auto end = next_tag();
    // Only white space and comments may follow the root, so text appended after `</plist>` makes
    // the whole document fail.
    if (!end || end->name != "plist" || !end->closing || !skip_misc() || pos_ != s_.size()) return std::nullopt;
    return strings;
  }

 private:
  bool skip_past(std::string_view marker) {
    const auto end = s_.find(marker, pos_);
    if (end == std::string_view::npos) return false;
    pos_ = end + marker.size();
    return true;
  }

  // White space and comments between elements.
  bool skip_misc() {
    // Loops because a comment may be followed by more space and another comment. Only an unclosed
    // comment is a failure; at anything else it stops and leaves the judgement to the caller.
    for (;;) {
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      if (s_.substr(pos_, 4) != "<!--") return true;
      if (!skip_past("-->")) return false;
    }
  }

  static bool plist_attributes(std::string_view attributes) {
    while (!attributes.empty() && is_space(attributes.front())) attributes.remove_prefix(1);
    while (!attributes.empty() && is_space(attributes.back())) attributes.remove_suffix(1);
    return attributes.empty() || attributes == "version=\"1.0\"";
  }

  // Text where a tag is expected fails here, which is how stray characters between elements are
  // refused. As an example, `</dict >` gives closing = true, name "dict" and attributes " ".
  std::optional<Tag> next_tag() {
    if (!skip_misc() || pos_ >= s_.size() || s_[pos_] != '<') return std::nullopt;
    const auto end = s_.find('>', pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view inner = s_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    Tag tag;
    if (!inner.empty() && inner.front() == '/') {
      tag.closing = true;
      inner.remove_prefix(1);
    } else if (!inner.empty() && inner.back() == '/') {
      tag.empty = true;
      inner.remove_suffix(1);
    }
    std::size_t n = 0;
    while (n < inner.size() && (std::isalnum(static_cast<unsigned char>(inner[n])) != 0)) ++n;
    // Markup such as a CDATA section or a processing instruction has no letter or digit after '<',
    // so it ends here.
    if (n == 0) return std::nullopt;
    tag.name = std::string(inner.substr(0, n));
    tag.attributes = std::string(inner.substr(n));
    // Only the root may carry attributes; a closing tag may end in white space.
    for (char c : tag.attributes) {
      if (tag.name != "plist" && !is_space(c)) return std::nullopt;
    }
    // Matters for the root, which the loop above exempts: `<plist-x>` would otherwise be read as
    // plist with the attributes "-x".
    if (!tag.attributes.empty() && !is_space(tag.attributes.front())) return std::nullopt;
    return tag;
  }

  // Character data up to the next '<', with the five predefined entities and character references.
  std::optional<std::string> text() {
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '<') {
      if (s_[pos_] != '&') {
        out += s_[pos_++];
        continue;
      }
      const auto semi = s_.find(';', pos_);
      // The longest useful references, `&#1114111;` and `&#x10FFFF;`, have their semicolon 9
      // places after the ampersand, so a limit of 10 admits them and refuses a bare '&' with a
      // distant semicolon.
      if (semi == std::string_view::npos || semi - pos_ > 10) return std::nullopt;
      const std::string_view name = s_.substr(pos_ + 1, semi - pos_ - 1);
      pos_ = semi + 1;
      if (!entity(name, out)) return std::nullopt;
    }
    return out;
  }

  static bool entity(std::string_view name, std::string& out) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity_name, c] : kNamed) {
      if (name == entity_name) {
        out += c;
        return true;
      }
    }
    if (name.size() < 2 || name.front() != '#') return false;
    // Only a lower-case x marks hexadecimal, as in XML; in `&#X41;` the X is taken as a decimal
    // digit and refused.
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t cp = 0;
    for (char c : digits) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c)) != 0
                        ? (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                        : -1;
      if (d < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      // Checking after each digit keeps cp small enough that the next multiplication by 16 cannot
      // overflow 32 bits. `&#xE9;` goes 14, then 14 * 16 + 9 = 233.
      if (cp > 0x10FFFF) return false;
    }
    // XML allows neither zero nor surrogates, and a surrogate would come out of append_utf8 as
    // invalid UTF-8.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    append_utf8(out, cp);
    return true;
  }

  // The content of a leaf element and its closing tag.
  std::optional<std::string> leaf(const Tag& open) {
    // White space inside the element is kept as content. A comment may stand just before the
    // closing tag, but text after that comment is refused, because next_tag() then finds no '<'.
    if (open.empty) return std::string();
    auto content = text();
    if (!content) return std::nullopt;
    auto close = next_tag();
    if (!close || !close->closing || close->name != open.name) return std::nullopt;
    return content;
  }

  // Checks the form only: an optional sign and at least one decimal digit, with no limit on the
  // size of the number.
  static bool integer(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s) {
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
  }

  // One value; `value_out` receives a string's content.
  bool value(const Tag& open, int depth, std::string* value_out) {
    // A closing tag here means that a value is absent, as in `<key>a</key></dict>`.
    if (open.closing || depth > kMaxDepth) return false;
    // Passing nullptr keeps a nested dictionary's strings out of the result, so they cannot pass
    // for top-level ones.
    if (open.name == "dict") return open.empty || dict(depth + 1, nullptr);
    if (open.name == "array") return open.empty || array(depth + 1);
    if (open.name == "true" || open.name == "false") {
      return open.empty || (next_tag_closes(open.name));
    }
    if (open.name != "string" && open.name != "integer" && open.name != "real" && open.name != "date" &&
        open.name != "data") {
      return false;
    }
    auto content = leaf(open);
    if (!content) return false;
    if (open.name == "integer" && !integer(*content)) return false;
    if (open.name == "string" && value_out != nullptr) *value_out = std::move(*content);
    return true;
  }

  bool next_tag_closes(const std::string& name) {
    auto close = next_tag();
    return close && close->closing && close->name == name;
  }

  bool array(int depth) {
    for (;;) {
      auto tag = next_tag();
      if (!tag) return false;
      if (tag->closing) return tag->name == "array";
      if (!value(*tag, depth, nullptr)) return false;
    }
  }

  // Key and value pairs up to </dict>; a repeated key makes the list ambiguous, so it is refused.
  bool dict(int depth, InfoStrings* strings) {
    // Holds the keys of every kind of value, since `strings` holds only string values and would
    // miss a key repeated with, say, an integer.
    std::map<std::string, bool, std::less<>> seen;
    for (;;) {
      auto tag = next_tag();
      if (!tag) return false;
      if (tag->closing) return tag->name == "dict";
      if (tag->name != "key") return false;
      auto key = leaf(*tag);
      if (!key || !seen.emplace(*key, true).second) return false;
      auto open = next_tag();
      if (!open) return false;
      std::string content;
      // Needed because content also stays empty for other kinds of value; with it `<string/>` is
      // stored as an empty string and `<true/>` is not stored.
      bool is_string = open->name == "string" && !open->closing;
      if (!value(*open, depth, &content)) return false;
      if (strings != nullptr && is_string) strings->emplace(std::move(*key), std::move(content));
    }
  }

  // Not owned, so the text must outlive the Reader. pos_ never passes the end, which the substr
  // calls rely on because they throw beyond it.
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<InfoStrings> parse_info_plist(std::string_view document) { return Reader(document).document(); }

std::optional<std::string> info_plist_value(const std::filesystem::path& bundle, std::string_view key) {
  const auto path = bundle / "Contents" / "Info.plist";
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // Also covers a missing file, for which file_size sets the error. The limit is tested before
  // reading, so an oversized file is never loaded.
  if (error || size > kMaxSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto strings = parse_info_plist(document);
  if (!strings) return std::nullopt;
  const auto found = strings->find(key);
  // A key whose value is not a string ends here too, just like an absent key.
  if (found == strings->end()) return std::nullopt;
  // Values are read as the system's own reader prints them: without surrounding white space.
  std::string_view value = found->second;
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  // Copies, because the view points into the local map. A value of white space alone gives an
  // empty string, not nothing.
  return std::string(value);
}

}  // namespace halvo::relocation
