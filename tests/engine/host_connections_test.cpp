// Downloads in ranges share one count of connections per origin, so that side by side they never
// hold more than sixteen to one server.
#include "engine/host_connections.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/file_connections.h"

namespace quillix {
namespace {

std::vector<HostConnection> takeAll(const std::string& origin) {
  std::vector<HostConnection> held;
  while (HostConnection connection = HostConnection::take(origin)) held.push_back(std::move(connection));
  return held;
}

TEST(HostConnections, AnOriginGivesSixteenAtMostAndTakesBackWhatItsHoldersLeave) {
  const std::string server = "http://127.0.0.1:8080";
  std::vector<HostConnection> held = takeAll(server);
  EXPECT_EQ(held.size(), MostFileConnections);
  EXPECT_TRUE(HostConnection::take("https://127.0.0.1:8080")) << "another origin has its own";
  EXPECT_FALSE(HostConnection::take(""));

  held.pop_back();  // the vector moved every holder as it grew: each gives back exactly one
  EXPECT_EQ(takeAll(server).size(), 1U);
  held.clear();
  EXPECT_EQ(takeAll(server).size(), MostFileConnections);
}

}  // namespace
}  // namespace quillix
