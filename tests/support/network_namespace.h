// NetworkNamespace: a network namespace for tests, out of everyone's way
// (ip netns add), named PREFIX-PID-N, with only its loopback up, and
// optionally its own hosts file (/etc/netns/NAME/hosts, which
// `ip netns exec NAME` mounts over /etc/hosts for the programs it runs).
// Run executes code inside it on the calling thread: a socket made there
// (a test server's) stays in the namespace. The destructor deletes the
// namespace and its hosts file. Needs root and the ip program; otherwise
// Create says why in *skip.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace ferrow::testing {

class NetworkNamespace {
 public:
  // hosts: the text of the namespace's own hosts file; "" for none.
  static std::unique_ptr<NetworkNamespace> Create(const std::string& prefix, const std::string& hosts,
                                                  std::string* skip, std::string* error) {
    if (geteuid() != 0) {
      *skip = "needs root to make a network namespace; skipping";
      return nullptr;
    }
    std::string ip = Find("ip");
    if (ip.empty()) {
      *skip = "the ip program is missing; skipping";
      return nullptr;
    }
    static int counter = 0;
    std::unique_ptr<NetworkNamespace> ns(new NetworkNamespace);
    ns->ip_ = ip;
    ns->name_ = prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    if (Exec({ip, "netns", "add", ns->name_}) != 0) {
      *error = "ip netns add " + ns->name_ + " failed";
      return nullptr;
    }
    ns->created_ = true;
    if (Exec({ip, "-n", ns->name_, "link", "set", "lo", "up"}) != 0) {
      *error = "cannot bring up the loopback of " + ns->name_;
      return nullptr;
    }
    if (!hosts.empty()) {
      std::error_code ec;
      ns->etc_ = "/etc/netns/" + ns->name_;
      std::filesystem::create_directories(ns->etc_, ec);
      std::ofstream out(ns->etc_ + "/hosts");
      out << hosts;
      if (ec || !out.good()) {
        *error = "cannot write " + ns->etc_ + "/hosts";
        return nullptr;
      }
    }
    return ns;
  }

  ~NetworkNamespace() {
    if (created_) Exec({ip_, "netns", "delete", name_});
    if (!etc_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(etc_, ec);
    }
  }

  // Runs fn on this thread inside the namespace, then returns to the
  // thread's own namespace. False when the switch failed.
  template <class F>
  bool Run(F&& fn) const {
    int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (ok) {
      fn();
      setns(own, CLONE_NEWNET);
    }
    if (own >= 0) close(own);
    if (target >= 0) close(target);
    return ok;
  }

  const std::string& name() const { return name_; }
  // The words that run a program inside the namespace, with its hosts file:
  // {"/usr/sbin/ip", "netns", "exec", NAME}.
  std::vector<std::string> Command() const { return {ip_, "netns", "exec", name_}; }

  static std::string Find(const std::string& program) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/", "/usr/local/sbin/"}) {
      std::string path = dir + program;
      if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
  }

  // Starts a program with standard input and output on /dev/null; its PID,
  // or -1.
  static pid_t Spawn(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  // Runs a program to its end; its exit status, or -1.
  static int Exec(const std::vector<std::string>& args) {
    pid_t pid = Spawn(args);
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  NetworkNamespace() = default;

  std::string ip_, name_, etc_;
  bool created_ = false;
};

}  // namespace ferrow::testing
