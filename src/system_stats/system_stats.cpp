/*
 * Gathers load figures from text sources. Parsers turn /proc/cpuinfo, /proc/meminfo, the first
 * line of /proc/stat and nvidia-smi's CSV line into plain structs. StatsCollector reads those
 * sources under sources_.root, runs nvidia-smi and fills one SystemStats. It keeps state between
 * calls: the processor description is read once and cached, and each CPU times sample is kept so
 * the next call can report the busy share since the previous one. to_json shapes the record, and
 * register_commands serves it as system_resources.
 */
#include "system_stats/system_stats.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <thread>
#include <utility>

#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "process/probe.hpp"

namespace korvinta::system_stats {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProcFileCap = 4 << 20;

// A /proc or sysfs file, read under a cap (their sizes read as 0).
std::optional<std::string> read_small_file(const fs::path& path) { return common::read_small_file(path, kProcFileCap); }

// Calls `fn(key, value)` for each "key : value" line, both trimmed.
template <typename Fn>
void for_each_field(std::string_view text, char separator, Fn fn) {
  // Only the first separator splits a line, so a value may itself contain the separator; a line
  // without one is skipped.
  for (const std::string_view line : common::lines(text)) {
    const std::size_t sep = line.find(separator);
    if (sep == std::string_view::npos) continue;
    fn(common::trim_unicode(line.substr(0, sep)), common::trim_unicode(line.substr(sep + 1)));
  }
}

nlohmann::ordered_json float_json(float value) {
  // nlohmann writes doubles; going through the float's shortest text keeps
  // 3.6f from reading 3.5999999046325684.
  return common::parse_double(common::format_shortest(value)).value_or(0.0);
}

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Rounds half away from zero: 1.5 MiB gives 1572864 bytes.
std::uint64_t mib_to_bytes(double mib) { return common::round_half_away<std::uint64_t>(mib * 1024.0 * 1024.0); }

}  // namespace

nlohmann::ordered_json to_json(const SystemStats& s) {
  nlohmann::ordered_json out;
  out["cpuPercent"] = float_json(s.cpu_percent);
  out["cpuName"] = s.cpu_name;
  out["cpuCores"] = s.cpu_cores;
  out["cpuThreads"] = s.cpu_threads;
  out["cpuGhz"] = float_json(s.cpu_ghz);
  out["memoryUsed"] = s.memory_used;
  out["memoryTotal"] = s.memory_total;
  out["gpuName"] = optional_json(s.gpu_name);
  // gpu_percent goes through float_json like the CPU figures, which is why it is written apart
  // from the other optional fields.
  out["gpuPercent"] = s.gpu_percent ? float_json(*s.gpu_percent) : nlohmann::ordered_json(nullptr);
  out["gpuMemoryUsed"] = optional_json(s.gpu_memory_used);
  out["gpuMemoryTotal"] = optional_json(s.gpu_memory_total);
  return out;
}

SystemStats fallback_stats() { return SystemStats{}; }

CpuDescription parse_cpuinfo(std::string_view cpuinfo, std::optional<std::string_view> max_freq_khz,
                             std::uint32_t fallback_threads) {
  CpuDescription out;
  std::optional<std::string> name;
  std::uint32_t processors = 0;
  // Cores are counted as distinct (physical id, core id) pairs. Two hyperthreads of one core
  // therefore count once, while equal core ids on different sockets count twice.
  std::set<std::pair<std::string, std::string>> cores;  // (physical id, core id)
  std::string physical;
  std::optional<double> first_mhz;
  for_each_field(cpuinfo, ':', [&](std::string_view key, std::string_view value) {
    if (key == "processor") {
      ++processors;
      // The id is cleared at each processor entry, so a block without a physical id pairs its core
      // id with "" rather than with the previous block's id.
      physical.clear();
    } else if (key == "model name" && !name) {
      name = std::string(value);
    } else if (key == "physical id") {
      physical = std::string(value);
    } else if (key == "core id") {
      cores.emplace(physical, std::string(value));
    } else if (key == "cpu MHz" && !first_mhz) {
      first_mhz = common::parse_double(value);
    }
  });
  if (name) out.name = *name;
  out.threads = processors > 0 ? processors : fallback_threads;
  out.cores = static_cast<std::uint32_t>(cores.size());
  std::optional<double> khz;
  if (max_freq_khz) khz = common::parse_double(common::trim_unicode(*max_freq_khz));
  // The sysfs maximum wins over the current clock: 3600000 kHz gives 3.6 GHz, while "cpu MHz :
  // 2400.5" alone gives 2.4005. With neither, or with zeros, the figure stays 0.
  if (khz && *khz > 0) {
    out.ghz = static_cast<float>(*khz) / 1'000'000.0f;
  } else if (first_mhz && *first_mhz > 0) {
    out.ghz = static_cast<float>(*first_mhz) / 1'000.0f;
  }
  return out;
}

