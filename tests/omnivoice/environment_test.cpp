/*
 * Tests the voice home's environment: how the install marker is parsed, written and read back, how
 * the venv interpreter is found, what the status report combines, and which variables Python child
 * processes receive. The first test checks only the parser, with a table of texts. The other tests
 * use a fixture built on VoiceHomeTest, which provides the home_ and root_ folders. Each of those
 * tests arranges the marker and the interpreter on disk, then calls the code being tested. Checks
 * of the status report go through the same files, so the order of writes inside a test decides
 * what each call sees.
 */
#include "omnivoice/environment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "voice_fixture.hpp"

namespace korvinta::omnivoice {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The table fixes what parse_install_marker accepts. An object is accepted when it has a string
// device and an optional string endpoint; whitespace around it is allowed, and unknown keys are
// ignored even when a nested value reuses the name "device". An array of one or two strings is
// also accepted. Everything else is refused: a missing device, a non-string device or endpoint,
// repeated keys, text after the value, arrays of zero or three items, a bare string, truncated or
// empty text, and a leading byte-order mark.
TEST(InstallMarker, ReadsEveryAcceptedFormAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::optional<InstallMarker> marker;
  };
  const std::vector<Case> cases = {
      {R"({"device":"cuda","endpoint":""})", InstallMarker{"cuda", ""}},
      {R"({"device":"cpu"})", InstallMarker{"cpu", ""}},
      {" \n\t{\"device\":\"cpu\",\"endpoint\":\"https://hf-mirror.com\"}\r\n ",
       InstallMarker{"cpu", "https://hf-mirror.com"}},
      {R"({"endpoint":"x","device":"cpu","extra":[1,{"device":2}]})", InstallMarker{"cpu", "x"}},
      {R"(["cuda"])", InstallMarker{"cuda", ""}},
      {R"(["cpu","https://hf-mirror.com"])", InstallMarker{"cpu", "https://hf-mirror.com"}},
      {"{\"device\":\"cpu\"}\n", InstallMarker{"cpu", ""}},
      // Unreadable: no device, wrong types, repeats, trailing text, other values.
      {R"({"endpoint":"https://hf-mirror.com"})", std::nullopt},
      {R"({"device":1})", std::nullopt},
      {R"({"device":null})", std::nullopt},
      {R"({"device":"cpu","endpoint":null})", std::nullopt},
      {R"({"device":"cpu","endpoint":3})", std::nullopt},
      {R"({"device":"cpu","device":"cuda"})", std::nullopt},
      {R"({"device":"cpu","endpoint":"","endpoint":""})", std::nullopt},
      {R"({"device":"cpu"}x)", std::nullopt},
      {R"({"device":"cpu"}{})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["cpu","",""])", std::nullopt},
      {R"([1])", std::nullopt},
      {R"("cpu")", std::nullopt},
      {R"({"device":"cpu")", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"device\":\"cpu\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto marker = parse_install_marker(c.text);
    // ASSERT rather than EXPECT: when presence disagrees, the test stops here, so c.marker is
    // never dereferenced while it is empty.
    ASSERT_EQ(marker.has_value(), c.marker.has_value()) << c.text;
    if (marker) {
      EXPECT_EQ(marker->device, c.marker->device) << c.text;
      EXPECT_EQ(marker->endpoint, c.marker->endpoint) << c.text;
    }
  }
}

class EnvironmentTest : public testing::VoiceHomeTest {
 protected:
  // Runs configure_python_env on a fresh Command and flattens command.env into a map. A variable
  // marked for removal (a value of nullopt) or a name set twice fails the test, so callers can
  // compare whole environments with ==. It also requires that the working folder be the voice
  // home.
  std::map<std::string, std::string> env_of(const std::optional<std::string>& proxy) {
    process::Command command;
    configure_python_env(command, home_, proxy);
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : command.env) {
      EXPECT_TRUE(value.has_value()) << name << " is removed";
      EXPECT_FALSE(env.contains(name)) << name << " is set twice";
      env[name] = value.value_or("");
    }
    EXPECT_EQ(command.working_dir, home_);
    return env;
  }
  // A small script at venv/bin/python is enough to pass venv_python_path's regular-file check.
  void make_interpreter() { write_file(home_ / "venv" / "bin" / "python", "#!/bin/sh\n"); }
};

// Two writes in a row must leave only the second marker, as compact JSON with no spacing. The
// directory count of one shows that the replacement leaves no temporary or extra file next to it.
TEST_F(EnvironmentTest, MarkerIsWrittenCompactAndReplacedWhole) {
  fs::create_directories(home_);
  ASSERT_TRUE(write_install_marker(home_, "cuda", ""));
  EXPECT_EQ(read_file(home_ / "installed.json"), R"({"device":"cuda","endpoint":""})");
  ASSERT_TRUE(write_install_marker(home_, "cpu", "https://hf-mirror.com"));
  EXPECT_EQ(read_file(home_ / "installed.json"), R"({"device":"cpu","endpoint":"https://hf-mirror.com"})");
  // Nothing but the marker is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 1);
  const auto marker = read_install_marker(home_);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->endpoint, "https://hf-mirror.com");
}

// A regular file in place of home_ makes the write fail. The error must start with the fixed
// prefix and then carry the cause.
TEST_F(EnvironmentTest, MarkerWriteFailureNamesTheCause) {
  write_file(home_, "a file where the voice folder should be");
  const auto written = write_install_marker(home_, "cpu", "");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("无法记录安装结果：")) << written.error();
}

// venv_python_path accepts only a regular file or a link that resolves to one. An absent path, a
// folder and a dangling link are all refused. The same link becomes valid once its target exists,
// and the path returned is the link, not its target.
TEST_F(EnvironmentTest, InterpreterMustBeARegularFileOrALinkToOne) {
  EXPECT_FALSE(venv_python_path(home_));
  fs::create_directories(home_ / "venv" / "bin" / "python");
  EXPECT_FALSE(venv_python_path(home_)) << "a folder is no interpreter";
  fs::remove_all(home_ / "venv");
  fs::create_directories(home_ / "venv" / "bin");
  fs::create_symlink(root_ / "missing-python", home_ / "venv" / "bin" / "python");
  EXPECT_FALSE(venv_python_path(home_)) << "a dangling link";
  write_file(root_ / "missing-python", "#!/bin/sh\n");
  EXPECT_EQ(venv_python_path(home_), home_ / "venv" / "bin" / "python");
}

// installed needs both a readable marker and an interpreter. device comes from any readable
// marker, even with no interpreter. A marker that cannot be read (no device) clears both fields.
// The first check also shows that asking for the status creates no folder.
TEST_F(EnvironmentTest, StatusNeedsBothInterpreterAndMarker) {
  auto status = omnivoice_status();
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.device, "");
  EXPECT_EQ(status.home, home_.string());
  EXPECT_FALSE(fs::exists(home_)) << "the status creates nothing";

