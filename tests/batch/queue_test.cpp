// The batch's rules as tables: which video and step run next, what a
// finished, failed, cut-off or reviewed step leaves, what a start after a
// crash at any step makes of the kept queue, the choice for files that stand
// at an output's name, the names of the outputs, the kept file, and what
// the lines the user adds become.
#include "batch/queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "batch/names.hpp"
#include "batch/sources.hpp"
#include "batch/store.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::batch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Builds the settings that every item in a test shares through one pointer to const. The output
// folder "/out" matches the paths that record_files writes, so the gone-file checks below can name
// them exactly. Review is off unless asked for.
std::shared_ptr<const BatchSettings> settings_with(bool translate, bool dub, bool exported, bool review = false) {
  BatchSettings s;
  s.output_dir = "/out";
  s.translate = translate;
  s.dub = dub;
  s.export_video = exported;
  s.review_after_subtitles = review;
  return std::make_shared<const BatchSettings>(s);
}

// Makes a queue item with a source that depends only on its id and kind, so items with different
// ids never share a source.
BatchItem item_of(std::uint64_t id, SourceKind kind, std::shared_ptr<const BatchSettings> settings,
                  Status status = Status::kWaiting) {
  BatchItem item;
  item.id = id;
  item.kind = kind;
  // Links get the id appended to a fixed watch address; local files become /videos/<id>.mp4, and
  // the file-source row of the gone-file test looks for that path.
  item.source = kind == SourceKind::kLink ? "https://www.youtube.com/watch?v=abcdefghij" + std::to_string(id)
                                          : "/videos/" + std::to_string(id) + ".mp4";
  item.status = status;
  item.settings = std::move(settings);
  // A local file is its own video. No download step will record it, so files.video is set here and
  // step_to_run has something to check for file sources.
  if (kind == SourceKind::kFile) item.files.video = item.source;
  return item;
}

// The files each step makes, as a run would have recorded them.
void record_files(BatchItem& item, Step step) {
  // Each path here is what step_to_run's existence predicate is later asked about. The sets of
  // gone files in the tests below must spell these strings exactly.
  switch (step) {
    case Step::kDownload: item.files.video = "/out/v.mp4"; break;
    case Step::kSubtitles: item.files.subtitle = "/out/v.recognized.srt"; break;
    case Step::kTranslate: item.files.translated = "/out/v.recognized.zh.srt"; break;
    case Step::kDub: item.files.dub = "/out/v_zh_dub.mp3"; break;
    case Step::kExport: item.files.exported = "/out/v_dub_subtitled.mp4"; break;
  }
}

