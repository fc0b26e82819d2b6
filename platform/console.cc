#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/process.h"

namespace platform {
namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// xterm and its locale wrappers (lxterm, uxterm, koi8rxterm) pass their arguments on to xterm.
bool IsXtermFamily(const std::string& path) {
  char resolved[PATH_MAX];
  const std::string real = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  return BaseName(real).find("xterm") != std::string::npos;
}

}  // namespace

bool DebugConsole::Open(const std::string& path_list, std::string* why) {
  if (is_open()) return true;
  std::string reason;
  // One line, for whoever tells the user.
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  const ConsoleTerminal terminal = FindConsoleTerminal(path_list);
  if (terminal.program.empty()) {
    return fail("no terminal emulator (x-terminal-emulator, xterm) for the debug console; going on "
                "without it");
  }
  const std::string reader = terminal.takes_master ? std::string() : FindOnPath("cat", path_list);
  if (!terminal.takes_master && reader.empty()) {
    return fail("no cat to show the debug console in " + terminal.program + "; going on without it");
  }
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    reason = strerror(errno);
    if (master >= 0) ::close(master);
    return fail("no pseudo-terminal for the debug console: " + reason);
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof(name)) != 0) {
    reason = strerror(errno);
    ::close(master);
    return fail("no pseudo-terminal for the debug console: " + reason);
  }
  // Our end of the terminal: never our controlling terminal, so that its closing cannot hang us
  // up, and never handed to any other program we start.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    reason = strerror(errno);
    ::close(master);
    return fail(std::string("cannot open the debug console's ") + name + ": " + reason);
  }
  // xterm announces its window by writing its id to the terminal, as if typed; without echo that
  // stays unread in our input instead of showing in the window, which is to stay empty.
  struct termios modes {};
  if (::tcgetattr(slave, &modes) == 0) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    ::tcsetattr(slave, TCSANOW, &modes);
  }
  std::string error;
  const pid_t pid =
      LaunchProcessKeeping(terminal.program, ConsoleTerminalArgs(terminal, name, master, reader),
                           terminal.takes_master ? master : -1, &error);
  if (pid < 0) {
    ::close(slave);
    ::close(master);
    return fail("cannot start " + terminal.program + " for the debug console: " + error);
  }
  // The terminal ends with us (its end of the pseudo-terminal closes) or when its window is
  // closed; either way it is reaped, not left behind as a zombie.
  std::thread([pid] { ReapProcess(pid); }).detach();
  if (terminal.takes_master) {
    // The terminal holds the master end now; we keep the slave end, as a program keeps its console.
    ::close(master);
    slave_ = slave;
  } else {
    // The terminal's reader holds the slave end; we keep the master end.
    ::close(slave);
    master_ = master;
  }
  return true;
}

DebugConsole::~DebugConsole() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

ConsoleTerminal FindConsoleTerminal(const std::string& path_list) {
  ConsoleTerminal terminal;
  for (const char* name : {"x-terminal-emulator", "xterm"}) {
    const std::string path = FindOnPath(name, path_list);
    if (path.empty()) continue;
    terminal.program = path;
    terminal.takes_master = IsXtermFamily(path);
    break;
  }
  return terminal;
}

std::vector<std::string> ConsoleTerminalArgs(const ConsoleTerminal& terminal,
                                             const std::string& slave_name, int master_fd,
                                             const std::string& reader) {
  std::vector<std::string> args = {"-T", "Orvalen debug console"};
  if (terminal.takes_master) {
    // xterm's slave mode: the pseudo-terminal's name, then the inherited master descriptor.
    args.push_back("-S" + slave_name + "/" + std::to_string(master_fd));
  } else {
    args.insert(args.end(), {"-e", reader, slave_name});
  }
  return args;
}

bool OpenDebugConsole(std::string* why) {
  // Never destroyed: the console stays open until the process itself ends.
  static std::string first_why;
  static DebugConsole* const console = [] {
    auto* c = new DebugConsole;
    const char* path = std::getenv("PATH");
    c->Open(path ? path : "/usr/bin:/bin", &first_why);
    return c;
  }();
  if (why) *why = first_why;
  return console->is_open();
}

}  // namespace platform
