// Counted texts in test messages, as the text they hold.
#pragma once

#include <ostream>
#include <string_view>

#include "interactive/console/counted.h"

inline std::ostream& operator<<(std::ostream& out, const counted& t) { return out << std::string_view(t); }