// Each row gives the source kind and the four ticks, then the planned steps and the step the
// review stop follows. The review stop exists only when some step comes after the last subtitle
// step. With translate on, the stop is after kTranslate even if the dub and export follow, as in
// the five-step row. With review on but nothing after subtitles or translation, there is no stop.
TEST(BatchQueueTest, StepsFollowTheTicksAndTheReviewStopsAfterTheLastSubtitleStep) {
  struct Case {
    SourceKind kind;
    bool translate, dub, exported, review;
    std::vector<Step> steps;
    std::optional<Step> review_after;
  };
  const Case cases[] = {
      {SourceKind::kFile, false, false, false, false, {Step::kSubtitles}, std::nullopt},
      {SourceKind::kLink, false, false, false, true, {Step::kDownload, Step::kSubtitles}, std::nullopt},
      {SourceKind::kFile, true, false, false, true, {Step::kSubtitles, Step::kTranslate}, std::nullopt},
      {SourceKind::kFile, false, false, true, true, {Step::kSubtitles, Step::kExport}, Step::kSubtitles},
      {SourceKind::kLink,
       true,
       true,
       true,
       true,
       {Step::kDownload, Step::kSubtitles, Step::kTranslate, Step::kDub, Step::kExport},
       Step::kTranslate},
      {SourceKind::kLink,
       true,
       true,
       true,
       false,
       {Step::kDownload, Step::kSubtitles, Step::kTranslate, Step::kDub, Step::kExport},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const BatchItem item = item_of(1, c.kind, settings_with(c.translate, c.dub, c.exported, c.review));
    EXPECT_EQ(planned_steps(item), c.steps);
    EXPECT_EQ(review_step(item), c.review_after);
    // A fresh item has nothing done, so the next step is the first planned one: kDownload for
    // links and kSubtitles for files.
    EXPECT_EQ(next_step(item), c.steps.front());
  }
}

// Each row lists the statuses of items 1, 2 and 3 in order, plus queue.current, and gives the id
// next_waiting should pick. The current item wins only while it is waiting. An item under review
// or running is passed over for the first waiting item in order, or for none. In the {kRunning,
// kReview, kFailed} row, nothing is waiting, so the result is nullopt.
TEST(BatchQueueTest, TheVideoInProgressGoesOnBeforeTheNextInOrder) {
  const auto s = settings_with(true, false, true);
  struct Case {
    std::vector<Status> statuses;
    std::optional<std::uint64_t> current;
    std::optional<std::uint64_t> next;
  };
  using enum Status;
  const Case cases[] = {
      {{kWaiting, kWaiting, kWaiting}, std::nullopt, 1},
      {{kDone, kFailed, kWaiting}, std::nullopt, 3},
      // The second video ran a step and waits for its next: it goes on.
      {{kWaiting, kWaiting, kWaiting}, 2, 2},
      // Under review, the video waits; the next in order goes.
      {{kWaiting, kReview, kWaiting}, 2, 1},
      {{kReview, kDone, kSkipped}, 1, std::nullopt},
      {{kRunning, kReview, kFailed}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    BatchQueue queue;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      queue.items.push_back(item_of(i + 1, SourceKind::kFile, s, c.statuses[i]));
    }
    // current holds an item id, not an index; ids start at 1 because of the i + 1 above.
    queue.current = c.current;
    const BatchItem* next = next_waiting(queue);
    EXPECT_EQ(next ? std::optional(next->id) : std::nullopt, c.next) << ::testing::PrintToString(c.statuses);
  }
}

// The item is a file source with translate and export ticked, so its steps are subtitles,
// translate, export. Each row says what was done before, which step finishes, whether that step
// only kept an existing file, and the review tick and reviewed flag. It then gives the status and
// next step expected. Finishing translate with review ticked and not yet reviewed gives kReview
// with kExport already set as the step. Finishing the last step gives kDone and no step.
TEST(BatchQueueTest, AFinishedStepLeadsToTheNextTheReviewOrTheEnd) {
  struct Case {
    std::vector<Step> before;  // done already
    Step finished;
    bool kept;
    bool review;
    bool reviewed;
    Status status;
    std::optional<Step> step;
  };
  using enum Step;
  const Case cases[] = {
      {{}, kSubtitles, false, false, false, Status::kWaiting, kTranslate},
      {{kSubtitles}, kTranslate, false, true, false, Status::kReview, kExport},
      // Once reviewed, the stop is behind it.
      {{kSubtitles}, kTranslate, false, true, true, Status::kWaiting, kExport},
      {{kSubtitles, kTranslate}, kExport, false, true, true, Status::kDone, std::nullopt},
  };
  for (const auto& c : cases) {
    BatchItem item = item_of(1, SourceKind::kFile, settings_with(true, false, true, c.review), Status::kRunning);
    item.done = c.before;
    item.reviewed = c.reviewed;
    // A stale error is planted so the check below proves finish_step clears it on every row.
    item.error = "earlier";
    finish_step(item, c.finished, c.kept);
    EXPECT_EQ(item.status, c.status) << step_name(c.finished);
    EXPECT_EQ(item.step, c.step) << step_name(c.finished);
    EXPECT_FALSE(item.error);
  }
  // A video whose every step only took the file that stood there is skipped.
  BatchItem kept = item_of(1, SourceKind::kFile, settings_with(false, false, true));
  finish_step(kept, Step::kSubtitles, true);
  finish_step(kept, Step::kExport, true);
  EXPECT_EQ(kept.status, Status::kSkipped);
  EXPECT_EQ(kept.percent, 100);
  BatchItem partly = item_of(1, SourceKind::kFile, settings_with(false, false, true));
  finish_step(partly, Step::kSubtitles, true);
  finish_step(partly, Step::kExport, false);
  EXPECT_EQ(partly.status, Status::kDone);
}

// Ids 1 to 6 carry the statuses in the order listed, so id 2 is running and id 5 (index 4) is
// failed.
TEST(BatchQueueTest, RetryContinueAndRemoveActOnlyWhereTheyMayAct) {
  const auto s = settings_with(true, false, false, true);
  BatchQueue queue;
  using enum Status;
  for (Status status : {kWaiting, kRunning, kReview, kDone, kFailed, kSkipped}) {
    queue.items.push_back(item_of(queue.items.size() + 1, SourceKind::kFile, s, status));
  }
  // The failed item gets a step and a done list so the retry below can be shown to keep both
  // rather than restart the video.
  queue.items[4].step = Step::kTranslate;
  queue.items[4].done = {Step::kSubtitles};
  queue.items[4].error = "AI 服务没有回应";
  for (auto& item : queue.items) {
    // Retry and continue run on copies, so the queue keeps its original statuses for the remove
    // checks further down.
    BatchItem copy = item;
    EXPECT_EQ(retry_item(copy), item.status == kFailed);
    EXPECT_EQ(continue_review(copy), item.status == kReview);
  }
  BatchItem failed = queue.items[4];
  ASSERT_TRUE(retry_item(failed));
  EXPECT_EQ(failed.status, kWaiting);
  EXPECT_EQ(failed.step, Step::kTranslate) << "again from its failed step";
  EXPECT_EQ(failed.done, std::vector{Step::kSubtitles});
  EXPECT_FALSE(failed.error);
  BatchItem review = queue.items[2];
  ASSERT_TRUE(continue_review(review));
  EXPECT_TRUE(review.reviewed);

  // remove_item returns an error text when it refuses and nullopt when it removes. The running
  // item (id 2) and an unknown id are refused.
  EXPECT_EQ(remove_item(queue, 2), "这个视频正在处理，不能移除");
  EXPECT_EQ(remove_item(queue, 99), "队列里没有这个视频");
  // Ids 1, 3, 4, 5 and 6 are waiting, review, done, failed and skipped; every status but running
  // can be removed, leaving only the running item.
  for (std::uint64_t id : {1, 3, 4, 5, 6}) EXPECT_EQ(remove_item(queue, id), std::nullopt);
  ASSERT_EQ(queue.items.size(), 1u);
  EXPECT_EQ(queue.items[0].status, kRunning);
}

// The program ended (or crashed) while each step in turn ran: the start
// after it finds every finished step finished and the cut-off step next.
TEST(BatchQueueTest, AStartAfterACrashAtAnyStepRunsThatStepAgainAndNoFinishedOne) {
  // For each cut position, the steps before it are marked done with their files recorded, and the
  // cut step is the item's step while its status stays kRunning, as a crash would leave it. The
  // queue then goes through its JSON text and resume_after_restart. Afterwards the item must be
  // waiting with the same done list, and step_to_run must choose the cut step. The neighbouring
  // done and review items must be untouched.
  for (SourceKind kind : {SourceKind::kLink, SourceKind::kFile}) {
    const auto s = settings_with(true, true, true, true);
    const std::vector<Step> steps = planned_steps(item_of(1, kind, s));
    for (std::size_t cut = 0; cut < steps.size(); ++cut) {
      BatchQueue queue;
      BatchItem item = item_of(1, kind, s, Status::kRunning);
      for (std::size_t i = 0; i < cut; ++i) {
        item.done.push_back(steps[i]);
        record_files(item, steps[i]);
      }
      // Past the review stop (after the translation) only once it was reviewed.
      const auto translation = std::find(steps.begin(), steps.end(), Step::kTranslate) - steps.begin();
      // A running step after the review stop can only have been reached after the user continued,
      // so reviewed is set just for those cuts to keep the kept state one that finish_step could
      // have produced.
      item.reviewed = static_cast<std::ptrdiff_t>(cut) > translation;
      item.step = steps[cut];
      queue.items.push_back(item);
      queue.items.push_back(item_of(2, kind, s, Status::kDone));
      queue.items.push_back(item_of(3, kind, s, Status::kReview));
      // Through the file, as the next start reads it.
      auto kept = read_queue(queue_json(queue));
      ASSERT_TRUE(kept.has_value()) << kept.error();
      resume_after_restart(*kept);
      BatchItem& again = kept->items[0];
      EXPECT_EQ(again.status, Status::kWaiting);
      EXPECT_EQ(again.done, std::vector(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(cut)));
      // The predicate says every file exists, so the choice rests on the done list and step alone.
      auto to_run = step_to_run(again, [](const std::string&) { return true; });
      ASSERT_TRUE(to_run.has_value());
      EXPECT_EQ(*to_run, steps[cut]) << step_name(steps[cut]);
      EXPECT_EQ(kept->items[1].status, Status::kDone);
      EXPECT_EQ(kept->items[2].status, Status::kReview);
      // The comparison is by address: next_waiting must return the item inside the read queue
      // itself.
      EXPECT_EQ(next_waiting(*kept), &again);
    }
  }
}

// The item has every step but export done, with its files recorded. The predicate reports a file
// as missing only if it is in the row's gone set. step_to_run goes back to the earliest step whose
// output the remaining work still needs. A missing translation needs the translate step again; if
// its subtitle source is gone too, the subtitles step runs again. The original subtitle alone does
// not matter to the export. A local source has no step that makes it, so its absence fails the
// video with the path in the message.
TEST(BatchQueueTest, AFileAStepNeedsThatIsGoneIsMadeAgainByItsStep) {
  const auto s = settings_with(true, true, true);
  struct Case {
    SourceKind kind;
    std::set<std::string> gone;
    std::optional<Step> runs;  // none: the video fails
  };
  const Case cases[] = {
      {SourceKind::kLink, {}, Step::kExport},
      // The tidy's file was edited or kept: only what is gone counts.
      {SourceKind::kLink, {"/out/v.recognized.zh.srt"}, Step::kTranslate},
      // The original subtitle is not read by the export: nothing to redo.
      {SourceKind::kLink, {"/out/v.recognized.srt"}, Step::kExport},
      {SourceKind::kLink, {"/out/v_zh_dub.mp3"}, Step::kDub},
      {SourceKind::kLink, {"/out/v.mp4"}, Step::kDownload},
      // The tidy's file gone and the subtitle it came from too.
      {SourceKind::kLink, {"/out/v.recognized.zh.srt", "/out/v.recognized.srt"}, Step::kSubtitles},
      {SourceKind::kFile, {"/videos/1.mp4"}, std::nullopt},
  };
  for (const auto& c : cases) {
    BatchItem item = item_of(1, c.kind, s);
    for (Step step : planned_steps(item)) {
      // Stopping before export leaves export as the step to run when nothing is gone.
      if (step == Step::kExport) break;
      item.done.push_back(step);
      record_files(item, step);
    }
    auto to_run = step_to_run(item, [&](const std::string& path) { return !c.gone.contains(path); });
    if (!c.runs) {
      ASSERT_FALSE(to_run.has_value());
      EXPECT_EQ(to_run.error(), "找不到视频文件：/videos/1.mp4");
      continue;
    }
    ASSERT_TRUE(to_run.has_value()) << to_run.error();
    EXPECT_EQ(*to_run, c.runs) << ::testing::PrintToString(c.gone);
  }
}

TEST(BatchQueueTest, TheChoiceForAFileAtTheOutputsNameIsHeldToOnce) {
  // The identity's values only need to come back unchanged through placement.replace.
  const files::FileIdentity there{1, 2, 3, 4};
  struct Case {
    ExistingFiles policy;
    bool present;
    bool skip;
    bool replaces;
  };
  // kNumber never skips or replaces. kReplace replaces only when a file is present, and kSkip
  // skips only then. With no file present, each policy neither skips nor replaces.
  const Case cases[] = {
      {ExistingFiles::kNumber, false, false, false},  {ExistingFiles::kNumber, true, false, false},
      {ExistingFiles::kReplace, false, false, false}, {ExistingFiles::kReplace, true, false, true},
      {ExistingFiles::kSkip, false, false, false},    {ExistingFiles::kSkip, true, true, false},
  };
  for (const auto& c : cases) {
    const Placement placement = placement_for(c.policy, c.present ? std::optional(there) : std::nullopt);
    EXPECT_EQ(placement.skip, c.skip);
    EXPECT_EQ(placement.replace.has_value(), c.replaces);
    if (c.replaces) {
      EXPECT_EQ(*placement.replace, there) << "only the file seen is replaced";
    }
  }
  // Every policy survives existing_name and existing_from_name; a name outside the three gives
  // nullopt.
  for (ExistingFiles e : {ExistingFiles::kNumber, ExistingFiles::kReplace, ExistingFiles::kSkip}) {
    EXPECT_EQ(existing_from_name(existing_name(e)), e);
  }
  EXPECT_EQ(existing_from_name("overwrite"), std::nullopt);
}

// A link with translate and export plans four steps, each worth 25 percent, and the running step
// adds its own share. For example, 50 percent of the first step gives 12.5. With two steps done, a
// full running step gives 50 + 25 = 75. NaN counts as 0 and gives 50, and 250 is held at 100 and
// gives 75.
TEST(BatchQueueTest, AVideosPercentCountsItsStepsAndTheOneThatRuns) {
  BatchItem item = item_of(1, SourceKind::kLink, settings_with(true, false, true), Status::kRunning);
  EXPECT_EQ(item_percent(item, 0), 0);
  EXPECT_EQ(item_percent(item, 50), 12.5);
  item.done = {Step::kDownload, Step::kSubtitles};
  EXPECT_EQ(item_percent(item, 100), 75);
  EXPECT_EQ(item_percent(item, std::nan("")), 50);
  EXPECT_EQ(item_percent(item, 250), 75);
}

TEST(BatchNamesTest, OutputsAreNamedAsTheStudioNamesThem) {
  // The tidy output puts ".zh" before ".srt" and drops a "_tidy" ending. A name already ending in
  // ".ZH.srt" is kept as it is, and any other language tag such as ".en" stays, with ".zh" after
  // it.
  EXPECT_EQ(tidy_output_path("/o", "movie.srt"), "/o/movie.zh.srt");
  EXPECT_EQ(tidy_output_path("/o", "movie_tidy.srt"), "/o/movie.zh.srt");
  EXPECT_EQ(tidy_output_path("/o", "movie.ZH.srt"), "/o/movie.ZH.srt");
  EXPECT_EQ(tidy_output_path("/o", "a [id].en.srt"), "/o/a [id].en.zh.srt");
  EXPECT_EQ(dub_output_path("/o", "/in/talk.mkv"), "/o/talk_zh_dub.mp3");
  EXPECT_EQ(export_output_path("/o", "/in/talk.mkv", false), "/o/talk_subtitled.mp4");
  EXPECT_EQ(export_output_path("/o", "/in/talk.mkv", true), "/o/talk_dub_subtitled.mp4");
  // 300 letters plus the "_dub_subtitled.mp4" ending are too long, so the file name is cut to
  // exactly 255 bytes.
  const std::string long_name(300, 'a');
  EXPECT_EQ(export_output_path("/o", "/in/" + long_name + ".mp4", true).filename().string().size(), 255u);
  // Folder names are trimmed at the ends, with the slash and tab turned into underscores. ".." and
  // a blank name fall back to the given default.
  EXPECT_EQ(folder_name_for(" a/b\tc ", "video-1"), "a_b_c");
  EXPECT_EQ(folder_name_for("..", "video-1"), "video-1");
  EXPECT_EQ(folder_name_for("  ", "video-1"), "video-1");
  // The bracketed id, any "-2" numbering after it, and the extension are dropped from a download's
  // name to give its title.
  EXPECT_EQ(title_of_download("/o/A talk [abcdefghijk].mp4"), "A talk");
  EXPECT_EQ(title_of_download("/o/A talk [abcdefghijk]-2.mp4"), "A talk");
  EXPECT_EQ(title_of_download("/o/plain.mp4"), "plain");
}

// Two items share one settings object, and the file must store it once; on loading they must share
// one object again. The store also keeps the queue-level fields: next id, existing-file policy,
// pause and current item.
TEST(BatchStoreTest, TheQueueIsKeptWholeWithItsSettingsOnceForAllTheirVideos) {
  korvinta::testing::TempDir dir("batch-store");
  BatchSettings settings;
  settings.output_dir = "/out";
  settings.subtitles = SubtitleSource::kSpeech;
  settings.caption_language = "en";
  settings.translate = true;
  settings.bilingual = true;
  settings.export_video = true;
  settings.voice = {{"voice", "clone"}, {"refAudio", "/v/ref.wav"}, {"refText", "你好"}};
  settings.export_style = {{"fontSize", 30}, {"subtitleMode", "track"}};
  auto shared = std::make_shared<const BatchSettings>(settings);
  BatchQueue queue;
  queue.next_id = 9;
  queue.existing = ExistingFiles::kReplace;
  queue.paused = true;
  queue.current = 2;
  // Ids 2 and 5 leave gaps, and next_id 9 is above both, so the load must take next_id as stored
  // and not from the count.
  for (std::uint64_t id : {2, 5}) {
    BatchItem item = item_of(id, SourceKind::kLink, shared, Status::kFailed);
    item.title = "第 " + std::to_string(id) + " 个";
    item.step = Step::kTranslate;
    item.done = {Step::kDownload, Step::kSubtitles};
    item.kept = {Step::kDownload};
    item.error = "AI 服务没有回应";
    item.files.folder = "/out";
    item.files.video = "/out/v.mp4";
    item.video_id = "abcdefghijk";
    item.captions = {{"en", false}, {"zh-Hans", true}};
    queue.items.push_back(item);
  }
  const QueueFile file(dir.path() / "batch.json");
  ASSERT_TRUE(file.save(queue).has_value());
  const std::string text = korvinta::testing::slurp(file.path());
  // The "settings" array has one entry for the two items, which point to it by index.
  EXPECT_EQ(nlohmann::json::parse(text)["settings"].size(), 1u);
  EXPECT_EQ(text.find("proxy"), std::string::npos) << "the proxy text is never written";

  const BatchQueue read = file.load();
  EXPECT_EQ(read.next_id, 9u);
  EXPECT_EQ(read.existing, ExistingFiles::kReplace);
  EXPECT_TRUE(read.paused);
  EXPECT_EQ(read.current, 2u);
  ASSERT_EQ(read.items.size(), 2u);
  // Comparing the shared pointers checks that both loaded items hold the same settings object, not
  // two equal copies.
  EXPECT_EQ(read.items[0].settings, read.items[1].settings);
  EXPECT_EQ(*read.items[0].settings, settings);
  const BatchItem& first = read.items[0];
  EXPECT_EQ(item_json(first), item_json(queue.items[0]));
  EXPECT_EQ(first.kept, std::vector{Step::kDownload});
  EXPECT_EQ(first.captions, queue.items[0].captions);
  EXPECT_EQ(first.video_id, "abcdefghijk");
  EXPECT_EQ(first.files, queue.items[0].files);
}

TEST(BatchStoreTest, WhatCannotBeReadIsLeftOutOrSetAsideNeverLost) {
  korvinta::testing::TempDir dir("batch-store");
  // Item 2 has an unknown status and item 3 points at settings index 7 of a one-entry array. The
  // last item repeats id 1, so only the first item with that id is kept.
  const std::string text = R"({"version":1,"nextId":4,"settings":[{"outputDir":"/o"}],"items":[
    {"id":1,"source":"/a.mp4","status":"done","settings":0},
    {"id":2,"source":"/b.mp4","status":"exploded","settings":0},
    {"id":3,"source":"/c.mp4","status":"waiting","settings":7},
    {"id":1,"source":"/again.mp4","status":"waiting","settings":0}]})";
  auto read = read_queue(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->items.size(), 1u);
  EXPECT_EQ(read->items[0].source, "/a.mp4");

  const fs::path path = dir.path() / "batch.json";
  // The file is truncated JSON. load then gives an empty queue and moves the file aside under a
  // "batch.unreadable-" name rather than deleting it, so it is the only file left in the folder.
  korvinta::testing::write(path, "{\"version\":1,\"items\":[");
  const BatchQueue empty = QueueFile(path).load();
  EXPECT_TRUE(empty.items.empty());
  EXPECT_FALSE(fs::exists(path));
  const auto names = korvinta::testing::names_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], ::testing::StartsWith("batch.unreadable-"));
}

