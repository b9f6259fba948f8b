#pragma once

#include <cstddef>

namespace quillix {

// How many connections one file's download may use at once: at most 16 to one host, fewer when
// the user asks for fewer; 1 keeps every file to a single transfer.
inline constexpr size_t MostFileConnections = 16;

// Sets the bound for the downloads that start afterwards; a value outside 1..16 is clamped.
void setFileConnections(size_t most);
size_t fileConnections();

}  // namespace quillix
