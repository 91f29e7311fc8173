// The programs the benchmarks start, wait for and end, and the files they
// read back.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"

namespace zimbrel::bench {

// Starts `argv` with `environment` applied ("NAME=value" sets, "NAME"
// unsets); standard output and error go to `output` (nothing when empty),
// standard input comes from `input` (nothing when -1). `keep_fd` stays open
// in the child. `server` children die with the bench.
inline pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& environment,
            const std::string& output = "", int keep_fd = -1,
            bool server = false, int input = -1) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (server) prctl(PR_SET_PDEATHSIG, SIGKILL);
  testing::ApplyEnvironment(environment);
  const int null = open("/dev/null", O_RDWR);
  const int out = output.empty()
                      ? null
                      : open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(input >= 0 ? input : null, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  for (int fd = 3; fd < 256; ++fd) {
    if (fd != keep_fd) close(fd);
  }
  execvp(args[0], args.data());
  _exit(127);
}

// The exit status, or nullopt if it still runs after `limit`.
inline std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!WaitFor(pid, std::chrono::seconds(5))) {
    kill(pid, SIGKILL);
    WaitFor(pid, std::chrono::seconds(5));
  }
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

}  // namespace zimbrel::bench