TEST(BatchStoreTest, SettingsOfTheWrongKindAreRefusedByTheirKey) {
  // Each error names the key whose value has the wrong kind. Anything but an object is refused as
  // a whole.
  EXPECT_EQ(read_settings(nlohmann::json{{"outputDir", 3}}).error(), "批量设置 `outputDir` 的值不对");
  EXPECT_EQ(read_settings(nlohmann::json{{"subtitles", "video"}}).error(),
            "批量设置 `subtitles` 只能是 captions-or-speech 或 speech");
  EXPECT_EQ(read_settings(nlohmann::json{{"voice", "female"}}).error(), "批量设置 `voice` 的值不对");
  EXPECT_EQ(read_settings(nlohmann::json::array()).error(), "批量设置应当是一个对象");
  // The key "export" fills export_video, and a missing "subtitles" defaults to kCaptionsOrSpeech.
  const auto plain = read_settings(nlohmann::json{{"outputDir", "/o"}, {"export", true}});
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->export_video);
  EXPECT_EQ(plain->subtitles, SubtitleSource::kCaptionsOrSpeech);
}

// The loopback address is among the hosts so the local playlist address in the table counts as the
// site's.
const download::SiteHosts kHosts{{"youtu.be"}, {"youtube.com", "m.youtube.com", "127.0.0.1"}};

