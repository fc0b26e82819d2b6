// devserver: the development central server on 127.0.0.1.
//
//   devserver --config accounts.json [--port N] [fault switches]
//
// Prints "listening 127.0.0.1:<port>" once it accepts connections, then one line per event, and
// runs until SIGINT or SIGTERM. Exit status: 0 after a signal, 2 for bad arguments or an
// unreadable configuration, 1 when it cannot listen.
#include <getopt.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "src/common/credentials.h"
#include "tools/common/toolargs.h"
#include "tools/devserver/devserver.h"

using toolargs::ParseInt;

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: devserver --config FILE [--port N] [--password-suffix TEXT]\n"
               "  faults: [--close-at login|answer|mid-answer] [--close-times N] [--reset]\n"
               "          [--silent] [--split-writes] [--refuse-login CODE] [--refuse-relogin]\n"
               "          [--robot-first]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path;
  // Of the sign-in group the server takes the suffix its digests are made with; its --port is
  // the one it listens on (0: any).
  toolargs::SignInOptions signin(toolargs::SignInOptions::kSuffix);
  long port = 0;
  devserver::Faults faults;
  enum { kConfig = 1, kPort, kCloseAt, kCloseTimes, kReset, kSilent, kSplit, kRefuseLogin,
         kRefuseRelogin, kRobotFirst, kHelp };
  const std::vector<option> options = signin.Table({
      {"config", required_argument, nullptr, kConfig},
      {"port", required_argument, nullptr, kPort},
      {"close-at", required_argument, nullptr, kCloseAt},
      {"close-times", required_argument, nullptr, kCloseTimes},
      {"reset", no_argument, nullptr, kReset},
      {"silent", no_argument, nullptr, kSilent},
      {"split-writes", no_argument, nullptr, kSplit},
      {"refuse-login", required_argument, nullptr, kRefuseLogin},
      {"refuse-relogin", no_argument, nullptr, kRefuseRelogin},
      {"robot-first", no_argument, nullptr, kRobotFirst},
      {"help", no_argument, nullptr, kHelp},
  });
  int opt;
  long value = 0;
  bool ok = true;
  while ((opt = getopt_long(argc, argv, "", options.data(), nullptr)) != -1) {
    if (signin.Take(opt, optarg, &ok)) continue;
    switch (opt) {
      case kConfig: config_path = optarg; break;
      case kPort:
        if (!ParseInt(optarg, 0, 65535, &port)) {
          std::fprintf(stderr, "devserver: bad port '%s'\n", optarg);
          return 2;
        }
        break;
      case kCloseAt:
        if (std::strcmp(optarg, "login") == 0) {
          faults.close_at = devserver::Faults::CloseAt::kOnLogin;
        } else if (std::strcmp(optarg, "answer") == 0) {
          faults.close_at = devserver::Faults::CloseAt::kAfterAnswer;
        } else if (std::strcmp(optarg, "mid-answer") == 0) {
          faults.close_at = devserver::Faults::CloseAt::kMidAnswer;
        } else {
          std::fprintf(stderr, "devserver: bad --close-at '%s'\n", optarg);
          return 2;
        }
        break;
      case kCloseTimes:
        if (!ParseInt(optarg, -1, 1000000, &value)) {
          std::fprintf(stderr, "devserver: bad --close-times '%s'\n", optarg);
          return 2;
        }
        faults.close_times = static_cast<int>(value);
        break;
      case kReset: faults.reset = true; break;
      case kSilent: faults.silent = true; break;
      case kSplit: faults.split_writes = true; break;
      case kRefuseLogin:
        if (!ParseInt(optarg, 1, 255, &value)) {
          std::fprintf(stderr, "devserver: bad --refuse-login code '%s' (1 to 255)\n", optarg);
          return 2;
        }
        faults.refuse_login = static_cast<int>(value);
        break;
      case kRefuseRelogin: faults.refuse_relogin = true; break;
      case kRobotFirst: faults.robot_first = true; break;
      case kHelp: Usage(); return 0;
      default: Usage(); return 2;
    }
  }
  if (!ok || config_path.empty() || optind != argc) {
    Usage();
    return 2;
  }
  devserver::Config config;
  std::string error;
  if (!devserver::LoadConfigFile(config_path, signin.suffix, &config, &error)) {
    std::fprintf(stderr, "devserver: %s\n", error.c_str());
    return 2;
  }

  // Signals are taken by sigwait below, not by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  devserver::DevServer server(std::move(config));
  server.SetFaults(faults);
  if (!server.Start(static_cast<uint16_t>(port), &error)) {
    std::fprintf(stderr, "devserver: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening 127.0.0.1:%u\n", server.port());
  std::fflush(stdout);

  // Events are printed from a watcher so that the main thread can wait for the signal.
  std::atomic<bool> done{false};
  std::thread printer([&] {
    uint64_t next = 0;
    while (!done) {
      std::vector<std::string> events;
      next = server.EventsSince(next, &events);
      for (const auto& e : events) std::printf("%s\n", e.c_str());
      std::fflush(stdout);
      // Wakes for the next event, or to look at `done` again.
      if (events.empty()) server.WaitForEventsFrom(next, 200);
    }
  });
  int sig = 0;
  sigwait(&signals, &sig);
  done = true;
  printer.join();
  server.Stop();
  return 0;
}
