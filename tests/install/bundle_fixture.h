#pragma once
// Application bundles made of real files for the relocation tests, and a snapshot of a tree to show
// that nothing in it changed.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/files.h"

namespace halvo::testing {

inline constexpr const char* kTestIdentifier = "com.halvo.agent";

inline std::string info_plist(const std::string& identifier, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleExecutable</key>\n  <string>halvo</string>\n"
         "  <key>CFBundleIdentifier</key>\n  <string>" +
         identifier +
         "</string>\n"
         "  <key>CFBundleShortVersionString</key>\n  <string>" +
         version +
         "</string>\n"
         "  <key>LSUIElement</key>\n  <true/>\n"
         "</dict>\n</plist>\n";
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A bundle whose program is `program` with the interface modules beside it (hard links when on the
// same file system, else copies) or, without one, a small script.
inline void make_bundle(const std::filesystem::path& bundle, const std::string& version,
                        const std::string& identifier = kTestIdentifier, const std::filesystem::path& program = {}) {
  const auto exe = bundle / "Contents/MacOS/halvo";
  std::filesystem::create_directories(exe.parent_path());
  write_text(bundle / "Contents/Info.plist", info_plist(identifier, version));
  if (program.empty()) {
    write_text(exe, "#!/bin/sh\necho " + version + "\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  } else {
    // The program with its interface modules beside it, as a release lays them out.
    for (const std::string name : {"halvo", "halvo-interface.so", "halvo-web-panels.so"}) {
      const auto from = program.parent_path() / (name == "halvo" ? program.filename() : std::filesystem::path(name));
      const auto to = exe.parent_path() / name;
      if (name != "halvo" && !std::filesystem::exists(from)) continue;
      if (::link(from.c_str(), to.c_str()) != 0) std::filesystem::copy_file(from, to);
    }
  }
}

// Every path under `root` with its content (directories with a marker; large files, such as a built
// program, with their size and modification time, which is quicker than reading them).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code e;
  for (auto it = std::filesystem::recursive_directory_iterator(root, e);
       it != std::filesystem::recursive_directory_iterator(); it.increment(e)) {
    const auto relative = it->path().lexically_relative(root).string();
    if (!it->is_regular_file()) {
      tree[relative] = "<dir>";
    } else if (it->file_size() > (1u << 20)) {
      tree[relative] =
          std::to_string(it->file_size()) + "@" + std::to_string(it->last_write_time().time_since_epoch().count());
    } else {
      tree[relative] = read_text(it->path());
    }
  }
  return tree;
}

}  // namespace halvo::testing
