#pragma once

#include <string>

namespace quillix::peers {

// nginx location blocks that answer pieces of a file named in the query, as servers of players
// that fetch in pieces do. "/pieces/NAME" and "/bytepieces/NAME" are answered from the URL
// `filesUrl` + NAME ("$scheme://127.0.0.1:$server_port/" for the same server, or an upstream's),
// with the request's headers, so that a guard there applies, through nginx's own byte ranges:
// 206 with a Content-Range, 416 beyond the end.
// - /pieces/ by "range=a-b"; the URL without it is refused (403);
// - /bytepieces/ by "bytestart=a&byteend=b"; the URL without them is answered whole.
// With `ratePerConnection` (such as "2m"), each answer comes no faster than that over its
// connection, as from hosts that limit every connection.
inline std::string queryPieceLocations(const std::string& filesUrl, const std::string& ratePerConnection = "") {
  const std::string limit = ratePerConnection.empty() ? "" : "      limit_rate " + ratePerConnection + ";\n";
  const std::string upstream = limit + "      proxy_pass " + filesUrl + "$file;\n";
  return "    location ~ ^/pieces/(.+)$ {\n"
         "      set $file $1;\n"
         "      if ($arg_range = \"\") { return 403; }\n"
         "      proxy_set_header Range \"bytes=$arg_range\";\n" +
         upstream +
         "    }\n"
         "    location ~ ^/bytepieces/(.+)$ {\n"
         "      set $file $1;\n"
         "      set $piece \"\";\n"
         "      if ($arg_bytestart != \"\") { set $piece \"bytes=$arg_bytestart-$arg_byteend\"; }\n"
         "      proxy_set_header Range $piece;\n" +
         upstream + "    }\n";
}

}  // namespace quillix::peers
