#pragma once
#include <string>

namespace tidemark {

// The shortest decimal form that reads back to the same number, with no
// fraction for whole numbers (540, 540.5).
std::string format_number(double v);

}  // namespace tidemark
