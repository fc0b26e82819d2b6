// Starting another program beside ours, in place of the desktop shell's "run this file": no shell
// reads the path or the arguments, so neither can change what is run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Starts the program file `path` with `args` (after the program's own name), in the folder
// `work_dir` (empty: ours), and returns its process id, or -1 with the reason in `error` when it
// could not be started (missing file, not executable, no such folder). The new program runs on
// by itself: it is not ended with ours. Whoever keeps running may reap it with ReapProcess.
pid_t LaunchProcess(const std::string& path, const std::vector<std::string>& args,
                    const std::string& work_dir, std::string* error = nullptr);

// Waits for a started program to end; returns its exit status (as waitpid reports it) or -1.
int ReapProcess(pid_t pid);

}  // namespace platform
