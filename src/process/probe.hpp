// Short probes of outside programs (tool versions, nvidia-smi, a quick media
// report): run to completion outside the job controls, under a time limit
// after which the probe's whole process group is killed and reaped.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvinta::process {

struct ProbeCommand {
  std::string program;  // an absolute path, or a bare name looked up on the child's PATH
  std::vector<std::string> args;
  std::chrono::milliseconds time_limit{5'000};
  std::size_t output_cap = 1 << 20;  // per stream; the first bytes are kept
  // Changes to the inherited environment: a value sets the variable,
  // nothing removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

struct ProbeOutput {
  std::optional<int> exit_code;  // none when a signal ended it (or the time limit did)
  bool timed_out = false;
  std::string stdout_text;  // raw bytes, at most output_cap
  std::string stderr_text;
  bool succeeded() const { return exit_code == 0 && !timed_out; }
};

// Runs the program with the argument list (never a shell), stdin from
// /dev/null, in a process group of its own, and waits for it. Fails only
// when it cannot be started (the system's description).
std::expected<ProbeOutput, std::string> run_probe(const ProbeCommand& command);

}  // namespace korvinta::process