TEST(BatchSourcesTest, EachLineIsALinkAPlaylistAPathOrRefusedWithWhy) {
  using Kind = ClassifiedLine::Kind;
  struct Case {
    std::string line;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"  https://www.youtube.com/watch?v=abcdefghijk ", Kind::kVideoLink,
       "https://www.youtube.com/watch?v=abcdefghijk"},
      {"https://youtu.be/abcdefghijk", Kind::kVideoLink, "https://youtu.be/abcdefghijk"},
      // A video of a playlist is that video.
      {"https://www.youtube.com/watch?v=abcdefghijk&list=PL1", Kind::kVideoLink,
       "https://www.youtube.com/watch?v=abcdefghijk&list=PL1"},
      {"https://www.youtube.com/playlist?list=PLabc", Kind::kPlaylistLink,
       "https://www.youtube.com/playlist?list=PLabc"},
      {"http://127.0.0.1:8080/playlist?list=x", Kind::kPlaylistLink, "http://127.0.0.1:8080/playlist?list=x"},
      {"https://www.youtube.com/playlist?list=", Kind::kRefused, "请输入具体视频链接，而不是频道或播放列表主页"},
      {"https://example.com/watch?v=abcdefghijk", Kind::kRefused, "请输入 YouTube 视频链接"},
      {"ftp://youtube.com/x", Kind::kRefused, "请输入 http 或 https 链接"},
      {"hello there", Kind::kRefused, "不是视频链接，也不是视频文件"},
      {"/home/me/a.mp4", Kind::kPath, "/home/me/a.mp4"},
      {"~/Videos/b.mkv", Kind::kPath, "/home/me/Videos/b.mkv"},
      {"file:///home/me/c%20d.webm", Kind::kPath, "/home/me/c d.webm"},
  };
  for (const auto& c : cases) {
    // The home folder is passed in, so "~" expands to /home/me whatever the environment says.
    const ClassifiedLine got = classify_line(c.line, kHosts, fs::path("/home/me"));
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.text, c.text) << c.line;
  }
}

