// The system's own description of an error number, for the texts that end in
// "：{}" ("无法保存设置：Permission denied").
#pragma once

#include <string>

namespace korvinta::common {

// "No such file or directory" for ENOENT; never fails.
std::string system_error_text(int error_number);

}  // namespace korvinta::common
