// The table of shells: every row, and how a program finds its row.
#include "shells/ShellRow.h"

namespace kor {

const ShellRow& bashRow();
const ShellRow& zshRow();
const ShellRow& fishRow();
const ShellRow& dashRow();
const ShellRow& mkshRow();
const ShellRow& ksh93Row();
const ShellRow& yashRow();
const ShellRow& busyboxRow();
const ShellRow& tcshRow();
const ShellRow& elvishRow();

// The table's order counts: shellRowFor returns the first row naming a program, and
// familySetupLine joins the rows' set-up clauses in this order.
const std::vector<const ShellRow*>& shellRows() {
  static const std::vector<const ShellRow*> rows = {&bashRow(), &zshRow(), &fishRow(), &dashRow(),
                                                    &mkshRow(), &ksh93Row(), &yashRow(), &busyboxRow(),
                                                    &tcshRow(), &elvishRow()};
  return rows;
}

// Compares only the last path component, with a login shell's leading '-' dropped, exactly against
// each row's programs: "/bin/-bash" finds bash, "bash5" finds nothing.
const ShellRow* shellRowFor(const std::string& program) {
  std::string name = program.substr(program.rfind('/') + 1);  // npos + 1: the whole
  if (!name.empty() && name[0] == '-') name.erase(0, 1);       // a login shell's argv[0]
  for (const ShellRow* row : shellRows())
    for (const std::string& candidate : row->programs)
      if (candidate == name) return row;
  return nullptr;
}

const ShellRow& unknownShellRow() {
  // No hooks and no programs, so it only carries the POSIX encoded form and frames.
  static const ShellRow row = posixShellRow("sh", {});
  return row;
}

}  // namespace kor
