// The page's commands of subtitle files.
#pragma once

namespace korvinta::commands {
class CommandTable;
}

namespace korvinta::subtitle {

// preview_subtitle and save_subtitle, which share what the page last read
// from or wrote to each file, and subtitle_encodings.
void register_commands(commands::CommandTable& table);

}  // namespace korvinta::subtitle
