# Writes the C++ source that holds the files of data/ as bytes (see desktop_files.h).
# In: DATA (the data directory), OUTPUT, SIZES (the PNG sizes of the application icon, comma-separated).

function(halvo_bytes file variable)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${variable} "${bytes}" PARENT_SCOPE)
endfunction()

set(arrays "")
set(entries "")
set(index 0)
set(icons)
string(REPLACE "," ";" SIZES "${SIZES}")
foreach(size ${SIZES})
  list(APPEND icons "hicolor/${size}x${size}/apps/com.Halvo.Halvo.png:${size}")
endforeach()
list(APPEND icons "hicolor/scalable/apps/com.Halvo.Halvo.svg:0" "hicolor/symbolic/apps/com.Halvo.Halvo-symbolic.svg:0")
foreach(icon ${icons})
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 path)
  list(GET icon 1 size)
  halvo_bytes(${DATA}/icons/${path} bytes)
  string(APPEND arrays "constexpr unsigned char ICON_${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${path}\", ${size}, ICON_${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
foreach(name dark_png:tray-on-dark-panel.png light_png:tray-on-light-panel.png
             dark_argb:tray-on-dark-panel.argb light_argb:tray-on-light-panel.argb)
  string(REPLACE ":" ";" name "${name}")
  list(GET name 0 symbol)
  list(GET name 1 file)
  halvo_bytes(${DATA}/icons/tray/${file} bytes)
  string(APPEND arrays "constexpr unsigned char TRAY_${symbol}[] = {${bytes}};\n")
endforeach()
halvo_bytes(${DATA}/com.Halvo.Halvo.desktop.in bytes)
string(APPEND arrays "constexpr unsigned char ENTRY[] = {${bytes}};\n")

file(WRITE ${OUTPUT}.tmp "// Generated from data/ by desktop_files.cmake; do not edit.
#include \"agent/desktop/desktop_files.h\"
namespace halvo::desktop {
namespace {
${arrays}
constexpr IconFile ICONS[] = {
${entries}};
}  // namespace
std::span<const IconFile> icon_files() { return ICONS; }
std::string_view desktop_entry_template() { return {reinterpret_cast<const char*>(ENTRY), sizeof ENTRY}; }
std::span<const unsigned char> tray_png(bool dark_panel) {
  if (dark_panel) return TRAY_dark_png;
  return TRAY_light_png;
}
std::span<const unsigned char> tray_argb(bool dark_panel) {
  if (dark_panel) return TRAY_dark_argb;
  return TRAY_light_argb;
}
}  // namespace halvo::desktop
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