  write_file(home_ / "installed.json", R"({"device":"cuda"})");
  status = omnivoice_status();
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.device, "cuda") << "a marker without an interpreter keeps its device";

  make_interpreter();
  status = omnivoice_status();
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.device, "cuda");
  EXPECT_FALSE(status.separator);
  // Comparing the dumped text fixes the field order and the camelCase key separatorBytes, not only
  // the values.
  EXPECT_EQ(to_json(status).dump(), R"({"installed":true,"device":"cuda","home":")" + home_.string() +
                                        R"(","separator":false,"separatorBytes":84141911})");

  // The endpoint alone does not make a readable marker, so the interpreter no longer helps:
  // installed and device both fall back.
  write_file(home_ / "installed.json", R"({"endpoint":"x"})");
  status = omnivoice_status();
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.device, "");
}

TEST_F(EnvironmentTest, PythonEnvironmentCarriesTheFoldersTheEndpointAndTheProxy) {
  auto env = env_of(std::nullopt);
  // These variables are set whatever the marker or proxy: uv's Python installs and cache, and the
  // hub's cache, all point inside the voice home.
  const std::map<std::string, std::string> base = {
      {"UV_PYTHON_INSTALL_DIR", (home_ / "python").string()},
      {"UV_CACHE_DIR", (home_ / "cache").string()},
      {"UV_LINK_MODE", "copy"},
      {"PYTHONUTF8", "1"},
      {"PYTHONUNBUFFERED", "1"},
      {"PYTHONIOENCODING", "utf-8"},
      {"HF_HOME", (home_ / "hf").string()},
      {"HUGGINGFACE_HUB_CACHE", (home_ / "hf" / "hub").string()},
      {"HF_HUB_DISABLE_TELEMETRY", "1"},
  };
  EXPECT_EQ(env, base) << "no marker: no endpoint, no proxy variables";

  struct EndpointCase {
    std::string marker;
    std::optional<std::string> endpoint;
  };
  for (const auto& c :
       std::vector<EndpointCase>{{R"({"device":"cpu"})", std::nullopt},
                                 {R"({"device":"cpu","endpoint":"http://hf-mirror.com"})", std::nullopt},
                                 {R"({"device":"cpu","endpoint":"https://"})", "https://"},
                                 {R"(["cpu","https://hf-mirror.com"])", "https://hf-mirror.com"},
                                 {R"({"endpoint":"https://hf-mirror.com"})", std::nullopt}}) {
    write_file(home_ / "installed.json", c.marker);
    env = env_of(std::nullopt);
    if (c.endpoint) {
      EXPECT_EQ(env["HF_ENDPOINT"], *c.endpoint) << c.marker;
    } else {
      EXPECT_FALSE(env.contains("HF_ENDPOINT")) << c.marker;
    }
  }

  // A proxy is copied into the three upper-case variables and the lower-case http and https ones.
  // The lower-case all_proxy stays unset.
  env = env_of("socks5://127.0.0.1:1080");
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy"}) {
    EXPECT_EQ(env[name], "socks5://127.0.0.1:1080") << name;
  }
  EXPECT_FALSE(env.contains("all_proxy"));
}

}  // namespace
}  // namespace korvinta::omnivoice
