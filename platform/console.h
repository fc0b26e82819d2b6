// The debug console the configuration can ask for. A desktop program elsewhere gets a console
// window of its own; here it is a terminal window started on a pseudo-terminal that the program
// holds for its whole run, so the window lives exactly as long as the program. The program writes
// nothing to it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The terminal that shows the console.
struct ConsoleTerminal {
  std::string program;  // its full path; empty when none is installed
  // xterm (also under the system's x-terminal-emulator name) takes the pseudo-terminal's master
  // end itself; any other terminal runs a reader of its slave end.
  bool takes_master = false;
};

// The system's default terminal (x-terminal-emulator), else xterm, found on `path_list` (as $PATH).
ConsoleTerminal FindConsoleTerminal(const std::string& path_list);

// The terminal's arguments for the pseudo-terminal whose slave end is `slave_name` (/dev/pts/N)
// and whose master end the terminal inherits as descriptor `master_fd`; `reader` is the program
// that shows the slave end in a terminal that does not take the master (cat).
std::vector<std::string> ConsoleTerminalArgs(const ConsoleTerminal& terminal,
                                             const std::string& slave_name, int master_fd,
                                             const std::string& reader);

// A terminal window on a pseudo-terminal of ours: the window lasts until this object (with its
// end of the pseudo-terminal) goes, or until its user closes it.
class DebugConsole {
 public:
  DebugConsole() = default;
  ~DebugConsole();
  DebugConsole(const DebugConsole&) = delete;
  DebugConsole& operator=(const DebugConsole&) = delete;

  // Starts the terminal found on `path_list`. False, with the reason in one line in `why`, when
  // none is installed or it cannot be started.
  bool Open(const std::string& path_list, std::string* why = nullptr);
  bool is_open() const { return master_ >= 0 || slave_ >= 0; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Opens the process's console, held until the process ends, once; later calls answer as the
// first did (and give its reason). The program goes on without a console when this fails.
bool OpenDebugConsole(std::string* why = nullptr);

}  // namespace platform
