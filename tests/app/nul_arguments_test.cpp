// A NUL inside a path, an address or a name, for every such argument of
// every command of the real table: the system would take the C string,
// which ends at the NUL, so "~/victim.sh\0.srt" passed the ".srt" check and
// replaced the script. Each is refused with its Chinese text before the
// body runs: no job, no progress, and nothing in the home folder touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/register_all.hpp"
#include "commands/command_harness.hpp"
#include "sandbox.hpp"
#include "support/export_style.hpp"

namespace korvinta::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// Exact texts that answer.text() must equal: one for arguments taken as a file path, one for
// network addresses and proxies, and one for other names and tokens. Each poisoned pointer in the
// table below is paired with one of them.
constexpr const char* kPath = "路径中含有不允许的空字符。";
constexpr const char* kAddress = "地址中含有不允许的空字符。";
constexpr const char* kName = "参数中含有不允许的空字符。";

// The sandbox is static and shared by the whole suite. Each test gets a fresh harness holding the
// full real command table and a freshly written victim script.
class NulArguments : public ::testing::Test {
 protected:
  // Runs before any test's SetUp registers commands, so the sandbox's environment is already set
  // when the table is built: HOME, a PATH holding only ffmpeg and ffprobe, and loopback URLs that
  // refuse connections.
  static void SetUpTestSuite() {
    sandbox_ = std::make_unique<testing::CommandSandbox>(
        std::vector<std::pair<std::string, fs::path>>{{"ffmpeg", "/usr/bin/ffmpeg"}, {"ffprobe", "/usr/bin/ffprobe"}});
  }
  // Resetting the sandbox removes its folder tree, which takes the victim script with it.
  static void TearDownTestSuite() { sandbox_.reset(); }

  // Each test rebuilds the victim script with known bytes and mode 0755, so the final checks have
  // a fixed value to compare against.
  void SetUp() override {
    register_all_commands(h.table);
    victim_ = sandbox_->home() / "victim.sh";
    // The temporary stream is flushed and closed at the end of this statement, before chmod runs
    // on the file.
    std::ofstream(victim_, std::ios::binary) << kScript;
    ::chmod(victim_.c_str(), 0755);
  }

  // Reads the whole file as raw bytes, NULs included. A file that cannot be opened yields an empty
  // string.
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static constexpr const char* kScript = "#!/bin/sh\necho mine\n";
  static std::unique_ptr<testing::CommandSandbox> sandbox_;
  commands::testing::CommandHarness h;
  fs::path victim_;
};

// Stays null until SetUpTestSuite creates the sandbox.
std::unique_ptr<testing::CommandSandbox> NulArguments::sandbox_;

