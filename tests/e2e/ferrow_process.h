// RunFerrow: runs the built ferrow binary (FERROW_BINARY_DIR "/ferrow") as a
// child process for end-to-end tests, with the given arguments, standard
// input and extra environment, and collects its standard output, standard
// error and exit status apart. The child is given at most `timeout`; after
// that it is killed (by its PID) and timed_out is set.
//
// Unless the run's environment names one, each run gets a runtime folder
// (XDG_RUNTIME_DIR) of its own for its calendar lock, and a run that ends by
// itself, however it ends, must leave that folder empty.
//
//   ferrow::testing::FerrowResult r = ferrow::testing::RunFerrow({"-version"});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.err, "1.2.4\n");
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace ferrow::testing {

struct FerrowRun {
  std::string stdin_data;
  // Added to (or replacing in) the test's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Argument zero; the usage listing shows it ("Usage of ferrow:").
  std::string argv0 = "ferrow";
  std::chrono::seconds timeout{120};
  // Told the child's PID once it runs (a test that kills it midway).
  std::function<void(pid_t)> started;
  // A command the binary runs under, its first word a path: {"/usr/sbin/ip",
  // "netns", "exec", NAME} runs "ip netns exec NAME FERROW_BINARY ARGS...".
  std::vector<std::string> wrapper;
  // Another ferrow binary run in place of the built one (an earlier version).
  std::string binary = "";
};

struct FerrowResult {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out;  // standard output
  std::string err;  // standard error
  bool timed_out = false;
};

inline FerrowResult RunFerrow(const std::vector<std::string>& args, const FerrowRun& run = {}) {
  FerrowResult result;
  // FERROW_TEST_BINARY runs every test against another build (an earlier
  // one, to see a test fail on the code it guards against).
  const char* other = std::getenv("FERROW_TEST_BINARY");
  const std::string built = other != nullptr && *other != '\0' ? other : FERROW_BINARY_DIR "/ferrow";
  const std::string binary = run.binary.empty() ? built : run.binary;

  std::vector<std::string> argv_text = {run.argv0};
  if (!run.wrapper.empty()) {
    argv_text = run.wrapper;
    argv_text.push_back(binary);
  }
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  const std::string program = run.wrapper.empty() ? binary : run.wrapper[0];
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::pair<std::string, std::string>> env = run.env;
  std::string runtime_dir;
  bool own_runtime_dir = true;
  for (const auto& entry : env) own_runtime_dir &= entry.first != "XDG_RUNTIME_DIR";
  if (own_runtime_dir) {
    std::string pattern = ::testing::TempDir() + "ferrow_run_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      runtime_dir = pattern;
      env.emplace_back("XDG_RUNTIME_DIR", runtime_dir);
    }
  }

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A child that exits without reading its input must not end the test.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  // posix_spawn rather than fork: the child shares the test's memory until
  // it execs, so a test process of hundreds of megabytes neither copies its
  // page tables nor takes a copy-on-write fault per page it writes next.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawn_error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) pid = -1;
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid > 0 && run.started) run.started(pid);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.err = std::string("posix_spawn: ") + std::strerror(spawn_error);
    return result;
  }

  // Feed standard input and drain both outputs together, so no pipe fills up.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int in_fd = in[1];
  if (run.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      if (fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      ssize_t n = write(in_fd, run.stdin_data.data() + written, run.stdin_data.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = run.stdin_data.size();  // reader gone
      if (written == run.stdin_data.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) == pid) {
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  }
  if (!runtime_dir.empty()) {
    std::error_code ec;
    if (WIFEXITED(wstatus) && !std::filesystem::is_empty(runtime_dir, ec)) {
      ADD_FAILURE() << "the run (status " << result.status << ") left its lock file behind in " << runtime_dir;
    }
    std::filesystem::remove_all(runtime_dir, ec);
  }
  return result;
}

}  // namespace ferrow::testing
