// A program for the tests of a download that crashes: it runs the video
// download job as the application runs one (on a thread of its own, its
// programs written down in the ledger of the data folder), and prints every
// progress message, then the job's answer. The test kills it mid-download
// and looks at what the next start does with what it left.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "download/jobs.hpp"
#include "platform/app_folders.hpp"
#include "process/job_slot.hpp"

namespace {

class PrintingSink : public korvinta::EventSink {
 public:
  void emit(std::string_view, std::string payload_json) override {
    std::printf("%s\n", payload_json.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const korvinta::AppHandle app = std::make_shared<PrintingSink>();
  int code = 1;
  std::thread worker([&] {
    korvinta::JobState state;
    if (auto ledger = korvinta::platform::output_ledger()) state.ledger.emplace(std::move(*ledger));
    const auto video = korvinta::download::download_video_job(app, state, {argv[1], argv[2], "720", ""});
    std::printf("%s\n", video ? video->path.c_str() : video.error().message.c_str());
    code = video ? 0 : 1;
  });
  worker.join();
  return code;
}
