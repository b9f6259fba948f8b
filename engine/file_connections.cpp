/*
 * Keeps the process-wide bound on one file's connections in an atomic, clamped to
 * 1..MostFileConnections on every set, so 0 becomes 1.
 */
#include "engine/file_connections.h"

#include <algorithm>
#include <atomic>

namespace quillix {
namespace {

std::atomic<size_t> fileConnectionsBound{MostFileConnections};

}  // namespace

void setFileConnections(size_t most) { fileConnectionsBound = std::clamp<size_t>(most, 1, MostFileConnections); }

size_t fileConnections() { return fileConnectionsBound; }

}  // namespace quillix
