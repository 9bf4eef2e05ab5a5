// CPU, memory and GPU figures for the page's load display: /proc and sysfs
// for the processor and memory, nvidia-smi (under a time limit) for an NVIDIA
// GPU. Collecting never fails: a missing figure is 0 or null.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"

namespace korvinta::system_stats {

struct SystemStats {
  float cpu_percent = 0;
  std::string cpu_name = "CPU";
  std::uint32_t cpu_cores = 0;
  std::uint32_t cpu_threads = 0;
  float cpu_ghz = 0;
  std::uint64_t memory_used = 0;
  std::uint64_t memory_total = 0;
  std::optional<std::string> gpu_name;  // the GPU fields are all present or all null
  std::optional<float> gpu_percent;
  std::optional<std::uint64_t> gpu_memory_used;
  std::optional<std::uint64_t> gpu_memory_total;
};

// The record for the page, keys in order, floats in their shortest form.
nlohmann::ordered_json to_json(const SystemStats& stats);

// What answers when collecting died: "CPU", zeros and null GPU fields.
SystemStats fallback_stats();

struct CpuDescription {
  std::string name = "CPU";
  std::uint32_t cores = 0;
  std::uint32_t threads = 0;
  float ghz = 0;
};

// /proc/cpuinfo, and cpuinfo_max_freq of cpu0 in kHz when sysfs has it.
// `fallback_threads` stands when cpuinfo lists no processor.
CpuDescription parse_cpuinfo(std::string_view cpuinfo, std::optional<std::string_view> max_freq_khz,
                             std::uint32_t fallback_threads);

struct MemoryFigures {
  std::uint64_t used = 0;
  std::uint64_t total = 0;
};
MemoryFigures parse_meminfo(std::string_view meminfo);

// The idle (idle + iowait) and total ticks of the "cpu" line of /proc/stat.
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
};
std::optional<CpuTimes> parse_proc_stat(std::string_view stat);

// The busy share between two samples, 0..100; 0 when the total did not grow.
float cpu_percent_between(const CpuTimes& previous, const CpuTimes& now);

struct GpuFigures {
  std::string name;
  std::uint64_t memory_used = 0;
  std::uint64_t memory_total = 0;
  std::optional<float> percent;
};
// The first line of nvidia-smi's "name, memory.used, memory.total,
// utilization.gpu" (MiB, percent); nothing for a missing or unreadable figure
// other than the utilisation.
std::optional<GpuFigures> parse_nvidia_smi(std::string_view output);

struct StatsSources {
  std::filesystem::path root = "/";  // where proc/ and sys/ are read
  std::vector<std::string> nvidia_smi = {"nvidia-smi", "/usr/bin/nvidia-smi"};
  std::chrono::milliseconds nvidia_time_limit{3'000};
};

// Holds the figures kept between calls (the processor description, read
// once, and the previous CPU times sample), each behind its own lock.
class StatsCollector {
 public:
  explicit StatsCollector(StatsSources sources = {}) : sources_(std::move(sources)) {}
  SystemStats collect();

 private:
  CpuDescription cpu_description();
  float cpu_percent();

  StatsSources sources_;
  std::mutex cpu_info_mutex_;
  std::optional<CpuDescription> cpu_info_cache_;
  std::mutex cpu_times_mutex_;
  std::optional<CpuTimes> cpu_times_sample_;
};

// The process-wide collector.
SystemStats collect_system_stats();

// system_resources: answers SystemStats, or the fallback record when the
// worker dies.
void register_commands(commands::CommandTable& table);

}  // namespace korvinta::system_stats