// The listing text may carry lines before the JSON, here a warning. An entry with an id but no url
// gets a watch address built from the id. Entries with neither, and entries that are not objects,
// are left out, so four entries give two videos.
TEST(BatchSourcesTest, APlaylistsFlatListingGivesItsVideosInOrder) {
  // The site's own listing: ids and titles without addresses.
  const auto site = parse_playlist(R"(WARNING: x
{"_type":"playlist","id":"PL1","entries":[
  {"_type":"url","ie_key":"Youtube","id":"abcdefghijk","url":"https://www.youtube.com/watch?v=abcdefghijk","title":"第一课"},
  {"_type":"url","ie_key":"Youtube","id":"bcdefghijkl","title":"第二课"},
  {"_type":"url","title":"no address"},
  "junk"]})");
  ASSERT_TRUE(site.has_value()) << site.error();
  ASSERT_EQ(site->size(), 2u);
  EXPECT_EQ((*site)[0].url, "https://www.youtube.com/watch?v=abcdefghijk");
  EXPECT_EQ((*site)[1].url, "https://www.youtube.com/watch?v=bcdefghijkl");
  EXPECT_EQ((*site)[1].title, "第二课");
  // A single video's document lists that video.
  const auto single = parse_playlist(R"({"id":"x","title":"One","webpage_url":"http://127.0.0.1/watch?v=x"})");
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->size(), 1u);
  // Text with no JSON in it is an error, not an empty list.
  EXPECT_FALSE(parse_playlist("no json here").has_value());
}

