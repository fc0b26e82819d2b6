#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rtc/base/logging.h"

extern char** environ;

namespace platform {
namespace {

// `exec_path` is what the kernel opens; `name` what the program sees as its own name. `keep_fd`,
// when not -1, stays open in the new program (its close-on-exec flag is cleared there alone), so
// that an interpreter started for a script can still open the file through it.
pid_t Spawn(const std::string& exec_path, const std::string& name,
            const std::vector<std::string>& args, const std::string& work_dir, int keep_fd,
            std::string* error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a signal meant for ours (a terminal's interrupt) leaves it be.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, exec_path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::string reason = strerror(rc);
    LOG(LS_WARNING) << "LaunchProcess: cannot start " << name << ": " << reason;
    if (error) *error = reason;
    return -1;
  }
  return pid;
}

}  // namespace

pid_t LaunchProcess(const std::string& path, const std::vector<std::string>& args,
                    const std::string& work_dir, std::string* error) {
  return Spawn(path, path, args, work_dir, -1, error);
}

pid_t LaunchProcessKeeping(const std::string& path, const std::vector<std::string>& args,
                           int keep_fd, std::string* error) {
  return Spawn(path, path, args, std::string(), keep_fd, error);
}

std::string FindOnPath(const std::string& name, const std::string& path_list) {
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    const std::string folder = path_list.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the current folder, which is no place to take a program from.
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

ProgramFile::~ProgramFile() { Close(); }

ProgramFile::ProgramFile(ProgramFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ProgramFile& ProgramFile::operator=(ProgramFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void ProgramFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ProgramFile ProgramFile::OpenPrivate(const std::string& path, std::string* error) {
  ProgramFile file;
  auto fail = [&](const std::string& reason) {
    LOG(LS_WARNING) << "ProgramFile: " << path << ": " << reason;
    if (error) *error = reason;
    file.Close();
    return std::move(file);
  };
  // Non-blocking so that a pipe put under the name cannot hold the open.
  file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (file.fd_ < 0) return fail(strerror(errno));
  struct stat st {};
  if (::fstat(file.fd_, &st) != 0) return fail(strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_uid != ::geteuid()) return fail("owned by another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail("writable by others");
  return file;
}

bool ProgramFile::MakeRunnable() { return fd_ >= 0 && ::fchmod(fd_, S_IRWXU) == 0; }

pid_t LaunchProcess(const ProgramFile& file, const std::string& name,
                    const std::vector<std::string>& args, const std::string& work_dir,
                    std::string* error) {
  if (!file.is_open()) {
    if (error) *error = "no program file";
    return -1;
  }
  // The kernel opens the descriptor's own file through its entry in /proc, in the new process,
  // which has the descriptor too; the name under which the file was found is not looked at again.
  return Spawn("/proc/self/fd/" + std::to_string(file.fd()), name, args, work_dir, file.fd(),
               error);
}

int ReapProcess(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace platform
