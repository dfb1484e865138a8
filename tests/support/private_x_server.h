#pragma once
// A private Xvfb for tests that need a real X server; its display name comes back on a pipe
// (-displayfd), so no number is guessed. -noreset: on a reset (last client gone) it would write
// that pipe again, find it closed and quit. display() is empty when no Xvfb could start.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (access(kXvfb, X_OK) != 0 || pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl(kXvfb, kXvfb, "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() {
    if (pid_ > 0) kill(pid_, SIGTERM), waitpid(pid_, nullptr, 0);
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  static constexpr const char* kXvfb = "/usr/bin/Xvfb";
  pid_t pid_ = -1;
  std::string display_;
};