// From a folder, only video files at its top level count; the extension check ignores case. Hidden
// files, other extensions and subfolders are passed over, and the files come sorted by name with
// their stems as titles. The blank line gives neither a video nor a refusal. Playlists are listed
// through the lister with the proxy passed on. A playlist video off the site is refused under its
// title. Repeats are refused as duplicates after all other refusals, in the order they were met.
TEST(BatchSourcesTest, LinesBecomeVideosOrRefusalsAndNoVideoComesTwice) {
  korvinta::testing::TempDir dir("batch-sources");
  const fs::path folder = dir.path() / "lessons";
  fs::create_directories(folder / "inner");
  for (const char* name : {"b.MP4", "a.mkv", "notes.txt", ".hidden.mp4", "inner/deep.mp4"}) {
    korvinta::testing::write(folder / name, "x");
  }
  fs::create_directories(dir.path() / "empty");
  korvinta::testing::write(dir.path() / "doc.pdf", "x");
  int listed = 0;
  const PlaylistLister list = [&](const std::string& link,
                                  const std::string& proxy) -> std::expected<std::vector<PlaylistEntry>, std::string> {
    ++listed;
    EXPECT_EQ(proxy, "http://127.0.0.1:9");
    // A lister failure becomes the refusal reason word for word, and an empty listing gets its own
    // refusal.
    if (link.find("broken") != std::string::npos) return std::unexpected(std::string("ERROR: gone"));
    if (link.find("none") != std::string::npos) return std::vector<PlaylistEntry>{};
    return std::vector<PlaylistEntry>{{"https://www.youtube.com/watch?v=abcdefghijk", "第一课"},
                                      {"https://www.youtube.com/watch?v=bcdefghijkl", "第二课"},
                                      {"https://example.com/x", "外站"}};
  };
  const auto found = expand_sources(
      {"https://www.youtube.com/playlist?list=PLok", "", "https://www.youtube.com/watch?v=abcdefghijk", folder.string(),
       (folder / "a.mkv").string(), (dir.path() / "empty").string(), (dir.path() / "doc.pdf").string(),
       (dir.path() / "gone.mp4").string(), "https://www.youtube.com/playlist?list=broken",
       "https://www.youtube.com/playlist?list=none", "word"},
      kHosts, list, "http://127.0.0.1:9");
  // Only the three playlist lines call the lister; the single video link is classified without it.
  EXPECT_EQ(listed, 3);
  EXPECT_THAT(found.entries,
              ElementsAre(SourceEntry{SourceKind::kLink, "https://www.youtube.com/watch?v=abcdefghijk", "第一课"},
                          SourceEntry{SourceKind::kLink, "https://www.youtube.com/watch?v=bcdefghijkl", "第二课"},
                          SourceEntry{SourceKind::kFile, (folder / "a.mkv").string(), "a"},
                          SourceEntry{SourceKind::kFile, (folder / "b.MP4").string(), "b"}));
  EXPECT_THAT(found.refused, ElementsAre(Refusal{"外站", "请输入 YouTube 视频链接"},
                                         Refusal{(dir.path() / "empty").string(), "文件夹里没有视频文件"},
                                         Refusal{(dir.path() / "doc.pdf").string(), "不是视频文件"},
                                         Refusal{(dir.path() / "gone.mp4").string(),
                                                 "找不到文件：" + (dir.path() / "gone.mp4").string()},
                                         Refusal{"https://www.youtube.com/playlist?list=broken", "ERROR: gone"},
                                         Refusal{"https://www.youtube.com/playlist?list=none", "播放列表里没有视频"},
                                         Refusal{"word", "不是视频链接，也不是视频文件"},
                                         Refusal{"https://www.youtube.com/watch?v=abcdefghijk", "重复的视频"},
                                         Refusal{(folder / "a.mkv").string(), "重复的视频"}));
}

}  // namespace
}  // namespace korvinta::batch
