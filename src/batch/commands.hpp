// The batch's commands: batch_add, batch_state, batch_start, batch_pause,
// batch_continue, batch_retry and batch_remove, and the `batch-changed`
// event that tells the page of every change.
#pragma once

#include <memory>

#include "batch/runner.hpp"
#include "commands/command_table.hpp"

namespace korvinta::batch {

// The application's batch: its queue in "batch.json" of the data folder,
// the steps of the application's own environment.
std::shared_ptr<BatchService> application_batch(
    std::function<std::shared_ptr<void>(std::string reason)> keep_awake = {});

void register_commands(commands::CommandTable& table, std::shared_ptr<BatchService> service);

// The export style a batch_add carries, read as the export request would
// read it: why not, when it cannot be.
std::optional<std::string> export_style_refusal(const nlohmann::json& style);

}  // namespace korvinta::batch
