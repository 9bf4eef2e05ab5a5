#include "system_stats/system_stats.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "commands/command_harness.hpp"
#include "support/fake_programs.hpp"

namespace korvinta::system_stats {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvinta::testing::write_file;

const std::string kFakeNvidiaSmi = std::string(KORVINTA_SOURCE_DIR) + "/tests/fakes/nvidia-smi";

TEST(NvidiaSmiLine, NameAndMemoryOrNothing) {
  struct Case {
    std::string output;
    std::optional<GpuFigures> expected;
  };
  const Case cases[] = {
      {"NVIDIA GeForce RTX 3060, 1234, 12288, 37\n",
       GpuFigures{"NVIDIA GeForce RTX 3060", 1'293'942'784, 12'884'901'888, 37.0f}},
      {" A100 , 0.5 , 1 , [N/A]\r\nsecond, 1, 2, 3\n", GpuFigures{"A100", 524'288, 1'048'576, std::nullopt}},
      {"T4, 10, 20", GpuFigures{"T4", 10'485'760, 20'971'520, std::nullopt}},
      {"T4, 10, 20, 250", GpuFigures{"T4", 10'485'760, 20'971'520, 100.0f}},
      {"T4, [N/A], 15360, 0\n", std::nullopt},
      {", 10, 20, 0", std::nullopt},
      {"T4, 10\n", std::nullopt},
      {"T4, 1e3x, 20, 0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_nvidia_smi(c.output);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.output;
    if (!got) continue;
    EXPECT_EQ(got->name, c.expected->name);
    EXPECT_EQ(got->memory_used, c.expected->memory_used) << c.output;
    EXPECT_EQ(got->memory_total, c.expected->memory_total) << c.output;
    EXPECT_EQ(got->percent, c.expected->percent) << c.output;
  }
}

TEST(ProcTexts, CpuinfoMeminfoAndStat) {
  const std::string cpuinfo =
      "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\nphysical id\t: 0\ncore id\t: 0\n"
      "cpu MHz\t\t: 800.000\n\n"
      "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\nphysical id\t: 0\ncore id\t: 0\n\n"
      "processor\t: 2\nphysical id\t: 0\ncore id\t: 1\n\nprocessor\t: 3\nphysical id\t: 1\ncore id\t: 0\n";
  CpuDescription cpu = parse_cpuinfo(cpuinfo, "4600000\n", 99);
  EXPECT_EQ(cpu.name, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(cpu.threads, 4u);
  EXPECT_EQ(cpu.cores, 3u);
  EXPECT_EQ(cpu.ghz, 4.6f);
  EXPECT_EQ(parse_cpuinfo(cpuinfo, std::nullopt, 99).ghz, 0.8f);  // no cpufreq: the first "cpu MHz"
  cpu = parse_cpuinfo("model name\t:   \n", std::nullopt, 6);
  EXPECT_EQ(cpu.name, "");  // a blank name stays blank
  EXPECT_EQ(cpu.threads, 6u);
  EXPECT_EQ(cpu.ghz, 0.0f);
  EXPECT_EQ(parse_cpuinfo("", "garbage", 2).name, "CPU");

  const MemoryFigures memory =
      parse_meminfo("MemTotal:       16384000 kB\nMemFree:  1000 kB\nMemAvailable:    4096000 kB\n");
  EXPECT_EQ(memory.total, 16'384'000ull * 1024);
  EXPECT_EQ(memory.used, (16'384'000ull - 4'096'000ull) * 1024);
  EXPECT_EQ(parse_meminfo("MemTotal: 100 kB\nMemAvailable: 200 kB\n").used, 0u);
  EXPECT_EQ(parse_meminfo("MemTotal: 100 kB\nMemFree: 40 kB\n").used, 60u * 1024);
  EXPECT_EQ(parse_meminfo("nothing").total, 0u);

  const auto times = parse_proc_stat("cpu  100 5 50 800 20 3 2 0 7 0\ncpu0 1 2 3 4\n");
  ASSERT_TRUE(times.has_value());
  EXPECT_EQ(times->idle, 820u);
  EXPECT_EQ(times->total, 980u);
  EXPECT_FALSE(parse_proc_stat("cpu0 1 2 3 4\n").has_value());
  EXPECT_FALSE(parse_proc_stat("cpu  1 2 x 4\n").has_value());

  EXPECT_EQ(cpu_percent_between({800, 1000}, {850, 1100}), 50.0f);
  EXPECT_EQ(cpu_percent_between({800, 1000}, {900, 1000}), 0.0f);    // the total did not grow
  EXPECT_EQ(cpu_percent_between({900, 1000}, {800, 1100}), 100.0f);  // idle going back counts as 0
}

TEST(SystemStatsRecord, KeysInOrderAndShortestFloats) {
  SystemStats stats;
  stats.cpu_percent = 12.5f;
  stats.cpu_name = "Zen";
  stats.cpu_cores = 8;
  stats.cpu_threads = 16;
  stats.cpu_ghz = 3.6f;
  stats.memory_used = 1;
  stats.memory_total = 2;
  EXPECT_EQ(to_json(stats).dump(),
            R"({"cpuPercent":12.5,"cpuName":"Zen","cpuCores":8,"cpuThreads":16,"cpuGhz":3.6,"memoryUsed":1,)"
            R"("memoryTotal":2,"gpuName":null,"gpuPercent":null,"gpuMemoryUsed":null,"gpuMemoryTotal":null})");
  EXPECT_EQ(to_json(fallback_stats()).dump(),
            R"({"cpuPercent":0.0,"cpuName":"CPU","cpuCores":0,"cpuThreads":0,"cpuGhz":0.0,"memoryUsed":0,)"
            R"("memoryTotal":0,"gpuName":null,"gpuPercent":null,"gpuMemoryUsed":null,"gpuMemoryTotal":null})");
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root() / "proc" / "cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\ncore id\t: 0\n");
    write_file(root() / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3600000\n");
    write_file(root() / "proc" / "meminfo", "MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
    write_file(root() / "proc" / "stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
    ::unsetenv("KORVINTA_FAKE_NVIDIA_SMI_OUTPUT");
    ::unsetenv("KORVINTA_FAKE_NVIDIA_SMI_EXIT");
    ::unsetenv("KORVINTA_FAKE_NVIDIA_SMI_HANG");
  }
  const fs::path& root() const { return dir_.path(); }
  StatsSources sources(std::vector<std::string> nvidia) {
    return StatsSources{.root = root(), .nvidia_smi = std::move(nvidia), .nvidia_time_limit = 2s};
  }
  korvinta::testing::TempDir dir_{"stats"};
};

TEST_F(CollectorTest, FirstCallHasNoCpuLoadTheSecondHas) {
  StatsCollector collector(sources({kFakeNvidiaSmi}));
  const SystemStats first = collector.collect();
  EXPECT_EQ(first.cpu_percent, 0.0f);
  EXPECT_EQ(first.cpu_name, "Test CPU");
  EXPECT_EQ(first.cpu_threads, 1u);
  EXPECT_EQ(first.cpu_ghz, 3.6f);
  EXPECT_EQ(first.memory_total, 1000u * 1024);
  EXPECT_EQ(first.memory_used, 750u * 1024);
  EXPECT_EQ(first.gpu_name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(first.gpu_memory_used, 1'293'942'784u);
  EXPECT_EQ(first.gpu_memory_total, 12'884'901'888u);
  EXPECT_EQ(first.gpu_percent, 37.0f);

  write_file(root() / "proc" / "stat", "cpu  175 0 100 825 0 0 0 0 0 0\n");
  write_file(root() / "proc" / "cpuinfo", "processor\t: 0\nmodel name\t: Changed\n");
  const SystemStats second = collector.collect();
  EXPECT_EQ(second.cpu_percent, 75.0f);
  EXPECT_EQ(second.cpu_name, "Test CPU");  // read once per run

  write_file(root() / "proc" / "stat", "cpu  175 0 100 825 0 0 0 0 0 0\n");
  EXPECT_EQ(collector.collect().cpu_percent, 0.0f);  // no time passed
}

TEST_F(CollectorTest, NoGpuWhenNvidiaSmiIsMissingFailsOrHangs) {
  const auto no_gpu = [](const SystemStats& s) {
    return !s.gpu_name && !s.gpu_percent && !s.gpu_memory_used && !s.gpu_memory_total;
  };
  EXPECT_TRUE(no_gpu(StatsCollector(sources({"/nonexistent/nvidia-smi"})).collect()));
  ::setenv("KORVINTA_FAKE_NVIDIA_SMI_OUTPUT", "T4, [N/A], 15360, 0\\n", 1);
  EXPECT_TRUE(no_gpu(StatsCollector(sources({kFakeNvidiaSmi})).collect()));
  ::setenv("KORVINTA_FAKE_NVIDIA_SMI_OUTPUT", "T4, 1, 2, 3\\n", 1);
  ::setenv("KORVINTA_FAKE_NVIDIA_SMI_EXIT", "9", 1);
  EXPECT_TRUE(no_gpu(StatsCollector(sources({kFakeNvidiaSmi})).collect()));
  ::unsetenv("KORVINTA_FAKE_NVIDIA_SMI_EXIT");
  ::setenv("KORVINTA_FAKE_NVIDIA_SMI_HANG", "1", 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(no_gpu(StatsCollector(sources({kFakeNvidiaSmi})).collect()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(CollectorTest, AFailingFirstProgramMovesOnToTheNext) {
  ::setenv("KORVINTA_FAKE_NVIDIA_SMI_OUTPUT", "T4, 10, 20, 5\\n", 1);
  const SystemStats stats = StatsCollector(sources({"/nonexistent/nvidia-smi", kFakeNvidiaSmi})).collect();
  EXPECT_EQ(stats.gpu_name, "T4");
  EXPECT_EQ(stats.gpu_percent, 5.0f);
}

TEST_F(CollectorTest, MissingProcFilesGiveZeros) {
  fs::remove_all(root() / "proc");
  fs::remove_all(root() / "sys");
  const SystemStats stats = StatsCollector(sources({})).collect();
  EXPECT_EQ(stats.cpu_name, "CPU");
  EXPECT_EQ(stats.memory_total, 0u);
  EXPECT_EQ(stats.cpu_percent, 0.0f);
  EXPECT_GT(stats.cpu_threads, 0u);  // the system's processor count stands in
}

TEST(SystemResourcesCommand, AnswersTheRecordOfThisMachine) {
  commands::testing::CommandHarness harness;
  register_commands(harness.table);
  const auto answer = harness.call("system_resources");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto json = nlohmann::ordered_json::parse(answer.json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"cpuPercent", "cpuName", "cpuCores", "cpuThreads", "cpuGhz", "memoryUsed",
                                      "memoryTotal", "gpuName", "gpuPercent", "gpuMemoryUsed", "gpuMemoryTotal"}));
  EXPECT_GT(json["memoryTotal"].get<std::uint64_t>(), 0u);
  EXPECT_GT(json["cpuThreads"].get<std::uint32_t>(), 0u);
}

}  // namespace
}  // namespace korvinta::system_stats
