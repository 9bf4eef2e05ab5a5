#include "common/archive_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "transcribe/archive_builder.hpp"

namespace korvinta::common {
namespace {
using transcribe::testing::make_tar_gz;
using transcribe::testing::make_zip;
using Kind = transcribe::testing::ArchiveItem::Kind;

// Reads every entry whole; "name:content" or "name->target" each, or the error kind.
std::vector<std::string> read_everything(std::string_view zip, ArchiveLimits limits,
                                         std::optional<ArchiveErrorKind>& failed) {
  std::vector<std::string> out;
  auto reader = ArchiveReader::open(zip, limits);
  if (!reader) {
    failed = reader.error().kind;
    return out;
  }
  while (true) {
    auto entry = reader->next();
    if (!entry) {
      failed = entry.error().kind;
      return out;
    }
    if (!*entry) return out;
    if ((*entry)->type == ArchiveEntryType::kSymlink) {
      out.push_back((*entry)->path + "->" + (*entry)->link_target);
      continue;
    }
    if ((*entry)->type == ArchiveEntryType::kHardlink) {
      out.push_back((*entry)->path + "=>" + (*entry)->link_target);
      continue;
    }
    if ((*entry)->type != ArchiveEntryType::kFile) continue;
    auto content = reader->read_all();
    if (!content) {
      failed = content.error().kind;
      return out;
    }
    out.push_back((*entry)->path + ":" + *content);
  }
}

TEST(ArchiveReader, ReadsEntriesUnderTheirCaps) {
  const std::string zip = make_zip({{"bin/", "", Kind::kFolder},
                                    {"bin/a", std::string(3000, 'a')},
                                    {"bin/b", std::string(3000, 'b')},
                                    {"bin/c", "bin/a", Kind::kSymlink}});
  const std::vector<std::string> all = {"bin/a:" + std::string(3000, 'a'), "bin/b:" + std::string(3000, 'b'),
                                        "bin/c->bin/a"};
  struct Case {
    ArchiveLimits limits;
    size_t entries_read;
    std::optional<ArchiveErrorKind> failure;
  };
  const Case cases[] = {
      {{}, 3, std::nullopt},
      {{.max_entries = 4}, 3, std::nullopt},  // four headers: exactly the cap
      {{.max_entries = 3}, 2, ArchiveErrorKind::kTooManyEntries},
      {{.max_entry_bytes = 3000}, 3, std::nullopt},
      {{.max_entry_bytes = 2999}, 0, ArchiveErrorKind::kTooLarge},
      {{.max_total_bytes = 6000}, 3, std::nullopt},
      {{.max_total_bytes = 5999}, 1, ArchiveErrorKind::kTooLarge},  // the second file passes the total
  };
  for (const auto& c : cases) {
    std::optional<ArchiveErrorKind> failed;
    const auto read = read_everything(zip, c.limits, failed);
    EXPECT_EQ(failed, c.failure) << c.limits.max_entries << " " << c.limits.max_entry_bytes;
    EXPECT_EQ(read, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.entries_read)));
  }
}

// The data of the entries a caller passes over is unpacked all the same (a
// compressed stream has no other way past it): it counts toward the cap on
// the unpacked bytes, in ZIP and tar alike.
TEST(ArchiveReader, EntriesPassedOverCountTowardTheUnpackedCap) {
  const std::vector<transcribe::testing::ArchiveItem> items = {
      {"skip/a", std::string(3000, 'a')}, {"skip/b", std::string(3000, 'b')}, {"keep", "0123456789"}};
  struct Case {
    std::uint64_t cap;
    std::optional<ArchiveErrorKind> failure;
  };
  const Case cases[] = {
      {6010, std::nullopt},
      {6009, ArchiveErrorKind::kTooLarge},  // the kept entry passes it
      {5999, ArchiveErrorKind::kTooLarge},  // the second entry passed over does
  };
  for (const std::string& archive : {make_zip(items), make_tar_gz(items)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.cap);
      auto reader = ArchiveReader::open(archive, {.max_unpacked_bytes = c.cap});
      ASSERT_TRUE(reader.has_value());
      std::optional<ArchiveErrorKind> failed;
      std::string kept;
      while (!failed) {
        auto entry = reader->next();
        if (!entry) {
          failed = entry.error().kind;
        } else if (!*entry) {
          break;
        } else if ((*entry)->path == "keep") {
          auto content = reader->read_all();
          if (content) kept = *content;
          if (!content) failed = content.error().kind;
        }
      }
      EXPECT_EQ(failed, c.failure);
      EXPECT_EQ(kept, c.failure ? "" : "0123456789");
    }
  }
}

// A cancel stops the reading at its next block, also while passing over an
// entry; a pause holds it there.
TEST(ArchiveReader, ACancelStopsItAndAPauseHoldsIt) {
  const std::string tar = make_tar_gz({{"skip", std::string(300000, 's')}, {"keep", "k"}});
  std::atomic<bool> cancel{false};
  std::atomic<bool> pause{false};
  auto reader = ArchiveReader::open(tar, {}, {&cancel, &pause});
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(reader->next().has_value());
  pause = true;
  auto held = std::async(std::launch::async, [&] { return reader->next(); });
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "held while paused";
  cancel = true;
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto next = held.get();
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().kind, ArchiveErrorKind::kCancelled);
}

TEST(ArchiveReader, ATarsHardLinkIsToldApartFromAnEmptyFile) {
  const std::string tar = make_tar_gz({{"lib/libggml.so.0", "library"},
                                       {"lib/libggml.so", "lib/libggml.so.0", Kind::kHardlink},
                                       {"lib/libggml-base.so", "libggml.so.0", Kind::kSymlink}});
  std::optional<ArchiveErrorKind> failed;
  EXPECT_EQ(read_everything(tar, {}, failed),
            (std::vector<std::string>{"lib/libggml.so.0:library", "lib/libggml.so=>lib/libggml.so.0",
                                      "lib/libggml-base.so->libggml.so.0"}));
  EXPECT_EQ(failed, std::nullopt);
}

TEST(ArchiveReader, BrokenInputAndARefusingSinkAreTold) {
  std::optional<ArchiveErrorKind> failed;
  read_everything("not an archive", {}, failed);
  EXPECT_EQ(failed, ArchiveErrorKind::kOpen);

  const std::string zip = make_zip({{"a", "text"}});
  auto reader = ArchiveReader::open(zip);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(reader->next().has_value());
  auto refused = reader->read_data(
      [](std::string_view) -> std::expected<void, std::string> { return std::unexpected(std::string("disk full")); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ArchiveErrorKind::kSink);
  EXPECT_EQ(refused.error().detail, "disk full");
}

}  // namespace
}  // namespace korvinta::common
