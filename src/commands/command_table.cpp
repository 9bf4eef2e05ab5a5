/*
 * Holds the non-template parts of the command table: the key lookup that starts every JSON
 * argument's extract, the shared-state extractor, the registry's add and find, and the answer
 * given when a worker body throws. answer_failure is reached from add_worker's catch on the
 * blocking pool.
 */
#include "commands/command_table.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/page_json.hpp"

namespace korvinta::commands {

std::expected<const nlohmann::json*, std::string> find_argument(const CallArgs& call, std::string_view key,
                                                                bool optional) {
  // An empty key is rejected before anything else, whatever `optional` says.
  if (key.empty()) {
    return std::unexpected(
        fmt::format("command {} has an argument with no name with a non-optional value", call.command));
  }
  // args is empty when the page sent bytes, and then every key fails, optional ones included.
  if (!call.args) {
    return std::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.command, key));
  }
  // When args is not an object, an optional key reads as absent and a required key as missing.
  if (call.args->is_object()) {
    const auto it = call.args->find(key);
    // A null under an optional key counts as absent. A null under a required key is handed on to
    // its reader.
    if (it != call.args->end() && !(optional && it->is_null())) return &*it;
  }
  if (optional) return nullptr;
  return std::unexpected(missing_key_text(call.command, key));
}

std::expected<std::shared_ptr<JobState>, std::string> StateArg::extract(const CallArgs& call) const {
  if (!call.state) {
    return std::unexpected(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        call.command));
  }
  return call.state;
}

namespace detail {

// A path the system gave as bytes reaches the page byte for byte.
std::string to_json_text(const Record& value) { return common::page_json_text(value); }

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace detail

void CommandTable::add(std::string name, Kind kind, std::function<void(Invocation)> run) {
  // add aborts on a repeated name, so a registered name always maps to exactly one entry.
  if (entries_.contains(name)) {
    // Two modules claiming one name is a programming error found at start-up.
    std::fprintf(stderr, "command registered twice: %s\n", name.c_str());
    std::abort();
  }
  entries_.emplace(std::move(name), Entry{kind, std::move(run)});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  const auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

void CommandTable::answer_failure(platform::Resolver& resolver, const WorkerFailure& failure,
                                  std::exception_ptr error) {
  // The fallback record is tried first. If building or sending it throws, the template is used
  // instead, and the "{}" that fallback sets then carries only the failure's description.
  if (failure.fallback_record) {
    try {
      resolver.resolve(detail::to_json_text(failure.fallback_record()));
      return;
    } catch (...) {
    }
  }
  detail::reject_text(resolver, fmt::format(fmt::runtime(failure.template_text), detail::describe_exception(error)));
}

}  // namespace korvinta::commands
