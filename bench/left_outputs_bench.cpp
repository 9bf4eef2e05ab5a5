// What the start's clearing of a crashed run's leftovers costs with a large
// ledger: 9,000 entries whose files exist (our temporary names, removed),
// 9,000 naming files that are not ours (left alone), 9,000 programs of a run
// that is gone, and 9,000 entries of a run still going (a second window).
// Twenty processes hold files of the first set open meanwhile, as programs
// that outlived the run would. Beside them the bare baseline: one walk of
// the process table.
//
//   left_outputs_bench [entries, default 9000]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/output_ledger.hpp"
#include "process/left_outputs.hpp"
#include "process/process_tree.hpp"
#include "process/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using korvinta::files::LedgerEntry;
using korvinta::files::LedgerKind;
using korvinta::files::LedgerOwner;
using korvinta::files::OutputLedger;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

LedgerEntry file_entry(const fs::path& path, const LedgerOwner& owner) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return {LedgerKind::kFile, path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), owner};
}

fs::path make_file(const fs::path& path) {
  std::ofstream(path) << "left";
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9000;
  const fs::path dir = fs::temp_directory_path() / ("korvinta-left-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const OutputLedger ledger(dir / "temporary-outputs", korvinta::process::current_ledger_owner());
  // A run of this boot that is gone: no process has its pid.
  const LedgerOwner crashed{ledger.self().boot_id, 0x3FFFFFF0, ledger.self().start_time};

  std::vector<LedgerEntry> ours;
  std::vector<LedgerEntry> not_ours;
  std::vector<LedgerEntry> programs;
  std::vector<LedgerEntry> running;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, ".kv-%06d.mp4", i);
    ours.push_back(file_entry(make_file(dir / "out" / name), crashed));
    not_ours.push_back(file_entry(make_file(dir / "out" / ("film-" + std::to_string(i) + ".mp4")), crashed));
    programs.push_back({.kind = LedgerKind::kChild,
                        .owner = crashed,
                        .child = {crashed.boot_id, 0x3FFFFF00u - static_cast<std::uint32_t>(i), 1}});
    running.push_back(file_entry(dir / "out" / ("film-" + std::to_string(i) + ".mp4"), ledger.self()));
  }
  std::vector<korvinta::process::PipedChild> holders;
  for (int i = 0; i < 20; ++i) {
    const fs::path held = ours[static_cast<std::size_t>(i * count / 20)].path;
    auto child =
        korvinta::process::spawn_piped_child("/bin/sh", {"-c", "exec 3>>'" + held.string() + "'; exec sleep 300"}, {});
    if (child) holders.push_back(std::move(*child));
  }

  auto start = Clock::now();
  const std::size_t processes = korvinta::process::read_process_table().size();
  std::printf("%d entries a ledger, %zu processes running\n", count, processes);
  std::printf("one walk of the process table            %8.3f s\n", seconds_since(start));
  struct Set {
    const char* what;
    const std::vector<LedgerEntry>* entries;
  };
  for (const Set& set : {Set{"our temporary files of a crashed run", &ours}, Set{"files that are not ours", &not_ours},
                         Set{"programs of a crashed run", &programs}, Set{"files of a run still going", &running}}) {
    std::ofstream(ledger.file(), std::ios::binary | std::ios::trunc) << korvinta::files::format_ledger(*set.entries);
    const auto bytes = fs::file_size(ledger.file());
    start = Clock::now();
    const auto cleared = korvinta::process::clear_left_outputs(ledger);
    const double took = seconds_since(start);
    std::printf("%-40s %8.3f s   (ledger %.2f MiB; %zu removed, %zu ended, %zu entries left)\n", set.what, took,
                static_cast<double>(bytes) / 1048576.0, cleared.removed, cleared.processes_ended,
                ledger.entries().size());
  }

  for (const auto& holder : holders) {
    ::kill(-holder.pid, SIGKILL);
    ::waitpid(holder.pid, nullptr, 0);
  }
  fs::remove_all(dir);
  return 0;
}
