#pragma once

#include <string>

namespace quillix::companion {

// The socket the running program listens on for the browser host: in the user's private runtime
// folder (the one that holds the single-instance lock), so that no other user reaches it. Empty
// when the user has no such folder, or when its path is too long for a Unix socket's address.
std::string browserSocketPath();

// The socket a second start of the desktop program connects to, to have the running one show its
// main window: in the same folder, under the same conditions.
std::string showRequestSocketPath();

// Listens on `path` with mode 0600, replacing a socket an earlier run left (the caller holds the
// single-instance lock, so no running program owns it). Returns the descriptor, or -1.
int listenOnPrivateSocket(const std::string& path);

// Removes the socket files this process listens on, at a clean quit: each only while its path
// still names the socket bound here, never one a later copy put in its place. Connections already
// taken go on; no new one reaches the program.
void removeOwnSockets();

// True when the process at the other end of a connected Unix socket runs as this user.
bool peerIsThisUser(int descriptor);

// Bounds every read and write on the descriptor, so that a peer that stops talking cannot hold the
// other end forever.
void limitWaits(int descriptor, int milliseconds);

enum class ConnectResult { Connected, NotRunning, ForeignSocket };
struct Connection {
  ConnectResult result = ConnectResult::NotRunning;
  int descriptor = -1;
};

// Connects to the program's socket at `path`. A socket file that is not this user's own, or is
// open to others, and a listener that runs as another user are refused.
Connection connectToProgram(const std::string& path);

}  // namespace quillix::companion
