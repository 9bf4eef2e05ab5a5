// What the client tells the service about this computer.
#include "account/device.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "account/service.hpp"
#include "common/read_file.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::account {
namespace {

// Only a missing, empty, all-whitespace or non-UTF-8 host name falls back to "Unknown". Anything
// else is returned as it is, so the spaces around " PC " stay and a CJK name passes. Whitespace
// here includes the ideographic space U+3000 and a tab, and the lone 0xff byte makes the text
// invalid UTF-8.
TEST(DeviceName, IsTheHostNameUnlessBlankOrNotText) {
  EXPECT_EQ(device_name_from("   "), "Unknown");
  EXPECT_EQ(device_name_from(" PC "), " PC ");
  EXPECT_EQ(device_name_from(""), "Unknown");
  EXPECT_EQ(device_name_from("\u3000\t"), "Unknown");
  EXPECT_EQ(device_name_from("pc\xff"), "Unknown");
  EXPECT_EQ(device_name_from(std::nullopt), "Unknown");
  EXPECT_EQ(device_name_from("工作站"), "工作站");
}

TEST(OsDescription, IsThePrettyNameAndTheMachine) {
  const std::string debian =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
  // The value of PRETTY_NAME is unquoted and joined to the machine by one space. The other keys in
  // the file, NAME and VERSION_ID, play no part.
  EXPECT_EQ(os_description_from(debian, "x86_64"), "Debian GNU/Linux 12 (bookworm) x86_64");
  // Single quotes are stripped as well, and PRETTY_NAME need not be the first line.
  EXPECT_EQ(os_description_from("NAME=Fedora\nPRETTY_NAME='Fedora Linux 40'\n", "aarch64"), "Fedora Linux 40 aarch64");
  // The carriage return of a CRLF line ending is not kept in the value.
  EXPECT_EQ(os_description_from("PRETTY_NAME=Arch\r\n", "x86_64"), "Arch x86_64");
  // Inside double quotes a backslash escapes the next character, so backslash-quote gives a quote
  // and backslash-dollar gives a dollar sign, and the result reads: say "hi" $5.
  EXPECT_EQ(os_description_from("PRETTY_NAME=\"say \\\"hi\\\" \\$5\"\n", "x86_64"), "say \"hi\" $5 x86_64");
  // A key that only begins like PRETTY_NAME is another key.
  EXPECT_EQ(os_description_from("PRETTY_NAME_X=No\n", "x86_64"), "Linux x86_64");
  // A value of only blanks counts as absent, and so does no file at all. Both fall back to the
  // word Linux before the machine.
  EXPECT_EQ(os_description_from("PRETTY_NAME=\"  \"\n", "x86_64"), "Linux x86_64");
  EXPECT_EQ(os_description_from(std::nullopt, "x86_64"), "Linux x86_64");
}

TEST(MachineId, AcceptsOnlyThirtyTwoHexDigitsThatAreNotAllZero) {
  // A valid id comes back lowercased and without its trailing newline.
  EXPECT_EQ(read_machine_id("0123456789abcdef0123456789ABCDEF\n"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read_machine_id("00000000000000000000000000000000\n"), std::nullopt);
  EXPECT_EQ(read_machine_id("uninitialized\n"), std::nullopt);
  // Thirty-one digits are refused, as are a full-length id with a non-hex letter and empty text.
  EXPECT_EQ(read_machine_id("0123456789abcdef0123456789abcde\n"), std::nullopt);
  EXPECT_EQ(read_machine_id("0123456789abcdef0123456789abcdeg"), std::nullopt);
  EXPECT_EQ(read_machine_id(""), std::nullopt);
}

TEST(DeviceId, IsAnApplicationHashOfTheMachineIdNeverTheIdItself) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string device = device_id_from_machine_id(id);
  // Here the derived id has 64 characters, is the same each time for the same input, changes when
  // one leading digit changes, and does not contain the machine id.
  EXPECT_EQ(device.size(), 64u);
  EXPECT_EQ(device.find(id), std::string::npos);
  EXPECT_EQ(device, device_id_from_machine_id(id));
  EXPECT_NE(device, device_id_from_machine_id("1123456789abcdef0123456789abcdef"));
}

// Each test gets its own temporary folder. The first os-release path never exists, so the reader
// has to move past a missing file, while the host name and machine are fixed values.
struct DeviceFixture : ::testing::Test {
  korvinta::testing::TempDir dir{"account-device"};
  DeviceSources sources() {
    DeviceSources s;
    s.host_name = [] { return std::optional<std::string>("box"); };
    s.os_release_files = {dir.path() / "missing", dir.path() / "os-release"};
    s.machine = [] { return std::string("x86_64"); };
    s.machine_id_files = {dir.path() / "machine-id", dir.path() / "dbus-machine-id"};
    // The fallback path is produced on demand through a lambda that captures this, so the fixture
    // must outlive the returned sources.
    s.fallback_id_file = [this] { return dir.path() / "device-id"; };
    return s;
  }
  // The temporary stream creates or truncates the file and closes it when the statement ends.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir.path() / name) << text; }
};

TEST_F(DeviceFixture, ReadsTheFirstUsableSource) {
  write("os-release", "PRETTY_NAME=\"Test OS 1\"\n");
  // The first machine-id file holds text that fails the id check, so the reader must go on to the
  // second file.
  write("machine-id", "not an id\n");
  write("dbus-machine-id", "0123456789abcdef0123456789abcdef\n");
  DeviceInfoReader reader(sources());
  const DeviceInfo info = reader.read();
  EXPECT_EQ(info.device_name, "box");
  EXPECT_EQ(info.os, "Test OS 1 x86_64");
  EXPECT_EQ(info.device_id, device_id_from_machine_id("0123456789abcdef0123456789abcdef"));
  // An id was found, so no fallback id file is written.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "device-id"));
  // The keys come out in byte order with no spaces, and device_info_json adds appVersion to the
  // three read fields.
  EXPECT_EQ(request_body_text(device_info_json(info)), R"({"appVersion":"0.1.0","deviceId":")" + info.device_id +
                                                           R"(","deviceName":"box","os":"Test OS 1 x86_64"})");
}

// No machine-id file is written here, so the reader must make an id and keep it in the fallback
// file.
TEST_F(DeviceFixture, KeepsARandomIdWhenNoMachineIdIsReadable) {
  const std::string first = DeviceInfoReader(sources()).device_id();
  const auto kept = common::read_small_file(dir.path() / "device-id", 1024);
  ASSERT_TRUE(kept.has_value());
  // The kept id passes the same check as a machine id.
  EXPECT_TRUE(read_machine_id(*kept).has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "device-id").c_str(), &st), 0);
  // Only the owner may read or write the kept file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another run reads the same id back.
  EXPECT_EQ(DeviceInfoReader(sources()).device_id(), first);
  // Neither os-release path exists in this test, so the description is the fallback.
  EXPECT_EQ(DeviceInfoReader(sources()).read().os, "Linux x86_64");
}

}  // namespace
}  // namespace korvinta::account
