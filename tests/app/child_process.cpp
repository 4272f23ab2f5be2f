/*
 * Runs a program with fork and execve, sends its output to two files and tracks it by its process
 * id. The wait status is collected once, by running() or by wait(), and kept in status_; from then
 * on the id is no longer used, because the system may give it to another process. signal(), wait()
 * and the destructor all go through running() for that reason.
 */
#include "app/child_process.h"
#include "support/files.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace halvo::testing {
namespace {

// Changed names are first left out of the inherited entries, then those with a value are appended,
// so no name appears twice. With A=0, B=2 and C=3 inherited, setting A to 1 and removing B gives
// C=3, A=1.
std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (!changes.contains(entry.substr(0, entry.find('=')))) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve. The
// null at the end is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Root keeps its permission checks once CAP_DAC_OVERRIDE (and the read-search variant) is gone from
// the current and the bounding set; the bounding set makes the loss survive exec. Called between
// fork and exec, so only system calls. Without the power to drop them (not root) the ordinary
// permission checks apply anyway.
void drop_dac_override() {
  prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
  prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
  // Version 3 of the interface takes two 32-bit halves per set, hence the array of two. Pid 0
  // means the caller itself.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  // Both capability numbers are below 32, so only the first half changes. The inheritable set is
  // cleared too, since a root process gets its inheritable capabilities back on exec.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[0].effective &= ~(1u << cap);
    data[0].permitted &= ~(1u << cap);
    data[0].inheritable &= ~(1u << cap);
  }
  syscall(SYS_capset, &header, data);
}

}  // namespace

Child::Child(const ChildOptions& options, const std::filesystem::path& output_dir)
    : out_path_(output_dir / "stdout"), err_path_(output_dir / "stderr") {
  std::filesystem::create_directories(output_dir);
  // All strings and pointer lists are built before the fork, because the child of a process with
  // several threads may not allocate memory.
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = environment(options.env);
  auto argv = pointers(args);
  auto envp = pointers(env);
  // Close-on-exec applies to these descriptors but not to the copies dup2 makes, so the program
  // gets its standard output and error and no spare descriptors.
  const int out_fd = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0 || err_fd < 0) return;

  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    if (options.without_dac_override) drop_dac_override();
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. The child then counts as started and wait() gives 127;
    // _exit skips the exit handlers and buffers copied from the test.
    _exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
}

Child::~Child() {
  if (running()) {
    signal(SIGKILL);
    (void)wait(std::chrono::seconds(10));
  }
}

// waitpid with WNOHANG gives 0 while the child lives and its id once it has ended, which also
// reaps it.
bool Child::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) status_ = status;
  return r == 0;
}

void Child::signal(int signal_number) {
  if (running()) ::kill(pid_, signal_number);
}

// A child that never started is not running, so this returns nullopt at once. After a time-out the
// child has not been reaped, so its id still belongs to it when SIGKILL is sent.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (!eventually([&] { return !running(); }, limit)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
    return std::nullopt;
  }
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

std::string Child::out() const { return read_text(out_path_); }
std::string Child::err() const { return read_text(err_path_); }

// The probe runs in a forked child because dropped capabilities cannot be regained. Only EACCES
// counts as a refusal; a mkdir that fails for another reason gives false.
bool permission_denial_works(const std::filesystem::path& read_only_dir) {
  const std::string probe = (read_only_dir / "probe").string();
  const pid_t pid = fork();
  if (pid == 0) {
    drop_dac_override();
    const bool denied = mkdir(probe.c_str(), 0777) != 0 && errno == EACCES;
    _exit(denied ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace halvo::testing
