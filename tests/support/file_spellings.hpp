// A file and the many ways of writing a path that names it, now or once the
// path's missing folders are made: for every command that must never write
// over its own input.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::testing {

struct Spelling {
  std::string path;
  bool resolves_now = true;   // the system finds the file under it today
  bool no_file_name = false;  // ends in a separator or "."
  bool backslash = false;     // "\" written for "/"
};

class FileSpellings {
 public:
  // Makes root/v (with the folder v/inner), root/l linked to v and root/w
  // whose entry "jump" links to v/inner, so that w/jump/.. is v.
  explicit FileSpellings(std::filesystem::path root) : root_(std::move(root)) {
    namespace fs = std::filesystem;
    fs::create_directories(v() / "inner");
    fs::create_directories(root_ / "w");
    fs::create_directory_symlink(v(), root_ / "l");
    fs::create_directory_symlink(v() / "inner", root_ / "w" / "jump");
  }

  std::filesystem::path v() const { return root_ / "v"; }

  // v/name holding `content`, with a hard link ("hard-" + name) and a
  // symbolic link ("link-" + name) beside it.
  std::filesystem::path make_file(const std::string& name, std::string_view content) const {
    namespace fs = std::filesystem;
    std::ofstream(v() / name, std::ios::binary) << content;
    fs::create_hard_link(v() / name, v() / ("hard-" + name));
    fs::create_symlink(v() / name, v() / ("link-" + name));
    return v() / name;
  }

  // Every way of writing v/name that names that very file.
  std::vector<Spelling> same(const std::string& name) const {
    const std::string r = root_.string();
    const std::string v = r + "/v";
    return {
        {v + "/" + name},
        {v + "/./" + name},
        {v + "//" + name},
        {v + "/inner/../" + name},
        {v + "/missing/../" + name, false},
        {v + "/missing/deeper/../../" + name, false},
        {r + "/l/" + name},
        {r + "/l/missing/../" + name, false},
        {r + "/w/jump/../" + name},  // ".." of a linked folder leads to its target's parent
        {r + "/./v/../v/" + name},
        {v + "/hard-" + name},
        {v + "/link-" + name},
        {v + "/" + name + "/", false, true},
        {v + "/" + name + "/.", false, true},
        {r + "/v\\" + name, false, false, true},
    };
  }

  // Ways of writing other files, some of them close to v/name.
  std::vector<std::string> other(const std::string& name) const {
    const std::string r = root_.string();
    return {
        r + "/v/missing/" + name, r + "/v/inner/" + name, r + "/v/missing/../other-" + name,
        r + "/w/" + name,  // what w/jump/../name would be if ".." were taken as text
        r + "/v/" + upper(name),
    };
  }

 private:
  static std::string upper(std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }

  std::filesystem::path root_;
};

}  // namespace korvinta::testing
