// A program for the crash test of the export: it runs one export job (the
// video's first seconds burned with a subtitle and the logo) on a thread of
// its own, as the application runs jobs on its blocking pool, and prints
// "child <pid>" each time the job's current child changes, until the export
// ends. Its output ledger is the one of the data folder XDG_DATA_HOME names.
//
// export_runner <video> <output> <work folder> <ffmpeg>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/event_sink.hpp"
#include "export/export_job.hpp"
#include "platform/app_folders.hpp"
#include "process/job_slot.hpp"

namespace {

class NoEvents : public korvinta::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace korvinta;
  if (argc != 5) return 2;
  exporter::ExportRequest request;
  request.video_path = argv[1];
  request.output_path = argv[2];
  request.srt_text = "1\n00:00:00,000 --> 00:00:30,000\n字幕\n";
  request.bundled_logo = true;
  const fs::path work = argv[3];
  const fs::path ffmpeg = argv[4];
  const exporter::ExportEnvironment environment{
      .tools =
          [ffmpeg] {
            return std::expected<exporter::ExportTools, std::string>(exporter::ExportTools{ffmpeg, "/usr/bin/ffprobe"});
          },
      .work_dir = [work] { return std::expected<fs::path, std::string>(work); },
      .now = std::chrono::steady_clock::now,
      .probes = nullptr,
  };
  JobState state;
  std::atomic<bool> done{false};
  const AppHandle app = std::make_shared<NoEvents>();
  std::thread job([&] {
    auto exported = exporter::export_video_job(app, state, request, environment);
    if (!exported) std::fprintf(stderr, "%s\n", exported.error().message.c_str());
    done = true;
  });
  std::uint32_t seen = 0;
  while (!done) {
    if (const std::uint32_t pid = state.child_pid.load(); pid != 0 && pid != seen) {
      seen = pid;
      std::printf("child %u\n", pid);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  job.join();
  return 0;
}
