// Real process trees for the tests of the job controls: a shell with a
// child shell and a grandchild, plus one descendant that left the group.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "process/process_tree.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace korvinta::process::testing {

// The script of a tree: the root shell starts a child shell that starts a
// sleeping grandchild, and a sleeper in a session of its own; then it waits.
inline const char* kTreeScript = R"(sh -c "sleep 300; :" & setsid sleep 300 & echo ready; wait)";

// The members now: the root and its descendants (by parent id and group).
inline std::vector<ProcessEntry> tree_members(std::uint32_t root) {
  const auto table = read_process_table();
  std::vector<ProcessEntry> members;
  for (const std::uint32_t pid : process_tree_list(root, table)) {
    const auto it = std::find_if(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
    if (it != table.end()) members.push_back(*it);
  }
  return members;
}

// Waits up to 10 s until the tree of `root` has at least `count` members;
// the members then.
inline std::vector<ProcessEntry> wait_for_members(std::uint32_t root, std::size_t count) {
  std::vector<ProcessEntry> members;
  const auto enough = korvinta::testing::wait_until(
      std::chrono::seconds(10), std::to_string(count) + " members of the tree of " + std::to_string(root), [&] {
        members = tree_members(root);
        return members.size() >= count;
      });
  if (!enough) ADD_FAILURE() << enough.message() << " (found " << members.size() << ")";
  return members;
}

// The state letter of the process that was seen as `seen`, or 'X' when it
// is gone (its pid free or held by another process).
inline char state_of(const ProcessEntry& seen) {
  const auto now = read_process_entry(seen.pid);
  if (!now || now->start_time != seen.start_time) return 'X';
  return now->state;
}

// Waits up to 10 s until every member is in one of `states` (letters).
inline ::testing::AssertionResult wait_all_in(const std::vector<ProcessEntry>& members, std::string_view states) {
  auto result =
      korvinta::testing::wait_until(std::chrono::seconds(10), "every member in state " + std::string(states), [&] {
        return std::all_of(members.begin(), members.end(),
                           [&](const ProcessEntry& e) { return states.find(state_of(e)) != std::string_view::npos; });
      });
  if (!result) {
    for (const auto& e : members) {
      result << "; member " << e.pid << " (parent " << e.ppid << ", group " << e.pgrp << ", seen " << e.state
             << "): state " << state_of(e);
    }
  }
  return result;
}

// Kills what is left of a tree seen earlier (the test's own clean-up).
inline void kill_members(const std::vector<ProcessEntry>& members) {
  for (const auto& e : members) {
    if (state_of(e) != 'X') ::kill(static_cast<pid_t>(e.pid), SIGKILL);
  }
}

// Starts `sh -c script` as the leader of its own group, like the runner does;
// stdout and stderr go to /dev/null. The test reaps it.
class ShellTree {
 public:
  explicit ShellTree(const char* script = kTreeScript) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"/bin/sh", "-c", script, nullptr};
    ::posix_spawn(&pid_, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~ShellTree() {
    kill_members(seen_);
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ShellTree(const ShellTree&) = delete;
  ShellTree& operator=(const ShellTree&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Waits for root, child, grandchild and the sleeper in its own session,
  // then until all of them sleep. A shell that has just forked a command may
  // still be waiting for it to start the program (a vfork): stopping the
  // child in that moment leaves the shell in D, never T, until it runs again.
  const std::vector<ProcessEntry>& members() {
    seen_ = wait_for_members(pid(), 4);
    wait_all_in(seen_, "S");
    return seen_;
  }

 private:
  pid_t pid_ = 0;
  std::vector<ProcessEntry> seen_;
};

}  // namespace korvinta::process::testing
