/*
 * Turns a status code into the text people read: the common client and server errors get their
 * names, and any other code gets only its number.
 */
#include "platform/http/http_status.h"

#include <map>

namespace quillix::http {

std::string statusText(int code) {
  static const std::map<int, const char*> names = {
      {status::BadRequest, "Bad Request"},
      {status::Unauthorized, "Unauthorized"},
      {status::Forbidden, "Forbidden"},
      {status::NotFound, "Not Found"},
      {status::MethodNotAllowed, "Method Not Allowed"},
      {status::RequestTimeout, "Request Timeout"},
      {status::Gone, "Gone"},
      {status::RangeNotSatisfiable, "Range Not Satisfiable"},
      {status::TooManyRequests, "Too Many Requests"},
      {status::InternalServerError, "Internal Server Error"},
      {status::BadGateway, "Bad Gateway"},
      {status::ServiceUnavailable, "Service Unavailable"},
      {status::GatewayTimeout, "Gateway Timeout"},
  };
  const auto found = names.find(code);
  // A named code gives "404 Not Found"; any other, 200 included since the table holds no success
  // codes, gives "HTTP 200".
  return found == names.end() ? "HTTP " + std::to_string(code) : std::to_string(code) + " " + found->second;
}

}  // namespace quillix::http
