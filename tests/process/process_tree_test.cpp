#include "process/process_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tree_helpers.hpp"

namespace korvinta::process {
namespace {

using testing::ShellTree;
using testing::state_of;
using testing::wait_all_in;

TEST(ProcessTreeListTest, RootThenDescendantsBreadthFirstThenTheRestOfTheGroupWithItsDescendants) {
  const std::vector<ProcessEntry> table = {
      {.pid = 30, .ppid = 20, .pgrp = 10},                                      // grandchild
      {.pid = 10, .ppid = 1, .pgrp = 10},                                       // root, leads its group
      {.pid = 20, .ppid = 10, .pgrp = 10},                                      // child
      {.pid = 21, .ppid = 10, .pgrp = 21},                                      // child that left the group
      {.pid = 40, .ppid = 1, .pgrp = 10},                                       // orphan still in the group
      {.pid = 41, .ppid = 40, .pgrp = 41},                                      // ...with a child outside it
      {.pid = 50, .ppid = 50, .pgrp = 50},                                      // names itself as its parent
      {.pid = 60, .ppid = 61, .pgrp = 60},                                      // a loop of parents
      {.pid = 61, .ppid = 60, .pgrp = 60}, {.pid = 70, .ppid = 1, .pgrp = 70},  // a stranger
  };
  EXPECT_EQ(process_tree_list(10, table), (std::vector<std::uint32_t>{10, 20, 21, 30, 40, 41}));
  EXPECT_EQ(process_tree_list(50, table), (std::vector<std::uint32_t>{50}));
  EXPECT_EQ(process_tree_list(60, table), (std::vector<std::uint32_t>{60, 61}));
  EXPECT_EQ(process_tree_list(99, table), (std::vector<std::uint32_t>{99}));
  EXPECT_EQ(process_tree_list(10, {}), (std::vector<std::uint32_t>{10}));
  // A root that does not lead its group does not take the group along.
  EXPECT_EQ(process_tree_list(20, table), (std::vector<std::uint32_t>{20, 30}));
}

TEST(ProcessTreeTest, SuspendStopsEveryMemberAndResumeLetsThemRun) {
  ShellTree tree;
  const auto members = tree.members();
  ASSERT_EQ(members.size(), 4u);

  ASSERT_TRUE(set_process_tree_suspended(tree.pid(), true));
  EXPECT_TRUE(wait_all_in(members, "T"));
  for (const auto& m : members) EXPECT_EQ(state_of(m), 'T') << m.pid;

  ASSERT_TRUE(set_process_tree_suspended(tree.pid(), false));
  EXPECT_TRUE(wait_all_in(members, "SR"));
  for (const auto& m : members) EXPECT_NE(state_of(m), 'T') << m.pid;
}

TEST(ProcessTreeTest, KillLeavesNoMemberRunning) {
  ShellTree tree;
  const auto members = tree.members();
  ASSERT_EQ(members.size(), 4u);
  kill_process_tree(tree.pid());
  // The root is this test's child and stays a zombie until reaped; the others
  // are gone (or zombies of whoever adopted them).
  EXPECT_TRUE(wait_all_in(members, "ZX"));
}

TEST(ProcessTreeTest, ReachesChildrenOfARootThatHasEnded) {
  // The root exits at once; its children stay in its group.
  ShellTree tree(R"(sh -c "sleep 300; :" & echo started)");
  const auto members = testing::wait_for_members(tree.pid(), 3);
  ASSERT_EQ(members.size(), 3u);
  ASSERT_TRUE(wait_all_in({members[0]}, "Z"));
  // The child shell waits in D until its sleep has started the program.
  ASSERT_TRUE(wait_all_in({members[1], members[2]}, "S"));
  ASSERT_TRUE(set_process_tree_suspended(tree.pid(), true));
  // A stop signal lands a moment after it is sent.
  EXPECT_TRUE(wait_all_in({members[1], members[2]}, "T"));
  kill_process_tree(tree.pid());
  EXPECT_TRUE(wait_all_in(members, "ZX"));
}

TEST(ProcessTreeTest, ReadsTheFieldsAfterACommandNameWithParenthesesAndBlanks) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvinta-tree-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto odd = dir / "a) 1 2 (b";
  std::filesystem::remove(odd);
  std::filesystem::create_symlink("/bin/sleep", odd);
  ShellTree tree(("exec '" + odd.string() + "' 300").c_str());
  ProcessEntry entry;
  EXPECT_TRUE(korvinta::testing::wait_until(std::chrono::seconds(5), "the odd sleeper to sleep", [&] {
    entry = read_process_entry(tree.pid()).value();
    return entry.state == 'S';
  }));
  EXPECT_EQ(entry.ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(entry.pgrp, tree.pid());
  EXPECT_EQ(entry.state, 'S');
  EXPECT_GT(entry.start_time, 0u);
  std::filesystem::remove_all(dir);
}

TEST(ProcessTreeTest, AnIdWithoutProcessCannotBeSuspended) {
  // Above the largest pid the kernel hands out.
  constexpr std::uint32_t kNoProcess = 0x3FFFFFF0;
  EXPECT_EQ(set_process_tree_suspended(kNoProcess, true).error(), "无法暂停任务");
  EXPECT_EQ(set_process_tree_suspended(kNoProcess, false).error(), "无法暂停任务");
  EXPECT_EQ(set_process_tree_suspended(0, true).error(), "无法暂停任务");
  kill_process_tree(0);  // nothing to do, and it must not reach this process's group
  kill_process_tree(kNoProcess);
}

}  // namespace
}  // namespace korvinta::process