MemoryFigures parse_meminfo(std::string_view meminfo) {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  std::optional<std::uint64_t> free;
  for_each_field(meminfo, ':', [&](std::string_view key, std::string_view value) {
    // Values are in KiB. The bound rejects any count whose shift to bytes would overflow.
    if (value.ends_with(" kB")) value.remove_suffix(3);
    const auto kib = common::parse_integer<std::uint64_t>(common::trim_unicode(value));
    if (!kib || *kib > (UINT64_MAX >> 10)) return;
    if (key == "MemTotal") total = *kib << 10;
    if (key == "MemAvailable") available = *kib << 10;
    if (key == "MemFree") free = *kib << 10;
  });
  MemoryFigures out;
  // Without a positive MemTotal, both figures stay 0.
  if (!total || *total == 0) return out;
  out.total = *total;
  // MemAvailable is preferred, with MemFree standing in when it is absent and 0 when both are. For
  // example, MemTotal 16384 kB with MemAvailable 4096 kB gives a total of 16777216 and used
  // 12582912 bytes.
  const std::uint64_t avail = available ? *available : free.value_or(0);
  out.used = avail >= *total ? 0 : *total - avail;
  return out;
}

std::optional<CpuTimes> parse_proc_stat(std::string_view stat) {
  const std::size_t end = stat.find('\n');
  std::string_view line = stat.substr(0, end);
  // The trailing space selects the aggregate line rather than cpu0 and the like.
  if (!line.starts_with("cpu ")) return std::nullopt;
  line.remove_prefix(4);
  std::vector<std::uint64_t> fields;
  while (!line.empty()) {
    while (line.starts_with(' ')) line.remove_prefix(1);
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    if (word.empty()) break;
    const auto value = common::parse_integer<std::uint64_t>(word);
    if (!value) return std::nullopt;
    fields.push_back(*value);
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank);
  }
  // At least user, nice, system and idle are required.
  if (fields.size() < 4) return std::nullopt;
  // Sums saturate at UINT64_MAX instead of wrapping.
  auto add = [](std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  CpuTimes out;
  out.idle = add(fields[3], fields.size() > 4 ? fields[4] : 0);  // idle + iowait
  // user, nice, system, idle, iowait, irq, softirq, steal; guest time is
  // already counted in user.
  for (std::size_t i = 0; i < std::min<std::size_t>(fields.size(), 8); ++i) out.total = add(out.total, fields[i]);
  return out;
}

float cpu_percent_between(const CpuTimes& previous, const CpuTimes& now) {
  // A total that stood still or went back gives 0 instead of a division by zero.
  if (now.total <= previous.total) return 0;
  const float total = static_cast<float>(now.total - previous.total);
  const float idle = now.idle > previous.idle ? static_cast<float>(now.idle - previous.idle) : 0.0f;
  // For example, totals of 1000 then 1200 with idle 800 then 950 give (200 − 150) / 200 = 25%.
  return std::clamp((total - idle) / total * 100.0f, 0.0f, 100.0f);
}

