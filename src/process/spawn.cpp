#include "process/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace korvinta::process {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& [name, value] : changes) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

// A bare program name is looked up on the child's PATH, the way the child's
// own shell would; a name with a "/" is taken as it is.
std::expected<std::string, int> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  std::string_view path_list = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : env) {
    if (entry.starts_with("PATH=")) path_list = std::string_view(entry).substr(5);
  }
  int error = ENOENT;
  while (true) {
    const size_t colon = path_list.find(':');
    std::string_view dir = path_list.substr(0, colon);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno == EACCES) error = EACCES;
    if (colon == std::string_view::npos) break;
    path_list.remove_prefix(colon + 1);
  }
  return std::unexpected(error);
}

// Signals a fresh program expects at their defaults, whatever this process
// ignores (SIGPIPE above all). Caught signals go back to their defaults with
// the exec anyway.
constexpr std::array kDefaultSignals = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGCHLD,
                                        SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM};

// Everything the child needs, made before the fork: between the fork and the
// exec the child of a threaded process may only make system calls (another
// thread may have held the allocator's lock at the fork).
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // null: stay where we are
  int out;
  int err;
  int status;  // close-on-exec: the exec closes it, a failure is written to it
  pid_t parent;
};

[[noreturn]] void child_failed(const ChildPlan& plan, int error) {
  ssize_t n;
  do {
    n = ::write(plan.status, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// Marks every descriptor from 3 on close-on-exec, so only the three standard
// streams reach the program, while the status pipe still works until the exec.
bool close_others_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  // A kernel without the flag: one descriptor at a time.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t end = limit.rlim_cur == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_cur, 1 << 20);
  for (rlim_t fd = 3; fd < end; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return true;
}

// Puts `from` on the standard stream `to`; a descriptor that already is
// that stream only loses its close-on-exec mark.
bool put_on(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (const int sig : kDefaultSignals) ::sigaction(sig, &defaults, nullptr);
  // Bound to our life. Set after the fork, so a parent that ended in between
  // is seen here: the child then belongs to another process already and ends.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(plan, errno);
  if (::getppid() != plan.parent) ::_exit(127);
  // Its own process group, so the job controls reach everything it starts.
  if (::setpgid(0, 0) != 0) child_failed(plan, errno);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) child_failed(plan, errno);
  if (!put_on(null, STDIN_FILENO) || !put_on(plan.out, STDOUT_FILENO) || !put_on(plan.err, STDERR_FILENO)) {
    child_failed(plan, errno);
  }
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) child_failed(plan, errno);
  // Only the three standard streams go over: whatever else is open here
  // (sockets of the asset server, a file another thread is reading, a
  // descriptor a library opened without close-on-exec) stays ours.
  if (!close_others_on_exec()) child_failed(plan, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_failed(plan, errno);
}

// Blocks every signal on this thread while it lives, so that no handler of
// ours runs in the child before the exec.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

// posix_spawn cannot ask for the parent-death signal, so the child is forked
// and takes its few steps itself.
std::expected<PipedChild, int> spawn_piped_child(const std::string& program_name, const std::vector<std::string>& args,
                                                 const EnvChanges& changes,
                                                 const std::optional<std::filesystem::path>& working_dir) {
  // The child gets C strings: a NUL would cut a path or an argument short,
  // and the program would get something other than what was prepared.
  const auto holds_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (holds_nul(program_name) || std::ranges::any_of(args, holds_nul) ||
      std::ranges::any_of(changes,
                          [&](const auto& change) {
                            return holds_nul(change.first) || (change.second && holds_nul(*change.second));
                          }) ||
      (working_dir && holds_nul(working_dir->native()))) {
    return std::unexpected(EINVAL);
  }
  const std::vector<std::string> env = child_environment(changes);
  auto program = resolve_program(program_name, env);
  if (!program) return std::unexpected(program.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  auto status = make_pipe();
  if (!status) return std::unexpected(status.error());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program->c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const ChildPlan plan{
      .program = program->c_str(),
      .argv = argv.data(),
      .envp = envp.data(),
      .working_dir = working_dir ? working_dir->c_str() : nullptr,
      .out = out->write.get(),
      .err = err->write.get(),
      .status = status->write.get(),
      .parent = ::getpid(),
  };

  pid_t pid = -1;
  int fork_error = 0;
  {
    const SignalsHeld held;
    pid = ::fork();
    if (pid == 0) run_child(plan);
    fork_error = errno;
  }
  if (pid < 0) return std::unexpected(fork_error);
  // The writing ends close here, so the reader sees the end of a stream as
  // soon as the child (and whatever it started) is done with it, and the
  // status pipe ends with the exec.
  out->write.reset();
  err->write.reset();
  status->write.reset();
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(status->read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    // The program never ran: the child ended with its reason.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(n == static_cast<ssize_t>(sizeof child_error) && child_error != 0 ? child_error : ECHILD);
  }
  return PipedChild{pid, std::move(out->read), std::move(err->read)};
}

}  // namespace korvinta::process
