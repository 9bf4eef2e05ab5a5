// Running ffmpeg for the waveform's peaks outside the job slot: its samples
// stream from its standard output to a sink as they are decoded, and the
// run can be ended at any read (the video changed, the playhead moved far).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::media {

// How a run of the program ended.
enum class StreamEnd {
  kEnded,    // the program wrote everything and exited well
  kEnough,   // the sink wanted no more
  kStopped,  // `stop` asked for the end
};

// Runs `program` with `args` (never a shell, its own process group, stdin
// from /dev/null) and hands what it writes to standard output to `sink` as
// it arrives; `sink` answers false once it has enough. `stop` is asked at
// least every 100 ms. A program still running when the run ends is killed
// with its group, and reaped before this returns. Errors: the program could
// not start, or it failed (the last lines of its error output, or its exit
// code).
std::expected<StreamEnd, std::string> stream_program_output(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const std::function<bool(std::string_view)>& sink,
                                                            const std::function<bool()>& stop);

}  // namespace korvinta::media