TEST_F(NulArguments, EveryPathAddressAndNameIsRefusedBeforeTheBody) {
  const std::string victim = victim_.string();
  const std::string home = sandbox_->home().string();
  const std::string url = "https://www.youtube.com/watch?v=abcdefghijk";
  const json cue = {{"text", "你好"}, {"start", 1}, {"end", 2}};
  // A dub request valid enough to reach the argument check. Its outputPath is the victim script,
  // so a path cut short at a NUL would land on the script.
  const json dub = {{"videoPath", home + "/clip.mp4"},
                    {"outputPath", victim},
                    {"voice", "female"},
                    {"refAudio", home + "/ref.wav"},
                    {"refText", "参考"},
                    {"audioOnly", true},
                    {"proxy", ""},
                    {"language", "zh"},
                    {"cues", {cue}},
                    {"background", "duck"}};
  // Each pointer poisoned for export_video must already hold a string in this object, because the
  // loop reads it with get<std::string>().
  const json exported = korvinta::testing::export_look_with({{"videoPath", home + "/clip.mp4"},
                                                             {"srtPath", home + "/a.srt"},
                                                             {"srtText", nullptr},
                                                             {"svgPath", home + "/logo.svg"},
                                                             {"bundledLogo", false},
                                                             {"outputPath", victim},
                                                             {"logoColor", "#ffffff"},
                                                             {"audioPath", home + "/dub.wav"},
                                                             {"subtitleMode", "track"}});
  // Each command with arguments that would pass the reader, and the
  // arguments (JSON pointers) that get a NUL in turn, with the text expected.
  struct Case {
    const char* command;
    json args;
    // Each pair is a JSON pointer into args and the exact text expected for it. Every pair is run
    // as its own call with only that argument poisoned.
    std::vector<std::pair<const char*, const char*>> poisoned;
  };
  // For example, set_tool_path makes two calls: one with /path poisoned, expecting the path text,
  // and one with /kind poisoned, expecting the name text.
  const Case cases[] = {
      {"set_tool_path", {{"kind", "ffmpeg"}, {"path", "/usr/bin/ffmpeg"}}, {{"/path", kPath}, {"/kind", kName}}},
      {"reveal_path", {{"path", victim}}, {{"/path", kPath}}},
      {"path_exists", {{"path", victim}}, {{"/path", kPath}}},
      {"save_voice_sample", {{"wavBase64", "UklGRg=="}}, {{"/wavBase64", kName}}},
      {"account_open_page", {{"page", "account"}}, {{"/page", kName}}},
      {"test_proxy", {{"proxy", "http://127.0.0.1:1"}}, {{"/proxy", kAddress}}},
      {"probe_media", {{"path", victim}}, {{"/path", kPath}}},
      {"list_embedded_subtitles", {{"path", victim}}, {{"/path", kPath}}},
      {"preview_subtitle", {{"path", victim}}, {{"/path", kPath}}},
      {"save_subtitle", {{"path", victim}, {"text", "1\n00:00:01,000 --> 00:00:02,000\nx\n"}}, {{"/path", kPath}}},
      {"preview_logo", {{"path", victim}}, {{"/path", kPath}}},
      {"audio_peaks", {{"path", victim}, {"from", 0}, {"to", 1}, {"columns", 10}}, {{"/path", kPath}}},
      {"export_video",
       exported,
       {{"/videoPath", kPath},
        {"/srtPath", kPath},
        {"/svgPath", kPath},
        {"/outputPath", kPath},
        {"/audioPath", kPath},
        {"/subtitleFont", kName},
        {"/subtitleAlign", kName},
        {"/subtitleColor", kName},
        {"/subtitleOutlineColor", kName},
        {"/logoPosition", kName},
        {"/logoColor", kName},
        {"/subtitleMode", kName}}},
      {"dub_video",
       {{"request", dub}},
       {{"/request/videoPath", kPath},
        {"/request/outputPath", kPath},
        {"/request/refAudio", kPath},
        {"/request/proxy", kAddress},
        {"/request/voice", kName},
        {"/request/language", kName},
        {"/request/background", kName}}},
      {"fetch_video_info", {{"url", url}, {"proxy", ""}}, {{"/url", kAddress}, {"/proxy", kAddress}}},
      {"list_captions", {{"url", url}, {"proxy", ""}}, {{"/url", kAddress}, {"/proxy", kAddress}}},
      {"download_video",
       {{"url", url}, {"outputDir", home}, {"quality", "best"}, {"proxy", ""}},
       {{"/url", kAddress}, {"/outputDir", kPath}, {"/quality", kName}, {"/proxy", kAddress}}},
      {"download_captions",
       {{"url", url}, {"outputDir", home}, {"language", "en"}, {"automatic", false}, {"proxy", ""}},
       {{"/url", kAddress}, {"/outputDir", kPath}, {"/language", kName}, {"/proxy", kAddress}}},
      {"extract_embedded_subtitle",
       {{"videoPath", victim}, {"streamIndex", 0}, {"outputPath", victim + ".srt"}},
       {{"/videoPath", kPath}, {"/outputPath", kPath}}},
      {"transcribe_media", {{"mediaPath", victim}, {"proxy", ""}}, {{"/mediaPath", kPath}, {"/proxy", kAddress}}},
      {"tidy_subtitles",
       {{"request", {{"outputPath", victim}, {"cues", {cue}}, {"bilingual", true}, {"bilingualPath", victim}}}},
       {{"/request/outputPath", kPath}, {"/request/bilingualPath", kPath}}},
      {"batch_add",
       {{"sources", {victim}}, {"settings", {{"outputDir", home}}}, {"proxy", ""}},
       {{"/sources/0", kPath}, {"/settings/outputDir", kPath}, {"/proxy", kAddress}}},
      {"batch_start", {{"existing", "number"}, {"proxy", ""}}, {{"/existing", kName}, {"/proxy", kAddress}}},
      {"batch_continue", {{"proxy", ""}}, {{"/proxy", kAddress}}},
      {"install_omnivoice", {{"proxy", ""}}, {{"/proxy", kAddress}}},
      {"check_omnivoice_model", {{"proxy", ""}}, {{"/proxy", kAddress}}},
      {"install_separator", {{"proxy", ""}}, {{"/proxy", kAddress}}},
  };
  // Records every entry under the sandbox home (type, size, mode, change time). After all calls it
  // is compared again to show nothing was created, changed or removed.
  const auto before = testing::TreeLook::of(sandbox_->home());
  for (const auto& c : cases) {
    for (const auto& [pointer, expected] : c.poisoned) {
      // A fresh copy for each pointer, so earlier poisoning never carries into the next call.
      json args = c.args;
      auto& value = args[json::json_pointer(pointer)];
      // The s suffix makes a std::string that keeps the NUL and ".srt"; a plain char literal would
      // stop at the NUL. For example, "ffmpeg" becomes the 11 bytes "ffmpeg\0.srt", whose C string
      // is just "ffmpeg". get<std::string>() throws if the pointer holds no string.
      value = value.get<std::string>() + "\0.srt"s;
      const auto answer = h.call(c.command, args);
      // The failure message names both the command and the pointer, so the failing pair among many
      // is easy to spot.
      EXPECT_FALSE(answer.ok) << c.command << " " << pointer;
      EXPECT_EQ(answer.text(), expected) << c.command << " " << pointer;
    }
  }
  // No call may have started a job, even briefly.
  EXPECT_FALSE(h.state->job_running);
  // No event at all may have reached the sink, so no progress or other event was sent.
  EXPECT_TRUE(h.sink->events().empty());
  // The script must keep its bytes, and its permission bits must stay 0755. The stat call must
  // succeed first.
  EXPECT_EQ(slurp(victim_), kScript);
  struct stat st {};
  ASSERT_EQ(::stat(victim_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  const auto after = testing::TreeLook::of(sandbox_->home());
  // On a mismatch, lists each path as added (+), changed (~) or removed (-).
  EXPECT_EQ(before, after) << ::testing::PrintToString(testing::TreeLook::changes(before, after));
}

// Subtitle text is written as bytes and never given to the system as a
// name: a NUL in it (a cue read from a damaged file) is saved as it is.
TEST_F(NulArguments, SubtitleTextKeepsItsNul) {
  const fs::path path = sandbox_->home() / "kept.srt";
  // The s suffix keeps the NUL between "a" and "b" in the cue line.
  const std::string text = "1\n00:00:01,000 --> 00:00:02,000\na\0b\n"s;
  // Subtitle text is not checked for NULs, unlike the path: the call must succeed.
  const auto answer = h.call("save_subtitle", json{{"path", path.string()}, {"text", text}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // The file must hold the text byte for byte, including the NUL.
  EXPECT_EQ(slurp(path), text);
  // The sandbox outlives this test, so the file is removed from the shared home.
  fs::remove(path);
}

}  // namespace
}  // namespace korvinta::app
