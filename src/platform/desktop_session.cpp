#include "platform/desktop_session.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace korvinta::platform {

std::string_view opened_file_status_name(OpenedFileStatus status) {
  switch (status) {
    case OpenedFileStatus::kOk: return "ok";
    case OpenedFileStatus::kMissing: return "missing";
    case OpenedFileStatus::kUnreadable: return "unreadable";
    case OpenedFileStatus::kNotAFile: return "not-a-file";
  }
  return "not-a-file";
}

OpenedFile describe_opened_file(std::string path) {
  OpenedFile file{std::move(path), OpenedFileStatus::kOk};
  // Only an absolute path names a local file here: what is left of an
  // address that no local path stands for is not one.
  if (file.path.empty() || file.path.front() != '/' || file.path.find('\0') != std::string::npos) {
    file.status = OpenedFileStatus::kNotAFile;
    return file;
  }
  struct stat info {};
  if (::stat(file.path.c_str(), &info) != 0) {
    file.status = errno == ENOENT || errno == ENOTDIR ? OpenedFileStatus::kMissing : OpenedFileStatus::kUnreadable;
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.status = OpenedFileStatus::kNotAFile;
    return file;
  }
  // Opened, not only checked against its mode: access lists and the like
  // decide as the reading later will.
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    file.status = OpenedFileStatus::kUnreadable;
    return file;
  }
  ::close(fd);
  return file;
}

std::optional<std::string> local_path_of_uri(std::string_view uri) {
  const std::string text(uri);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  gchar* host = nullptr;
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> path(g_filename_from_uri(text.c_str(), &host, &error), &g_free);
  std::unique_ptr<gchar, decltype(&g_free)> host_owner(host, &g_free);
  if (error != nullptr) g_error_free(error);
  if (!path) return std::nullopt;
  // A file manager may name this machine in the address; any other host's
  // file is not one we can open.
  if (host != nullptr && std::string_view(host) != "localhost" && std::string_view(host) != g_get_host_name()) {
    return std::nullopt;
  }
  return std::string(path.get());
}

}  // namespace korvinta::platform
