#include "common/archive_reader.hpp"

#include <gtest/gtest.h>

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
