// The process code's name for the common file descriptor owner.
#pragma once

#include "common/unique_fd.hpp"

namespace korvinta::process {

using common::UniqueFd;

}  // namespace korvinta::process
