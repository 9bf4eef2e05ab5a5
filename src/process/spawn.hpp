// Starting a child program the one way every runner here does: an argument
// list (never a shell), a process group of its own, stdin from /dev/null,
// stdout and stderr on pipes, no other descriptor of ours, signals as a
// fresh program expects them, and bound to this process's life: the kernel
// kills the child (SIGKILL) when its parent goes, whether the program ends
// normally, crashes or is killed, so no child of a job runs on without us.
//
// The kernel sends that signal when the *thread* that started the child
// ends, not only the process. Every caller here waits for its child on the
// thread that started it (the runner and the probes reap the child before
// they return), and the jobs run on the blocking pool, whose threads live as
// long as the process: a child never outlives the thread it was started from.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/unique_fd.hpp"

namespace korvinta::process {

// Changes to the inherited environment, in order: a value sets the
// variable, nothing removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A started child, not reaped yet: the reading ends of its stdout and
// stderr pipes (close-on-exec).
struct PipedChild {
  pid_t pid = 0;
  UniqueFd out;
  UniqueFd err;
};

// Starts `program` (an absolute path, or a bare name looked up on the
// child's PATH) with `args`, the inherited environment changed by `env`, in
// `working_dir` when one is given. Answers once the program runs. The error
// is an errno value: of the start itself, of the program's folder or of its
// execution (ENOENT, EACCES, ENOEXEC, …); EINVAL when a text the child would
// get (program, argument, environment, folder) holds a NUL.
std::expected<PipedChild, int> spawn_piped_child(
    const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
    const std::optional<std::filesystem::path>& working_dir = std::nullopt);

}  // namespace korvinta::process
