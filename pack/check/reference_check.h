// The references job of the check: each URL that a page, style or script
// of the build names, judged against what the server serves from the walk,
// and what a script does that the page policy blocks or that outlives an
// update. Thread-compatible.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pack/check/report.h"
#include "pack/check/walk.h"
#include "pack/scan/references.h"

namespace pack {

class ReferenceCheck {
 public:
  // `served(name)`: whether the server serves the name from the game
  // folder; `verdictFor(path)`: why a file of the walk is not served.
  ReferenceCheck(const GameWalk& walk,
                 std::function<bool(const std::string&)> served,
                 std::function<std::string(const std::string&)> whyRefused);

  // The findings of one file of the walk (`path`), from its text.
  void checkText(const std::string& path, std::string_view text, TextKind kind,
                 std::vector<Finding>& out);

  // Every file of the walk that some reference names.
  const std::set<std::string>& referenced() const { return referenced_; }

  // Whether the game page names its own icon (<link rel=icon>), so that
  // the browser does not ask for /favicon.ico.
  bool pageNamesIcon() const { return pageNamesIcon_; }

  // The build tools recognised in the texts checked so far (Scan::tools).
  const std::vector<std::string>& tools() const { return tools_; }

 private:
  struct Ref;
  void judge(const std::string& from, const Ref& ref, bool servedBefore,
             std::vector<Finding>& out, bool& servedNow);
  // The files inside folders whose path ends with "/" + `tail`, the
  // shallowest first.
  std::vector<std::string> inFoldersEndingWith(const std::string& tail) const;

  std::set<std::string> files_;    // regular files of the walk, by path
  std::set<std::string> folders_;  // folders of the walk, by path
  // The files of the walk inside folders, by their own name.
  std::multimap<std::string, std::string> inFolders_;
  std::function<bool(const std::string&)> served_;
  std::function<std::string(const std::string&)> whyRefused_;
  std::set<std::string> referenced_;
  std::vector<ImportMapping> importMap_;  // the game page's
  bool pageNamesIcon_ = false;
  std::vector<std::string> tools_;
};

}  // namespace pack
