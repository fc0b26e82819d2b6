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

// A program file held open from the moment it is read until it is started, so that what runs is
// the very file that was read: a file renamed, removed or put under its name meanwhile changes
// nothing. Only a regular file of this user's that nobody else may write is opened, so that
// nobody else can change its bytes in place either.
class ProgramFile {
 public:
  ProgramFile() = default;
  ~ProgramFile();
  ProgramFile(ProgramFile&& other) noexcept;
  ProgramFile& operator=(ProgramFile&& other) noexcept;
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;

  // Opens `path` for reading, never through a symbolic link; a closed object with the reason in
  // `error` when it is missing, not a regular file, another user's or writable by others.
  static ProgramFile OpenPrivate(const std::string& path, std::string* error = nullptr);

  bool is_open() const { return fd_ >= 0; }
  // The open descriptor, to read the file through (from offset 0 with pread; it is shared).
  int fd() const { return fd_; }
  // Lets its owner run it (and no one else read it); false when that was refused.
  bool MakeRunnable();
  void Close();

 private:
  int fd_ = -1;
};

// Starts the opened file itself, not whatever its path names by now, as LaunchProcess does;
// `name` is the program's own name as it sees it. -1 with the reason in `error` when `file` is
// not open or could not be started (not runnable, no such folder).
pid_t LaunchProcess(const ProgramFile& file, const std::string& name,
                    const std::vector<std::string>& args, const std::string& work_dir,
                    std::string* error = nullptr);

// As LaunchProcess, in our folder, with the open descriptor `keep_fd` handed on to the new program
// under the same number (every other descriptor of ours that is marked close-on-exec stays ours).
pid_t LaunchProcessKeeping(const std::string& path, const std::vector<std::string>& args,
                           int keep_fd, std::string* error = nullptr);

// The full path of the runnable program file `name` in the first folder of `path_list` (folders
// separated by ':', as $PATH) that has one; empty when none has. A name with a '/' is not looked
// up.
std::string FindOnPath(const std::string& name, const std::string& path_list);

// Waits for a started program to end; returns its exit status (as waitpid reports it) or -1.
int ReapProcess(pid_t pid);

}  // namespace platform
