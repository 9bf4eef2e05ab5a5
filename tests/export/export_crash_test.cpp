// The program killed outright (kill -9) while it exports: its ffmpeg ends
// with it, and the next start clears the temporary file it left, while an
// earlier export of the same name stays byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/output_ledger.hpp"
#include "process/left_outputs.hpp"
#include "process/spawn.hpp"
#include "support/build_dir.hpp"
#include "support/clips.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace korvinta::exporter {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::slurp;

// The bytes a program has written to `fd` so far, without waiting.
std::string drain(int fd) {
  std::string text;
  char buffer[512];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The pid of the last "child <pid>" line.
pid_t last_child(const std::string& lines) {
  const std::size_t at = lines.rfind("child ");
  return at == std::string::npos ? 0 : std::stoi(lines.substr(at + 6));
}

// A temporary file of the export with bytes in it, if there is one.
std::optional<fs::path> partial_export(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (entry.path().filename().string().starts_with(".kv-") && fs::file_size(entry.path(), ec) > 0 && !ec) {
      return entry.path();
    }
  }
  return std::nullopt;
}

TEST(ExportCrash, KilledMidwayItsFfmpegEndsAndTheNextStartClearsWhatWasLeft) {
  testing::TempDir dir("export-crash");
  const fs::path out = dir.path() / "out";
  const fs::path work = dir.path() / "work";
  const fs::path data = dir.path() / "data";
  fs::create_directories(out);
  fs::create_directories(work);
  fs::copy_file(testing::mp4_with_aac(), out / "film.mp4");
  const std::string earlier = slurp(out / "film.mp4");
  // The real ffmpeg, reading the video no faster than it plays.
  const fs::path realtime = dir.path() / "ffmpeg-realtime";
  std::ofstream(realtime) << "#!/bin/sh\nexec /usr/bin/ffmpeg -readrate 1 \"$@\"\n";
  fs::permissions(realtime, fs::perms::owner_all);

  auto started = process::spawn_piped_child(
      testing::built_file("tests/export/export_runner").string(),
      {testing::one_minute_mp4().string(), (out / "film.mp4").string(), work.string(), realtime.string()},
      {{"XDG_DATA_HOME", data.string()}});
  ASSERT_TRUE(started) << started.error();
  process::PipedChild program = std::move(*started);
  struct Reaper {
    pid_t& pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{program.pid};

  std::string lines;
  ASSERT_TRUE(testing::wait_until(60s, "ffmpeg to write part of the export", [&] {
    lines += drain(program.out.get());
    return partial_export(out).has_value();
  }));
  std::this_thread::sleep_for(100ms);
  lines += drain(program.out.get());
  const pid_t ffmpeg = last_child(lines);
  ASSERT_GT(ffmpeg, 0) << lines;
  process::UniqueFd ffmpeg_fd(static_cast<int>(::syscall(SYS_pidfd_open, ffmpeg, 0)));
  ASSERT_TRUE(ffmpeg_fd) << "ffmpeg " << ffmpeg << " runs";

  ::kill(program.pid, SIGKILL);
  ::waitpid(program.pid, nullptr, 0);
  program.pid = 0;
  pollfd ended{ffmpeg_fd.get(), POLLIN, 0};
  const bool gone = ::poll(&ended, 1, 2000) == 1;
  if (!gone) ::syscall(SYS_pidfd_send_signal, ffmpeg_fd.get(), SIGKILL, nullptr, 0);
  EXPECT_TRUE(gone) << "ffmpeg " << ffmpeg << " still ran 2 s after the program was killed";
  ASSERT_TRUE(partial_export(out).has_value()) << "the killed program could not clear up";

  // The next start.
  const files::OutputLedger ledger(data / "korvinta" / "temporary-outputs", process::current_ledger_owner());
  const auto cleared = process::clear_left_outputs(ledger);
  EXPECT_EQ(cleared.removed, 1u);
  EXPECT_EQ(testing::names_in(out), std::vector<std::string>{"film.mp4"});
  EXPECT_EQ(slurp(out / "film.mp4"), earlier);
  EXPECT_TRUE(ledger.entries().empty());
}

}  // namespace
}  // namespace korvinta::exporter
