// fake_caldav_server: the in-memory FakeCaldav as a process of its own, for
// the macro benchmark (bench/macro.sh). It serves one user with the calendars
// named on the command line (default "Work") on 127.0.0.1, writes its port to
// the file given by -port-file, answers GET /_fake/stats with the number of
// requests and connections counted since the last GET /_fake/reset, and ends on
// SIGTERM or SIGINT.
//
//   fake_caldav_server -port-file /tmp/port [-port N] [Work Home ...]
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/e2e/support/fake_caldav.h"

int main(int argc, char** argv) {
  std::string port_file;
  int port = 0;
  std::vector<std::string> calendars;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-port-file" && i + 1 < argc) {
      port_file = argv[++i];
    } else if (arg == "-port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      calendars.push_back(arg);
    }
  }
  if (calendars.empty()) calendars.push_back("Work");

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  ferrow::testing::FakeCaldav server(calendars, port);
  if (!server.ok()) {
    std::fprintf(stderr, "fake_caldav_server: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  if (!port_file.empty()) {
    std::ofstream out(port_file + ".tmp");
    out << server.port() << "\n";
    out.close();
    std::rename((port_file + ".tmp").c_str(), port_file.c_str());
  }
  std::cerr << "fake_caldav_server: listening on " << server.url() << "\n";
  int sig = 0;
  sigwait(&stop, &sig);
  server.Stop();
  std::cout << "requests " << server.Requests().size() << "\nconnections " << server.Connections()
            << "\n";
  return 0;
}
