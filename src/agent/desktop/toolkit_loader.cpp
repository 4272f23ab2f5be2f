#include "agent/desktop/toolkit_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "input/linux/x11_connection.h"

namespace halvo::desktop {
namespace {

constexpr std::string_view TARGET = "halvo::desktop";

void host_log(log::Level level, std::string_view message, std::string_view error) {
  if (error.empty()) {
    log::event(level, TARGET, message);
  } else {
    log::event(level, TARGET, message, {{"error", std::string(error)}});
  }
}

core::Result<void> host_write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto made = core::create_dirs(path.parent_path()); !made) return made;
  return core::write_atomic(path, bytes);
}

void host_x_display_opened(void* display) { input::x11::adopt_toolkit_display(static_cast<Display*>(display)); }

const ToolkitHost HOST{host_log, host_write_file, host_x_display_opened};

core::Error not_ours(const std::filesystem::path& path, std::string_view why) {
  return core::Error(core::ErrorKind::Other, path.string() + " " + std::string(why));
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += DIGITS[bytes[i] >> 4];
    out += DIGITS[bytes[i] & 15];
  }
  return out;
}

// The build id among the notes of one PT_NOTE segment, if it holds one.
std::optional<std::string> build_id_note(const std::vector<unsigned char>& notes) {
  std::size_t at = 0;
  while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr header;
    std::memcpy(&header, notes.data() + at, sizeof header);
    const std::size_t name = at + sizeof header;
    const std::size_t desc = name + ((header.n_namesz + 3) & ~std::size_t{3});
    const std::size_t next = desc + ((header.n_descsz + 3) & ~std::size_t{3});
    if (next > notes.size() || next <= at) return std::nullopt;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes.data() + name, "GNU", 4) == 0) {
      return hex(notes.data() + desc, header.n_descsz);
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

core::Result<std::filesystem::path> module_path(std::string_view name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return core::fail(core::Error::os(error, "/proc/self/exe okunamadı"));
  return self.parent_path() / name;
}

core::Result<std::string> elf_build_id(const std::filesystem::path& file) {
  // Opened close-on-exec: a program started on another thread meanwhile must not inherit it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(core::Error::from_errno(errno, file.string() + " açılamadı"));
  const auto read_at = [fd](void* into, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  };
  std::optional<std::string> id;
  Elf64_Ehdr elf{};
  const bool is_elf = read_at(&elf, sizeof elf, 0) && std::memcmp(elf.e_ident, ELFMAG, SELFMAG) == 0 &&
                      elf.e_ident[EI_CLASS] == ELFCLASS64 && elf.e_phentsize == sizeof(Elf64_Phdr);
  for (unsigned i = 0; is_elf && !id && i < elf.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!read_at(&segment, sizeof segment, elf.e_phoff + i * sizeof segment)) break;
    if (segment.p_type != PT_NOTE || segment.p_filesz > 65536) continue;
    std::vector<unsigned char> notes(segment.p_filesz);
    if (!read_at(notes.data(), notes.size(), segment.p_offset)) break;
    id = build_id_note(notes);
  }
  ::close(fd);
  if (!is_elf) return core::fail(not_ours(file, "bir ELF nesnesi değil"));
  if (!id) return core::fail(not_ours(file, "derleme kimliği taşımıyor"));
  return *id;
}

namespace {

core::Result<void> check_module(const std::filesystem::path& path, std::string_view build_id) {
  auto found = elf_build_id(path);
  if (!found) return core::fail(std::move(found.error()));
  if (*found != build_id) {
    return core::fail(not_ours(path, "bu programın derlemesine ait değil (derleme kimliği " + *found +
                                         ", beklenen " + std::string(build_id) + ")"));
  }
  return {};
}

}  // namespace

core::Result<void> check_modules() {
  for (const auto& [name, id] : {std::pair{TOOLKIT_MODULE, expected_toolkit_build_id()},
                                 std::pair{WEB_PANELS_MODULE, expected_web_panels_build_id()}}) {
    auto path = module_path(name);
    if (!path) return core::fail(std::move(path.error()));
    if (auto checked = check_module(*path, id); !checked) {
      return core::fail(std::move(checked.error()).wrap("arayüz modülü yüklenemedi"));
    }
  }
  return {};
}

namespace {

// The module's entry function, once the module is checked and loaded.
core::Result<void*> open_module(const std::filesystem::path& path, std::string_view build_id, const char* entry) {
  const auto wrap = [](core::Error error) {
    return core::fail(std::move(error).wrap("arayüz modülü yüklenemedi"));
  };
  if (auto checked = check_module(path, build_id); !checked) return wrap(std::move(checked.error()));
  // RTLD_NOW: a module that cannot resolve a symbol fails here, not in the middle of the interface.
  // It stays loaded until the process ends: GTK and WebKit cannot be unloaded safely.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return wrap(core::Error(core::ErrorKind::Other, ::dlerror()));
  void* function = ::dlsym(module, entry);
  if (function == nullptr) return wrap(not_ours(path, std::string("içinde ") + entry + " yok"));
  return function;
}

template <class T>
using Loader = core::Result<T*> (*)(const std::filesystem::path&, std::string_view);

// The module beside the program, with a log line when it cannot be had.
template <class T>
core::Result<T*> load_beside(const char* name, std::string_view build_id, Loader<T> load) {
  auto path = module_path(name);
  auto loaded = path ? load(*path, build_id) : core::Result<T*>(core::fail(std::move(path.error())));
  if (!loaded) log::error(TARGET, "arayüz başlatılamadı", {{"error", loaded.error().full_text()}});
  return loaded;
}

}  // namespace

core::Result<Toolkit*> load_toolkit(const std::filesystem::path& path, std::string_view build_id) {
  auto entry = open_module(path, build_id, TOOLKIT_ENTRY);
  if (!entry) return core::fail(std::move(entry.error()));
  return reinterpret_cast<ToolkitEntry>(*entry)(&HOST);
}

core::Result<WebPanels*> load_web_panels(const std::filesystem::path& path, std::string_view build_id) {
  auto entry = open_module(path, build_id, WEB_PANELS_ENTRY);
  if (!entry) return core::fail(std::move(entry.error()));
  return reinterpret_cast<WebPanelsEntry>(*entry)(&HOST);
}

core::Result<Toolkit*> interface_toolkit() {
  static const core::Result<Toolkit*> loaded =
      load_beside(TOOLKIT_MODULE, expected_toolkit_build_id(), load_toolkit);
  return loaded;
}

core::Result<WebPanels*> interface_web_panels() {
  static const core::Result<WebPanels*> loaded =
      load_beside(WEB_PANELS_MODULE, expected_web_panels_build_id(), load_web_panels);
  return loaded;
}

}  // namespace halvo::desktop
