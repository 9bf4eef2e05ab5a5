/*
 * Tests the writers that build a file under a temporary name and put it in place only on commit,
 * leaving the target untouched when a writer is dropped uncommitted. Each fixture test starts with
 * an empty folder for targets and a separate data folder holding the OutputLedger, which records
 * what ProgramOutput and StagingFolder reserve until it is committed or removed; recorded() reads
 * that record back. Most checks count the entries of the target folder, so a leftover temporary
 * shows up as a second entry.
 */
#include "files/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace korvinta::files {
namespace {
namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name depends only on the pid, so it is cleared first: leftovers of a run that stopped
    // early would change the entry counts.
    dir_ = fs::temp_directory_path() / ("korvinta-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The data folder lies outside dir_ so the ledger's own file never adds to the entries counted
    // there.
    fs::remove_all(data_);
    fs::create_directories(data_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all(data_);
  }
  // The paths the ledger names now.
  std::vector<fs::path> recorded() const {
    std::vector<fs::path> paths;
    for (const auto& entry : ledger_.entries()) paths.push_back(entry.path);
    return paths;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
  // Declared before ledger_ because members are built in declaration order and the ledger's path
  // is taken from data_.
  fs::path data_ = fs::temp_directory_path() / ("korvinta-atomic-data-" + std::to_string(::getpid()));
  OutputLedger ledger_{data_ / "temporary-outputs", LedgerOwner{"boot", 1, 2}};
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeWithTheAskedMode) {
  const auto target = dir_ / "config.json";
  ASSERT_TRUE(write_file_atomic(target, "old").has_value());
  ASSERT_TRUE(write_file_atomic(target, "new text", {.mode = 0600}).has_value());
  EXPECT_EQ(read(target), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masking with 0777 keeps the permission bits and drops the file-type bits st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One entry: the temporary was renamed onto the target, not left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
}

// The rename would take the name only up to the NUL and replace another
// file than the one asked for.
TEST_F(AtomicFileTest, ANameWithANulIsRefusedAndReplacesNothing) {
  const auto victim = dir_ / "victim.sh";
  ASSERT_TRUE(write_file_atomic(victim, "#!/bin/sh\n", {.mode = 0755}).has_value());
  // The explicit length 5 keeps the NUL in the string; a plain literal would stop at it and add
  // nothing.
  const auto written = write_file_atomic(victim.string() + std::string("\0.srt", 5), "1\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Invalid argument");
  EXPECT_EQ(read(victim), "#!/bin/sh\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, ANameAtTheSystemsLimitStillSaves) {
  // 83 three-byte characters and "xx.srt": 255 bytes, the most a name may hold.
  std::string name;
  for (int i = 0; i < 83; ++i) name += "字";
  name += "xx.srt";
  ASSERT_EQ(name.size(), 255u);
  // Saving at all shows the temporary's own name also fits within 255 bytes, whatever the target's
  // length.
  ASSERT_TRUE(write_file_atomic(dir_ / name, "1\n").has_value());
  EXPECT_EQ(read(dir_ / name), "1\n");
}

TEST_F(AtomicFileTest, AnUncommittedWriterLeavesNothingAndACommittedOneReplacesTheTarget) {
  const auto target = dir_ / "model.bin";
  ASSERT_TRUE(write_file_atomic(target, "old").has_value());
  {
    auto writer = AtomicFileWriter::create(target, {.mode = 0755});
    ASSERT_TRUE(writer.has_value()) << writer.error();
    ASSERT_TRUE(writer->write("half").has_value());
    // The temporary sits beside the target so the final rename stays within one folder and one
    // file system.
    EXPECT_EQ(writer->temporary().parent_path(), dir_);
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  auto writer = AtomicFileWriter::create(target, {.mode = 0755});
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write("new ").has_value());
  ASSERT_TRUE(writer->write("whole").has_value());
  // Only commit puts the two chunks, joined as "new whole", onto the target, with the 0755 asked
  // at create.
  ASSERT_TRUE(writer->commit().has_value());
  EXPECT_EQ(read(target), "new whole");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, ASymbolicLinkReplacesWhatStoodThere) {
  ASSERT_TRUE(write_file_atomic(dir_ / "libggml.so", "old").has_value());
  // The link's text is stored as given, so it resolves relative to the link's folder, and the
  // regular file it replaces is gone.
  ASSERT_TRUE(replace_with_symlink(dir_ / "libggml.so", "libggml.so.1").has_value());
  EXPECT_EQ(fs::read_symlink(dir_ / "libggml.so"), "libggml.so.1");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(TemporaryName, KeepsTheTargetsExtensionWhenAskedAndItFits) {
  const std::string longest(245, 'e');  // ".kv-XXXXXX." and 244 letters: 255 bytes
  // The cases show the rules: only the last extension counts, a dot in a folder name or leading a
  // hidden name gives none, keep false gives none, and it is kept only when ".kv-XXXXXX" plus it
  // fit 255 bytes: "." and 244 letters make 255, kept; "." and 245 make 256, dropped.
  const struct {
    fs::path target;
    bool keep;
    std::string suffix;
  } cases[] = {
      {"/v/film.mp4", true, ".mp4"},
      {"/v/film.MP4", true, ".MP4"},
      {"/v/archive.tar.gz", true, ".gz"},
      {"/v/a.b/film", true, ""},
      {"/v/.mp4", true, ""},  // a hidden name, no extension
      {"/v/film.", true, "."},
      {"/v/film.mp4", false, ""},
      {"/v/x" + longest.substr(1), true, ""},
      {"/v/x." + longest.substr(1), true, "." + longest.substr(1)},
      {"/v/x." + longest, true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_name_suffix(c.target, c.keep), c.suffix) << c.target;
}

TEST_F(AtomicFileTest, AProgramsOutputTakesTheTargetsNameOnlyWhenCommitted) {
  const auto target = dir_ / "film.mp4";
  ASSERT_TRUE(write_file_atomic(target, "earlier export").has_value());
  // Writes as an outside program would: by path, truncating the empty file reserve left.
  const auto program_writes = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  {
    auto output = ProgramOutput::reserve(target, &ledger_);
    ASSERT_TRUE(output.has_value()) << output.error().text();
    EXPECT_EQ(recorded(), std::vector<fs::path>{output->path()}) << "written down before the program runs";
    EXPECT_EQ(output->path().parent_path(), dir_);
    EXPECT_TRUE(output->path().filename().string().starts_with(".kv-"));
    EXPECT_EQ(output->path().extension(), ".mp4") << "ffmpeg picks the container from the name";
    EXPECT_TRUE(fs::is_regular_file(output->path())) << "the name is taken";
    EXPECT_EQ(output->written_bytes(), 0u);
    program_writes(output->path(), "half an exp");
    // written_bytes is read from the file on disk, since the program writes by name: "half an exp"
    // is 11 bytes.
    EXPECT_EQ(output->written_bytes(), 11u);
  }
  // The output ended uncommitted: its file is removed and its ledger entry struck, the earlier
  // export untouched.
  EXPECT_EQ(read(target), "earlier export");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "nothing beside it";
  EXPECT_TRUE(recorded().empty()) << "struck off once removed";

  // The file replaced, which the user agreed to, keeps its mode.
  ::chmod(target.c_str(), 0640);
  auto output = ProgramOutput::reserve(target, &ledger_);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  program_writes(output->path(), "new export");
  // replaceable_file describes the file being replaced; committing with it gives the result that
  // file's mode, 0640 here.
  ASSERT_TRUE(output->commit(replaceable_file(target)).has_value());
  EXPECT_TRUE(recorded().empty()) << "struck off once committed";
  EXPECT_EQ(read(target), "new export");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A name at the system's limit: the temporary's own name stays short.
  const auto longest = dir_ / (std::string(251, 'n') + ".mp3");
  // 251 letters and ".mp3" make a 255-byte name; a null ledger keeps no record, and commit gets
  // nullopt as no earlier file exists.
  auto at_limit = ProgramOutput::reserve(longest, nullptr);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().text();
  EXPECT_EQ(at_limit->path().extension(), ".mp3");
  program_writes(at_limit->path(), "mp3");
  ASSERT_TRUE(at_limit->commit(std::nullopt).has_value());
  EXPECT_EQ(read(longest), "mp3");
}

// The program would have written through the link: so is the result, and the
// link stays.
TEST_F(AtomicFileTest, AProgramsOutputNamedByALinkReplacesWhatTheLinkNames) {
  fs::create_directories(dir_ / "real");
  ASSERT_TRUE(write_file_atomic(dir_ / "real" / "film.mp4", "earlier").has_value());
  fs::create_symlink(dir_ / "real" / "film.mp4", dir_ / "film.mp4");
  auto output = ProgramOutput::reserve(dir_ / "film.mp4", nullptr);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  // The temporary goes into the folder of the file the link names, so the commit replaces that
  // file and leaves the link in place.
  EXPECT_EQ(output->path().parent_path(), dir_ / "real");
  std::ofstream(output->path(), std::ios::binary | std::ios::trunc) << "new";
  ASSERT_TRUE(output->commit(replaceable_file(dir_ / "film.mp4")).has_value());
  EXPECT_TRUE(fs::is_symlink(dir_ / "film.mp4"));
  EXPECT_EQ(read(dir_ / "real" / "film.mp4"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);

  // A missing folder fails with ENOENT before anything is created or recorded.
  const auto missing = ProgramOutput::reserve(dir_ / "missing" / "film.mp4", &ledger_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_TRUE(recorded().empty());

  // The extension is the one of the name given, not of the file the link
  // names: ffmpeg picks the format from it.
  std::ofstream(dir_ / "real" / "notes.txt") << "notes";
  fs::create_symlink(dir_ / "real" / "notes.txt", dir_ / "film.srt");
  auto through = ProgramOutput::reserve(dir_ / "film.srt", nullptr);
  ASSERT_TRUE(through.has_value()) << through.error().text();
  EXPECT_EQ(through->path().parent_path(), dir_ / "real");
  EXPECT_EQ(through->path().extension(), ".srt");
}

TEST_F(AtomicFileTest, AStagingFolderGoesWithWhatWasLeftInItAndMovesItsResultOut) {
  ASSERT_TRUE(write_file_atomic(dir_ / "T.en.srt", "earlier").has_value());
  {
    // The staging folder is made inside the target folder and recorded before anything is written
    // into it.
    auto staging = StagingFolder::create(dir_, &ledger_);
    ASSERT_TRUE(staging.has_value()) << staging.error().text();
    EXPECT_EQ(staging->path().parent_path(), dir_);
    EXPECT_EQ(recorded(), std::vector<fs::path>{staging->path()});
    std::ofstream(staging->path() / "T.en.srt") << "half";
  }
  // Dropping it uncommitted removed the folder with the half file in it and struck the entry.
  EXPECT_EQ(read(dir_ / "T.en.srt"), "earlier");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_TRUE(recorded().empty());

  auto staging = StagingFolder::create(dir_, &ledger_);
  ASSERT_TRUE(staging.has_value());
  std::ofstream(staging->path() / "T.en.srt") << "new";
  std::ofstream(staging->path() / "T.en.vtt") << "left over";
  // commit moves the one named file into the parent folder, replacing the earlier one, and returns
  // where it landed.
  const auto moved = staging->commit(staging->path() / "T.en.srt");
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_EQ(*moved, dir_ / "T.en.srt");
  EXPECT_EQ(read(dir_ / "T.en.srt"), "new");
  // The path is copied out before the move, so the check below does not depend on the moved-from
  // object.
  const fs::path folder = staging->path();
  { const StagingFolder gone = std::move(*staging); }
  // Ending the moved-to object's life removed the folder and the leftover T.en.vtt with it.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(AtomicFileTest, AMissingFolderFailsAndLeavesNothing) {
  auto result = write_file_atomic(dir_ / "missing" / "a.srt", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace korvinta::files
