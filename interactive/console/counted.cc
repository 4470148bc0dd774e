/*
 * Streams a counted text by its length, zero bytes included.
 */
#include "interactive/console/counted.h"

#include <ostream>

std::ostream& operator<<(std::ostream& out, const counted& t) { return out << std::string_view(t); }
