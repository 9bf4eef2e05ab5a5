// The one last step of every writing job, as the jobs' tests see it: its
// ledger and kept folder inside a test's own folder, and what every job
// answers when its output's folder refused the finished file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/kept_outputs.hpp"
#include "files/output_place.hpp"
#include "outputs/finish.hpp"

namespace korvinta::testing {

// The ledger and the kept folder under `data` (made here).
inline outputs::OutputPlaces places_in(const std::filesystem::path& data) {
  std::filesystem::create_directories(data / "kept");
  return {.ledger =
              [data] {
                return std::expected<files::OutputLedger, std::string>(std::in_place, data / "ledger",
                                                                       files::LedgerOwner{"boot", 1, 1});
              },
          .kept_dir = [data] { return std::expected<std::filesystem::path, std::string>(data / "kept"); }};
}

// The read-only refusal of `folder`, as the step says it for every job.
inline std::string read_only_text(const std::filesystem::path& folder) {
  return folder.string() + " 所在的磁盘是只读的，无法写入。请换一个保存位置。";
}

// A job's answer for a finished output whose folder (read-only) refused it:
// kept under its own name in the kept folder under `data`, the name it was
// meant to have and the same reason as every job's, and listed there as
// made by `job`.
inline void expect_kept_by_the_step(const files::PlacedFile& placed, const std::filesystem::path& data,
                                    const std::filesystem::path& wanted, std::string_view job) {
  EXPECT_EQ(placed.path, data / "kept" / wanted.filename());
  ASSERT_TRUE(placed.unplaced.has_value());
  EXPECT_EQ(placed.unplaced->wanted, wanted);
  EXPECT_EQ(placed.unplaced->reason, read_only_text(wanted.parent_path()));
  EXPECT_EQ(placed.taken, std::nullopt);
  const auto listed = files::list_kept_outputs(data / "kept");
  const auto item = std::ranges::find(listed, placed.path, &files::KeptOutput::path);
  ASSERT_NE(item, listed.end()) << "listed among the kept outputs";
  EXPECT_EQ(item->job, job);
  EXPECT_EQ(item->wanted, wanted);
  EXPECT_EQ(item->reason, placed.unplaced->reason);
}

}  // namespace korvinta::testing
