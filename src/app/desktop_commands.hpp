// The page's side of the desktop session: the files handed over to the
// application, the end of a flow (its notification), and the machine kept
// awake while a job runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "platform/desktop_session.hpp"
#include "platform/webview/asset_scope.hpp"
#include "platform/webview/invoke.hpp"

namespace korvinta::app {

// "take_opened_files": the files handed over since the page last asked, each
// {path, status} with the status of describe_opened_file; a readable one may
// be loaded through asset URLs from then on, as a file picked in the dialog.
// "flow_ended" {title?, body?, revealPath?}: a flow of the page ended; with a
// title, its notification; answers whether it was shown.
void register_desktop_commands(commands::CommandTable& table, std::shared_ptr<platform::DesktopSession> session,
                               std::shared_ptr<platform::AssetScope> scope);

// The reason the desktop is given for staying awake while the job command
// `command` runs.
std::string keep_awake_reason(std::string_view command);

// Keeps the machine awake from now until `call` is answered: a job's answer
// comes when it has released the job slot.
void keep_awake_until_answered(platform::InvokeCall& call, platform::DesktopSession& session);

}  // namespace korvinta::app
