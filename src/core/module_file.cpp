/*
 * Locates a shared object next to the running executable, reads the build id from its ELF notes
 * and loads it when that id matches. open_module calls check_module, which calls elf_build_id, so
 * a mismatch comes back as an error before dlopen is reached. Errors are handed up through Result
 * at each step.
 */
#include "core/module_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace halvo::core {
namespace {

Error not_ours(const std::filesystem::path& path, std::string_view why) {
  return Error(ErrorKind::Other, path.string() + " " + std::string(why));
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, so the byte 0xa7 becomes "a7".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The build id among the notes of one PT_NOTE segment, if it holds one.
std::optional<std::string> build_id_note(const std::vector<unsigned char>& notes) {
  // `at` is the offset of the current note header. An empty buffer, or a tail shorter than a
  // header, ends the walk without an id.
  std::size_t at = 0;
  while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr header;
    // Copied out because a byte buffer promises no alignment for the header type.
    std::memcpy(&header, notes.data() + at, sizeof header);
    const std::size_t name = at + sizeof header;
    // Name and descriptor are each padded to four bytes: a 20-byte id takes 20, a 5-byte name
    // takes 8.
    const std::size_t desc = name + ((header.n_namesz + 3) & ~std::size_t{3});
    const std::size_t next = desc + ((header.n_descsz + 3) & ~std::size_t{3});
    if (next > notes.size() || next <= at) return std::nullopt;
    // The name size of 4 counts the terminating NUL, which memcmp compares too.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes.data() + name, "GNU", 4) == 0) {
      return hex(notes.data() + desc, header.n_descsz);
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> module_path(std::string_view name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(Error::os(error, "/proc/self/exe okunamadı"));
  // An absolute `name` would replace the directory under path's operator/, so pass a bare file
  // name.
  return self.parent_path() / name;
}

Result<std::string> elf_build_id(const std::filesystem::path& file) {
  // Opened close-on-exec: a program started on another thread meanwhile must not inherit it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno, file.string() + " açılamadı"));
  // A short read counts as failure, so a truncated file never yields a half-filled struct.
  const auto read_at = [fd](void* into, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  };
  std::optional<std::string> id;
  Elf64_Ehdr elf{};
  // The entry size must match because the loop below steps through the table by
  // sizeof(Elf64_Phdr).
  const bool is_elf = read_at(&elf, sizeof elf, 0) && std::memcmp(elf.e_ident, ELFMAG, SELFMAG) == 0 &&
                      elf.e_ident[EI_CLASS] == ELFCLASS64 && elf.e_phentsize == sizeof(Elf64_Phdr);
  for (unsigned i = 0; is_elf && !id && i < elf.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!read_at(&segment, sizeof segment, elf.e_phoff + i * sizeof segment)) break;
    // The cap bounds the allocation; a larger note segment is skipped and the search goes on.
    if (segment.p_type != PT_NOTE || segment.p_filesz > 65536) continue;
    std::vector<unsigned char> notes(segment.p_filesz);
    if (!read_at(notes.data(), notes.size(), segment.p_offset)) break;
    id = build_id_note(notes);
  }
  ::close(fd);
  if (!is_elf) return fail(not_ours(file, "bir ELF nesnesi değil"));
  if (!id) return fail(not_ours(file, "derleme kimliği taşımıyor"));
  return *id;
}

Result<void> check_module(const std::filesystem::path& path, std::string_view build_id) {
  auto found = elf_build_id(path);
  if (!found) return fail(std::move(found.error()));
  // Compared as text, so `build_id` must be lower-case hex like the output of hex().
  if (*found != build_id) {
    return fail(not_ours(path, "bu programın derlemesine ait değil (derleme kimliği " + *found + ", beklenen " +
                                   std::string(build_id) + ")"));
  }
  return {};
}

Result<void*> open_module(const std::filesystem::path& path, std::string_view build_id, const char* entry) {
  // Must come before dlopen, which already runs the module's initialisers.
  if (auto checked = check_module(path, build_id); !checked) return fail(std::move(checked.error()));
  // RTLD_NOW: a module that cannot resolve a symbol fails here, not in the middle of its use. It stays
  // loaded until the process ends: the libraries it maps (GTK, WebKit, libwayland) cannot be unloaded
  // safely.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) return fail(Error(ErrorKind::Other, ::dlerror()));
  void* function = ::dlsym(module, entry);
  if (function == nullptr) return fail(not_ours(path, std::string("içinde ") + entry + " yok"));
  // Returned untyped; the caller must cast it to the entry's real signature.
  return function;
}

}  // namespace halvo::core
