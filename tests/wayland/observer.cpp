/*
 * Runs a client with its standard output on a pipe and collects that output line by line.
 * read_all() fills lines_ on its own thread and signals changed_; the waiting and listing methods
 * read lines_ under the same mutex. Lines are only ever appended, so an index from mark() stays
 * valid.
 */
#include "wayland/observer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo::testing {

Observer::Observer(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // These point into argv and env_text, which must outlive the fork. They are built before it so
  // that the child only has to call dup2 and execve.
  std::vector<char*> args, vars;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& v : env_text) vars.push_back(const_cast<char*>(v.c_str()));
  args.push_back(nullptr);
  vars.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent's write end is closed by now; while it stayed open, read_all() would never see the
  // end of the output.
  fd_ = pipe_fds[0];
  reader_ = std::thread([this] { read_all(); });
}

Observer::~Observer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Joined after the client has been reaped, when its end of the pipe is closed, and before fd_ is
  // closed under the reader.
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

// Until the client's end of the pipe closes (it exits).
void Observer::read_all() {
  std::string partial;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    partial.append(buffer, static_cast<std::size_t>(got));
    std::lock_guard lock(mutex_);
    // One read may hold several lines or part of one: "ab\ncd" stores "ab" and keeps "cd" for the
    // next read.
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
      lines_.push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::vector<std::string> Observer::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string Observer::text_from(std::size_t from) const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = from; i < lines_.size(); ++i) out += lines_[i] + "\n";
  return out;
}

std::size_t Observer::mark() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

// `match` runs with the mutex held, so it must not call back into this object.
std::optional<std::string> Observer::wait_for(const std::function<bool(const std::string&)>& match,
                                              std::chrono::milliseconds limit, std::size_t from, std::size_t* at) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (std::size_t i = from;;) {
    for (; i < lines_.size(); ++i) {
      if (match(lines_[i])) {
        if (at != nullptr) *at = i;
        return lines_[i];
      }
    }
    // Waiting releases the mutex, so lines may have arrived even when the deadline passed; they
    // get one last look. `i` keeps its place, so no line is tested twice.
    if (closed_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          if (at != nullptr) *at = i;
          return lines_[i];
        }
      }
      return std::nullopt;
    }
  }
}

std::optional<std::string> Observer::wait_for_prefix(const std::string& prefix, std::chrono::milliseconds limit,
                                                     std::size_t from, std::size_t* at) {
  return wait_for([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, limit, from, at);
}

}  // namespace halvo::testing