std::optional<GpuFigures> parse_nvidia_smi(std::string_view output) {
  // Only the first line counts, so with one line per GPU only the first GPU is reported. A
  // trailing \r is dropped.
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = common::trim_unicode(line);
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t comma = line.find(',');
    pieces.push_back(common::trim_unicode(line.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  // The name and both memory figures are required. A missing or unparsable fourth field leaves
  // percent empty while the rest stands.
  if (pieces.size() < 3 || pieces[0].empty()) return std::nullopt;
  const auto used = common::parse_double(pieces[1]);
  const auto total = common::parse_double(pieces[2]);
  if (!used || !total) return std::nullopt;
  // For example, "GPU, 512, 8192, 37" gives 536870912 and 8589934592 bytes and 37%.
  GpuFigures out{std::string(pieces[0]), mib_to_bytes(*used), mib_to_bytes(*total), std::nullopt};
  if (pieces.size() > 3) {
    if (const auto percent = common::parse_double(pieces[3])) {
      out.percent = std::clamp(static_cast<float>(*percent), 0.0f, 100.0f);
    }
  }
  return out;
}

CpuDescription StatsCollector::cpu_description() {
  {
    std::lock_guard lock(cpu_info_mutex_);
    if (cpu_info_cache_) return *cpu_info_cache_;
  }
  // Worked out without the lock; two first calls may both do it.
  const auto cpuinfo = read_small_file(sources_.root / "proc" / "cpuinfo").value_or("");
  const auto max_freq = read_small_file(sources_.root / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  const CpuDescription description =
      parse_cpuinfo(cpuinfo, max_freq ? std::optional<std::string_view>(*max_freq) : std::nullopt,
                    std::thread::hardware_concurrency());
  // If a racing call stored first, this only replaces one description with another read from the
  // same files.
  std::lock_guard lock(cpu_info_mutex_);
  cpu_info_cache_ = description;
  return description;
}

float StatsCollector::cpu_percent() {
  // A failed read or parse returns 0 and keeps the previous sample, so the next good call measures
  // from it.
  const auto text = read_small_file(sources_.root / "proc" / "stat");
  const auto now = text ? parse_proc_stat(*text) : std::nullopt;
  if (!now) return 0;
  std::lock_guard lock(cpu_times_mutex_);
  // The first call has no earlier sample and reports 0. Each call replaces the sample, so the
  // share covers the time since the last successful call.
  const float percent = cpu_times_sample_ ? cpu_percent_between(*cpu_times_sample_, *now) : 0.0f;
  cpu_times_sample_ = *now;
  return percent;
}

SystemStats StatsCollector::collect() {
  SystemStats stats;
  const CpuDescription cpu = cpu_description();
  stats.cpu_name = cpu.name;
  stats.cpu_cores = cpu.cores;
  stats.cpu_threads = cpu.threads;
  stats.cpu_ghz = cpu.ghz;
  // Without meminfo, the memory figures stay 0.
  if (const auto meminfo = read_small_file(sources_.root / "proc" / "meminfo")) {
    const MemoryFigures memory = parse_meminfo(*meminfo);
    stats.memory_used = memory.used;
    stats.memory_total = memory.total;
  }
  // Candidates are tried in order. One that can't run, fails or prints only blanks moves the
  // search on to the next. The first that prints anything ends the search, even if its line
  // doesn't parse, and that case leaves the GPU fields null.
  for (const auto& program : sources_.nvidia_smi) {
    auto probe = process::run_probe(
        {.program = program,
         .args = {"--query-gpu=name,memory.used,memory.total,utilization.gpu", "--format=csv,noheader,nounits"},
         .time_limit = sources_.nvidia_time_limit,
         .output_cap = 64 << 10});
    if (!probe || !probe->succeeded()) continue;
    const std::string output = common::sanitize_utf8(probe->stdout_text);
    if (common::is_blank(output)) continue;
    if (auto gpu = parse_nvidia_smi(output)) {
      stats.gpu_name = gpu->name;
      stats.gpu_memory_used = gpu->memory_used;
      stats.gpu_memory_total = gpu->memory_total;
      stats.gpu_percent = gpu->percent;
    }
    break;
  }
  stats.cpu_percent = cpu_percent();
  return stats;
}

SystemStats collect_system_stats() {
  // A function-local static is built once, thread-safely, on first use and is shared by every
  // caller, so the CPU sample carries across calls.
  static StatsCollector collector;
  return collector.collect();
}

void register_commands(commands::CommandTable& table) {
  // Runs on a blocking worker; if the worker fails, the page gets the fallback record instead of
  // an error.
  table.add_blocking("system_resources", commands::WorkerFailure::fallback([] { return to_json(fallback_stats()); }),
                     commands::args(), [] { return to_json(collect_system_stats()); });
}

}  // namespace korvinta::system_stats
