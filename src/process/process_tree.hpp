// Suspending, resuming and killing a process together with all its
// descendants: the members of its process group (the runner starts every
// child as the leader of a group of its own) and, by a walk of the parent ids
// in /proc, descendants that left the group.
//
// The root pid must stay valid for the whole call: it is the caller's own
// unreaped child, or a pid taken from JobState under a ProcessTreePin.
// Descendants are signalled through a pidfd after checking their start time,
// so a descendant that ended meanwhile is never confused with a new process
// that got its pid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::process {

inline constexpr std::string_view kSuspendFailedText = "无法暂停任务";

// One line of the process table.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgrp = 0;
  std::uint32_t session = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot: tells a reused pid apart
  char state = '?';              // R, S, T, Z, ...
};

// The processes of the system now, in /proc order.
std::vector<ProcessEntry> read_process_table();

// One process's line, or nothing when it does not exist.
std::expected<ProcessEntry, int> read_process_entry(std::uint32_t pid);

// Sends `sig` to the process seen as `seen` only if the process that has
// its pid now is still that one (same start time); answers whether it was
// sent.
bool signal_seen_process(const ProcessEntry& seen, int sig);

// The ids to act on: the root, its descendants by parent id in breadth-first
// order, then the other members of the root's process group and their
// descendants; each once. A process that names itself as its parent is never
// its own child.
std::vector<std::uint32_t> process_tree_list(std::uint32_t root, const std::vector<ProcessEntry>& table);

// Suspends (SIGSTOP) or resumes (SIGCONT) the tree. Succeeds when at least
// one member was signalled; otherwise kSuspendFailedText, in both directions.
std::expected<void, std::string> set_process_tree_suspended(std::uint32_t root, bool suspend);

// Ends what is left of the process group that a child of a run that is gone
// led, the child as the ledger wrote it down (its pid, which is the group's
// id, its start time and its session): the child itself while it runs, and
// every member of its group that started after it. A member that started
// before it cannot be one of its descendants (a process that joined the
// group). Members are ended only with proof that the group is the child's:
// while the child itself is there (its pid and start time) the group is
// its own, since the kernel gives no process the id of a group that has a
// member; once the child is gone, its pid may have gone to a later process
// that made a group of its own with it, so a member counts only in the
// child's session (a later process that made a session of its own, as a
// daemon's starter does, has another). Nothing is ended when another
// process has the child's pid now, or, without the child, for a session
// not written down (0). Members are stopped first, so none starts another,
// then killed. Answers how many were ended.
std::size_t end_recorded_group(std::uint32_t pid, std::uint64_t start_time, std::uint32_t session);

// Stops the whole tree first (so no member can start new processes or escape
// when its parent dies), then kills every member with SIGKILL. 0 does nothing.
void kill_process_tree(std::uint32_t root);

}  // namespace korvinta::process
