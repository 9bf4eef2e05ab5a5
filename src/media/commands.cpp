#include "media/commands.hpp"

#include <memory>

#include "media/peak_service.hpp"

namespace korvinta::media {

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;
  // One reading at a time, for the video the page shows; it lives as long as the table.
  auto service = std::make_shared<PeakService>(default_peak_environment());
  // Answered with what is read so far, once the span asked for is read or a
  // moment has passed: the page asks again until the track is ready.
  table.add_async("audio_peaks", args(path("path"), f64("from"), f64("to"), u32("columns")),
                  [service](std::string path, double from, double to, std::uint32_t columns) {
                    return service->peaks(path, from, to, columns);
                  });
}

}  // namespace korvinta::media
