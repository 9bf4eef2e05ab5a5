// Starts tests/fakes/account-service (the loopback account and AI service)
// for the length of a test and talks to its control calls.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process/spawn.hpp"
#include "support/wait.hpp"

namespace korvinta::testing {

class FakeAccountService {
 public:
  FakeAccountService() {
    const std::string script = std::string(KORVINTA_SOURCE_DIR) + "/tests/fakes/account-service";
    auto child = process::spawn_piped_child("/usr/bin/python3", {script}, {});
    if (!child) throw std::runtime_error("cannot start the fake account service");
    pid_ = child->pid;
    // The first line of its output is its address.
    const auto line = korvinta::testing::read_line_within(child->out.get(), std::chrono::seconds(20));
    if (!line || !line->starts_with("http://127.0.0.1:")) {
      stop();
      throw std::runtime_error("the fake account service did not start within 20 s: " + line.value_or(""));
    }
    base_url_ = *line;
    out_ = std::move(child->out);
    // Whatever it says on standard error (a failing handler) goes to ours.
    err_reader_ = std::thread([fd = std::move(child->err)] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) (void)!::write(2, buffer, n);
    });
    control_ = std::make_unique<httplib::Client>(base_url_);
    control_->set_read_timeout(30, 0);
  }
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;
  ~FakeAccountService() { stop(); }

  // "http://127.0.0.1:PORT": the base address to configure.
  const std::string& base_url() const { return base_url_; }

  // The next requests to `path` get these answers in turn (see the script's
  // description of ANSWER).
  void script(const std::string& path, const nlohmann::json& answers) {
    post("/__fake/script", {{"path", path}, {"answers", answers}});
  }
  void config(const nlohmann::json& values) { post("/__fake/config", values); }
  void add_token(const std::string& token) { post("/__fake/tokens", {{"add", {token}}}); }
  void remove_token(const std::string& token) { post("/__fake/tokens", {{"remove", {token}}}); }
  // Confirms a sign-in as its browser page would (the latest one when empty).
  void confirm(const std::string& code = "") {
    post("/__fake/confirm", code.empty() ? nlohmann::json::object() : nlohmann::json{{"code", code}});
  }
  // Lets the answers scripted with {"hold": name} go.
  void release(const std::string& hold) { post("/__fake/release", {{"hold", hold}}); }
  void reset() { post("/__fake/reset", nlohmann::json::object()); }

  // Every request so far (to `path` only, when given), oldest first.
  std::vector<nlohmann::json> requests(const std::string& path = "") {
    const std::string target = path.empty() ? "/__fake/requests" : "/__fake/requests?path=" + path;
    auto answer = control_->Get(target);
    if (!answer || answer->status != 200) throw std::runtime_error("the fake account service did not answer");
    return nlohmann::json::parse(answer->body).at("requests").get<std::vector<nlohmann::json>>();
  }

 private:
  void post(const std::string& target, const nlohmann::json& body) {
    auto answer = control_->Post(target, body.dump(), "application/json");
    if (!answer) throw std::runtime_error("the fake account service did not answer " + target);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    if (err_reader_.joinable()) err_reader_.join();
  }

  pid_t pid_ = 0;
  process::UniqueFd out_;
  std::thread err_reader_;
  std::string base_url_;
  std::unique_ptr<httplib::Client> control_;
};

}  // namespace korvinta::testing
