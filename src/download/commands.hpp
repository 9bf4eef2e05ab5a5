// The page's commands of the video site.
#pragma once

namespace korvinta::commands {
class CommandTable;
}

namespace korvinta::download {

// fetch_video_info, list_captions, download_video and download_captions: four
// jobs, each under the single job slot.
void register_commands(commands::CommandTable& table);

}  // namespace korvinta::download
